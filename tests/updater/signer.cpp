/*
 * Runs the minisign command line tool so that tests work with real keys and signatures. Building a
 * Signer makes a temporary directory and a key pair without a password in it; signing writes the
 * package there, runs the tool and reads back the signature file. The public key comes back in
 * Base64, the signature as the tool's plain text, which callers encode themselves. The directory
 * is removed with its owner.
 */
#include "signer.hpp"

#include "util/base64.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

extern char** environ;

namespace ardel::testing {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "ardel-updater-XXXXXX").string();
  // mkdtemp writes the final name over the X characters, so it needs a writable buffer that ends
  // in a zero byte.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (::mkdtemp(name.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = name.data();
}

TempDir::~TempDir() {
  // With an error code remove_all reports failure without throwing a filesystem error, which must
  // not leave a destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

int run_program(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  // The pointers refer to the strings in args, which must stay unchanged until the spawn call
  // returns.
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // With empty input, a program that reads standard input gets end of file instead of waiting.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  // Death by a signal gives -1, as a failed spawn does, so 0 means a normal, successful exit.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

Signer::Signer() {
  const auto dir = dir_.path().string();
  if (run_program({"minisign", "-G", "-W", "-p", dir + "/key.pub", "-s", dir + "/key.sec"}) != 0) {
    throw std::runtime_error("minisign -G failed: is Debian's minisign installed?");
  }
}

std::string Signer::public_key() const { return base64::encode(read_file(dir_.path() / "key.pub")); }

std::string Signer::sign(const std::string& bytes, bool legacy, const std::string& trusted_comment) const {
  // Every call reuses these two names, so calls on one Signer must not overlap.
  const auto file = dir_.path() / "package";
  const auto signature = dir_.path() / "package.minisig";
  write_file(file, bytes);
  std::vector<std::string> args = {"minisign", "-S", "-s", (dir_.path() / "key.sec").string(), "-m", file.string(),
                                   "-x", signature.string(), "-t", trusted_comment};
  if (legacy) args.push_back("-l");
  if (run_program(args) != 0) throw std::runtime_error("minisign -S failed");
  return read_file(signature);
}

const Signer& test_signer() {
  // Built on the first call and kept until the program exits, so minisign makes this key pair
  // once.
  static const Signer signer;
  return signer;
}

}  // namespace ardel::testing
