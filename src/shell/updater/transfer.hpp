#pragma once
// How the updater reaches the update server: where the manifest is, which key packages are
// checked against, and the one way of fetching from it. Addresses are https only; redirects
// are followed here, at most kMaxRedirects of them, and each new address passes the same
// rule. Bodies are capped: a larger answer is refused before it is all read.
//
// The test build alone lets ARDEL_TEST_UPDATES name a loopback stand-in and a test key,
// "BASE" or "BASE KEY" (KEY: Base64 of a minisign public-key file), and then also allows
// http to a loopback address. The release build ignores the variable.
#include "shell/config.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace ardel::shell::updater {

inline constexpr std::string_view kManifestPath = "/telechargements/latest.json";
inline constexpr std::uint64_t kManifestLimit = 1ull << 20;  // 1 MiB
inline constexpr std::uint64_t kPackageLimit = 512ull << 20;  // 512 MiB
inline constexpr int kMaxRedirects = 5;
inline constexpr long kManifestTimeoutMs = 30'000;
inline constexpr long kStallSeconds = 30;

struct Source {
  std::string endpoint;        // the manifest's address
  std::string pubkey;          // Base64 of a minisign public-key file
  bool loopback_http = false;  // http to 127.0.0.1 and the like is allowed too
};

// The source this build uses.
Source build_source(const UpdaterConfig& settings);
// The rule behind it: test_variable is ARDEL_TEST_UPDATES's value (nullptr when unset),
// test_hooks whether the build carries the test hooks.
Source resolve_source(const UpdaterConfig& settings, const char* test_variable, bool test_hooks);

// True when the updater may send a request to url under this rule.
bool address_allowed(std::string_view url, bool loopback_http);

struct Limits {
  std::uint64_t max_bytes = kManifestLimit;
  long timeout_ms = 0;          // the whole exchange; 0 = none
  long low_speed_seconds = 0;   // abort when nothing moves for this long; 0 = off
};

struct Fetched {
  long status = 0;
  std::string url;  // the final address
  std::string body;
};

// GET url. An error status, a refused address, too many redirects, a body over the limit
// and a failed exchange answer the cause (the HTTP client's English words for the network,
// French for our own rules). Other statuses are the caller's to judge.
std::expected<Fetched, std::string> fetch(const std::string& url, const Limits& limits, bool loopback_http);

// The same, with the final answer's body handed to `sink` piece by piece as it arrives
// instead of kept (the answer's body stays empty). A failure the sink answers ends the
// exchange with that text. The body of a followed redirect or of an error status never
// reaches the sink.
using BodySink = std::function<std::expected<void, std::string>(std::string_view)>;
std::expected<Fetched, std::string> fetch_into(const std::string& url, const Limits& limits, bool loopback_http,
                                               const BodySink& sink);

}  // namespace ardel::shell::updater
