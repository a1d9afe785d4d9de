// The download's verification: SHA-256 of a whole model file read through one 1 MiB buffer,
// measured beside the system's sha256sum on the same file, in the same run.
//
// Usage: download_digest [MIB]   (default 512; the file is written to a temporary folder and
//                                 removed at the end)
// Both read the file from the page cache (one warm-up read each), each is timed three times
// alternately and the best time of each counts. Prints both throughputs and their ratio;
// asserts nothing.
#include "engine/download.hpp"
#include "scratch.hpp"
#include "util/hash.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Deterministic incompressible bytes, written in 1 MiB blocks.
bool write_sample(const fs::path& path, std::uint64_t mib) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::vector<std::uint64_t> block((1 << 20) / sizeof(std::uint64_t));
  std::uint64_t x = 0x9e3779b97f4a7c15ULL;
  for (std::uint64_t i = 0; i < mib && out; ++i) {
    for (auto& word : block) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      word = x;
    }
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
  }
  return static_cast<bool>(out);
}

struct Timed {
  double seconds = 0;
  std::string digest;
};

std::optional<Timed> ours(const fs::path& path) {
  std::vector<std::byte> buffer(ardel::engine::kDigestBuffer);
  auto start = Clock::now();
  auto digest = ardel::hash::file_sha256(path, buffer);
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!digest) {
    std::fprintf(stderr, "digest failed: %s\n", digest.error().c_str());
    return std::nullopt;
  }
  return Timed{seconds, *digest};
}

// Runs "sha256sum FILE" and reads the digest from its output.
std::optional<Timed> system_tool(const fs::path& path) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  std::string program = "sha256sum";
  std::string file = path.string();
  char* argv[] = {program.data(), file.data(), nullptr};
  auto start = Clock::now();
  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, "sha256sum", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  if (rc != 0) {
    ::close(pipe_fds[0]);
    return std::nullopt;
  }
  std::string output;
  char chunk[256];
  ssize_t n;
  while ((n = ::read(pipe_fds[0], chunk, sizeof chunk)) > 0) output.append(chunk, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return Timed{seconds, output.substr(0, output.find(' '))};
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t mib = ardel::bench::count_argument(argc, argv, 1, 512);
  ardel::bench::ScratchFolder folder;
  if (!folder) return 0;
  const fs::path file = folder.path() / "model.gguf.partial";
  if (!write_sample(file, mib)) {
    std::fprintf(stderr, "could not write the %llu MiB sample\n", static_cast<unsigned long long>(mib));
    return 0;
  }

  // Warm-up: both read the file from the page cache afterwards.
  auto warm_ours = ours(file);
  auto warm_tool = system_tool(file);
  double best_ours = 1e30;
  double best_tool = 1e30;
  for (int round = 0; round < 3; ++round) {
    if (auto t = ours(file)) best_ours = std::min(best_ours, t->seconds);
    if (auto t = system_tool(file)) best_tool = std::min(best_tool, t->seconds);
  }

  const double size_mb = static_cast<double>(mib) * 1048576.0 / 1e6;
  std::printf("download verification, SHA-256 of a %llu MiB file (best of 3, page cache warm)\n",
              static_cast<unsigned long long>(mib));
  if (warm_ours) {
    std::printf("  ardel (1 MiB buffer)  %8.1f MB/s\n", size_mb / best_ours);
  }
  if (warm_tool) {
    std::printf("  sha256sum             %8.1f MB/s\n", size_mb / best_tool);
  } else {
    std::printf("  sha256sum             not available\n");
  }
  if (warm_ours && warm_tool) {
    std::printf("  ratio ardel / sha256sum: %.2f (digests %s)\n", best_tool / best_ours,
                warm_ours->digest == warm_tool->digest ? "agree" : "DIFFER");
  }
  return 0;
}
