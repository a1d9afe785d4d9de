#pragma once
// Test keys made at test time with Debian's minisign: a throwaway key pair in a temporary
// folder, removed with it. No signing key is ever kept in the repository.
#include <filesystem>
#include <string>
#include <vector>

namespace ardel::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& bytes);

class Signer {
 public:
  Signer();  // generates the pair (no password)
  // Base64 of the public-key file, as the configuration carries it.
  std::string public_key() const;
  // The signature file's text for bytes: prehashed ("ED") unless legacy ("Ed").
  std::string sign(const std::string& bytes, bool legacy = false,
                   const std::string& trusted_comment = "timestamp:1700000000\tfile:ardel") const;

 private:
  TempDir dir_;
};

// One pair for the whole test program, made on first use.
const Signer& test_signer();

// Runs a program found on PATH with these arguments; its exit status (-1 when it could not
// be started). Standard output and error are kept out of the test's output.
int run_program(const std::vector<std::string>& args);

}  // namespace ardel::testing
