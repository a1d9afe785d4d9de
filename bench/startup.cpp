// Start-up: from the exec of the shipped build to the page's first data query (its first
// "plugin:sql|select" call, seen on the native side), against the same moment of a trivial
// WebKitGTK program with the same view set-up whose page posts one message at `load`
// (startup_reference). The programs are started in turn, one round at a time with the order
// rotated each round, so that both meet the same load of the machine; the figure is the
// median of the per-round ratios. The shipped build carries no switch: the moment is seen by a
// small library preloaded into it (startup_mark). Asserts nothing.
//
// Usage (under a display: xvfb-run -a -s "-screen 0 1600x1000x24"):
//   startup [ROUNDS] [ARDEL...]
// ROUNDS: default 15. ARDEL: builds to measure, default the `ardel` of the same build tree
// (a Release build without test hooks, as shipped); several builds (an older one beside a
// newer one) are measured in the same rounds.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr int kMarkTimeoutMs = 60000;

long long now_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

bool group_alive(pid_t pgid) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (::getpgid(std::atoi(name.c_str())) == pgid) return true;
  }
  return false;
}

struct Program {
  std::string label;
  fs::path path;
  bool preload = false;  // the shipped build: its moment comes from the preloaded library
  std::vector<double> ms;
};

// Starts the program in a process group of its own, waits for its mark, then kills the group.
std::optional<double> launch(const Program& program, const fs::path& mark_library,
                             const std::vector<std::string>& extra_env) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  // The write end is handed down under a fixed number.
  const int child_fd = 200;
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string item(*e);
    if (item.starts_with("LD_PRELOAD=") || item.starts_with("ARDEL_BENCH_MARK_FD=")) continue;
    env_text.push_back(item);
  }
  for (const auto& item : extra_env) env_text.push_back(item);
  env_text.push_back("ARDEL_BENCH_MARK_FD=" + std::to_string(child_fd));
  if (program.preload) env_text.push_back("LD_PRELOAD=" + mark_library.string());
  std::vector<char*> envp;
  for (auto& item : env_text) envp.push_back(item.data());
  envp.push_back(nullptr);
  std::string exe = program.path.string();
  char* argv[] = {exe.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], child_fd);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);

  pid_t pid = -1;
  const long long start = now_ns();
  const int rc = ::posix_spawn(&pid, exe.c_str(), &actions, &attr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(fds[1]);
  if (rc != 0) {
    std::fprintf(stderr, "cannot start %s: %s\n", exe.c_str(), std::strerror(rc));
    ::close(fds[0]);
    return std::nullopt;
  }

  std::string got;
  const long long deadline = start + static_cast<long long>(kMarkTimeoutMs) * 1000000LL;
  while (got.find('\n') == std::string::npos) {
    const long long left_ms = (deadline - now_ns()) / 1000000LL;
    if (left_ms <= 0) break;
    pollfd p{fds[0], POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left_ms)) <= 0) break;
    char buf[128];
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) break;  // the program ended without a mark
    got.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);

  ::kill(-pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Its web processes go with the group; the next start must not meet them.
  for (int i = 0; i < 500 && group_alive(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));

  long long mark = 0;
  if (std::sscanf(got.c_str(), "mark %lld", &mark) != 1) {
    std::fprintf(stderr, "%s: no mark within %d s\n", program.label.c_str(), kMarkTimeoutMs / 1000);
    return std::nullopt;
  }
  return static_cast<double>(mark - start) / 1e6;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr) {
    std::printf("startup: no display; run it under xvfb-run -a -s \"-screen 0 1600x1000x24\"\n");
    return 0;
  }
  int rounds = 15;
  if (argc > 1) rounds = std::max(1, std::atoi(argv[1]));
  const fs::path here = fs::read_symlink("/proc/self/exe").parent_path();

  std::vector<Program> programs;
  programs.push_back({"reference (trivial WebKitGTK program)", here / "startup_reference", false, {}});
  if (argc > 2) {
    for (int i = 2; i < argc; ++i) programs.push_back({argv[i], fs::absolute(argv[i]), true, {}});
  } else {
    programs.push_back({"ardel (this Release build)", ARDEL_DEFAULT_BUILD, true, {}});
  }
  const fs::path mark_library = here / "libstartup_mark.so";
  for (const auto& p : programs) {
    if (!fs::exists(p.path)) {
      std::printf("startup: %s is missing\n", p.path.c_str());
      return 0;
    }
  }

  std::string pattern = (fs::temp_directory_path() / "ardel-bench-startup-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    return 0;
  }
  const fs::path root = pattern;
  // One set of folders for every start, so each build meets its database and web storage as a
  // writer's second launch does.
  const std::vector<std::string> env = {
      "XDG_CONFIG_HOME=" + (root / "config").string(), "XDG_DATA_HOME=" + (root / "data").string(),
      "XDG_CACHE_HOME=" + (root / "cache").string(), "GSETTINGS_BACKEND=memory"};

  // One start each to warm up (the first creates the database and the web storage).
  for (auto& p : programs) (void)launch(p, mark_library, env);

  std::vector<std::vector<double>> ratios(programs.size());
  for (int round = 0; round < rounds; ++round) {
    std::vector<std::optional<double>> times(programs.size());
    for (std::size_t k = 0; k < programs.size(); ++k) {
      const std::size_t i = (k + static_cast<std::size_t>(round)) % programs.size();
      times[i] = launch(programs[i], mark_library, env);
    }
    if (!times[0]) continue;
    programs[0].ms.push_back(*times[0]);
    for (std::size_t i = 1; i < programs.size(); ++i) {
      if (!times[i]) continue;
      programs[i].ms.push_back(*times[i]);
      ratios[i].push_back(*times[i] / *times[0]);
    }
  }

  std::printf("start-up, exec -> first data query (reference: exec -> its page's load message), %d rounds\n",
              rounds);
  std::printf("                                              median ms   min ms   max ms\n");
  for (const auto& p : programs) {
    if (p.ms.empty()) continue;
    std::printf("  %-42s %9.0f %8.0f %8.0f\n", p.label.c_str(), median(p.ms),
                *std::min_element(p.ms.begin(), p.ms.end()), *std::max_element(p.ms.begin(), p.ms.end()));
  }
  for (std::size_t i = 1; i < programs.size(); ++i) {
    if (ratios[i].empty()) continue;
    std::printf("%s / reference: median of per-round ratios %.2fx (spread %.2f-%.2f, goal <= 1.10x)\n",
                programs[i].label.c_str(), median(ratios[i]),
                *std::min_element(ratios[i].begin(), ratios[i].end()),
                *std::max_element(ratios[i].begin(), ratios[i].end()));
  }
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
