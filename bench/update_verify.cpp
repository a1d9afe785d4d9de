// The update package's verification: a 200 MiB package checked against its minisign
// signature by the updater's own code (BLAKE2b-512 of the package, then Ed25519 over the
// digest and over the trusted comment), beside Debian's `minisign -V` on the same file with
// the same signature, in the same run. The key pair is made for the run and thrown away.
//
// Usage: update_verify [MIB]   (default 200)
// Each way runs once to warm up, then three times alternately; the best time of each counts.
// "bytes held" is the hashing and checking alone (the updater hashes the package as it
// arrives); "read + verify" adds reading the file, which minisign does too. Prints throughputs and the ratio; asserts nothing.
#include "scratch.hpp"
#include "shell/updater/minisign.hpp"
#include "util/base64.hpp"
#include "util/hash.hpp"

#include <fcntl.h>
#include <openssl/rand.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace ardel::shell::updater;

namespace {

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes(fs::file_size(path), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

// Runs a program quietly; true when it exits with 0.
bool run(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Best of three, after one warm-up; a negative time when the work failed.
double best_of_three(const std::function<bool()>& work) {
  if (!work()) return -1;
  double best = 1e30;
  for (int round = 0; round < 3; ++round) {
    auto start = Clock::now();
    if (!work()) return -1;
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t mib = ardel::bench::count_argument(argc, argv, 1, 200);
  ardel::bench::ScratchFolder scratch;
  if (!scratch) return 0;
  const fs::path& folder = scratch.path();
  const fs::path package = folder / "ardel-package";
  const std::string pub = (folder / "test.pub").string();
  const std::string sec = (folder / "test.sec").string();
  auto finish = [](const char* why) {
    if (why != nullptr) std::fprintf(stderr, "%s\n", why);
    return 0;
  };

  {
    std::string bytes(mib << 20, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(bytes.size())) != 1) {
      return finish("no random bytes");
    }
    std::ofstream(package, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  if (!run({"minisign", "-G", "-W", "-p", pub, "-s", sec})) return finish("minisign -G failed (is minisign installed?)");
  const std::string sig_ed = (folder / "package.minisig").string();
  const std::string sig_legacy = (folder / "package-legacy.minisig").string();
  if (!run({"minisign", "-S", "-s", sec, "-m", package.string(), "-x", sig_ed}) ||
      !run({"minisign", "-S", "-l", "-s", sec, "-m", package.string(), "-x", sig_legacy})) {
    return finish("minisign -S failed");
  }

  const std::string key_text = ardel::base64::encode(read_all(pub));
  const std::string prehashed = ardel::base64::encode(read_all(sig_ed));
  const std::string legacy = ardel::base64::encode(read_all(sig_legacy));
  std::string held = read_all(package);
  auto verify_with = [&](const std::string& sig_text, const std::string& bytes) {
    auto key = parse_public_key(key_text);
    auto sig = parse_signature(sig_text);
    return key && sig && verify(*key, *sig, bytes).has_value();
  };

  const double in_memory = best_of_three([&] { return verify_with(prehashed, held); });
  const double read_verify = best_of_three([&] { return verify_with(prehashed, read_all(package)); });
  const double legacy_memory = best_of_three([&] { return verify_with(legacy, held); });
  const double digest_only = best_of_three([&] {
    (void)ardel::hash::blake2b512(held);
    return true;
  });
  const double tool = best_of_three([&] {
    return run({"minisign", "-V", "-q", "-p", pub, "-m", package.string(), "-x", sig_ed});
  });

  const double mb = static_cast<double>(mib) * 1048576.0 / 1e6;
  auto row = [&](const char* what, double seconds) {
    if (seconds < 0) std::printf("  %-44s failed\n", what);
    else std::printf("  %-44s %8.1f MB/s  %7.1f ms\n", what, mb / seconds, seconds * 1e3);
  };
  std::printf("update verification, a %llu MiB package (best of 3, page cache warm)\n",
              static_cast<unsigned long long>(mib));
  row("ardel, BLAKE2b-512 + Ed25519 (bytes held)", in_memory);
  row("ardel, read + BLAKE2b-512 + Ed25519", read_verify);
  row("  of which BLAKE2b-512 alone (bytes held)", digest_only);
  row("ardel, legacy Ed25519 over the file (held)", legacy_memory);
  row("minisign -V (reads the file)", tool);
  if (in_memory > 0 && read_verify > 0 && tool > 0) {
    std::printf("  ratio ardel / minisign -V (above 1: ardel is faster): bytes held %.2f, read + verify %.2f\n",
                tool / in_memory, tool / read_verify);
  }
  return finish(nullptr);
}
