#pragma once
// The release manifest that the update server publishes at "/telechargements/latest.json":
//
//   {
//     "version": "0.1.8",
//     "notes": "…",                        (optional)
//     "pub_date": "2025-03-01T12:00:00Z",  (optional)
//     "platforms": {
//       "linux-x86_64": { "url": "https://…/ardel-0.1.8", "signature": "<Base64 of the .minisig file>" }
//     }
//   }
//
// Versions are dot-separated decimal numbers compared part by part ("0.1.10" is newer than
// "0.1.9"; a missing part counts as 0).
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ardel::shell::updater {

// The platform key of this build's packages.
inline constexpr std::string_view kPlatform = "linux-x86_64";

struct Package {
  std::string url;
  std::string signature;  // Base64 of a whole minisign signature file
};

struct Manifest {
  std::string version;
  std::vector<std::uint64_t> numbers;  // version, read as numbers
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::optional<Package> package;  // this platform's, when the manifest has one
};

// nullopt unless the text is one or more decimal numbers separated by dots.
std::optional<std::vector<std::uint64_t>> parse_version(std::string_view text);
// Negative, zero or positive as a is older than, the same as or newer than b.
int compare_versions(const std::vector<std::uint64_t>& a, const std::vector<std::uint64_t>& b);

// Reads a manifest body; the error says what is wrong with it, in French.
std::expected<Manifest, std::string> parse_manifest(std::string_view body);

}  // namespace ardel::shell::updater
