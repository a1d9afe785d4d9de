#include "support.hpp"

#include "util/fd.hpp"

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

namespace ardel::engine::harness {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // A relative or empty TMPDIR falls back to /tmp, so the path stays valid if the working
  // directory changes. mkdtemp overwrites the six X in place, hence the writable string.
  std::string pattern = std::string(base != nullptr && *base == '/' ? base : "/tmp") + "/ardel-engine-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

void RecordingSink::emit(std::string_view event, const Json& payload) {
  std::lock_guard lock(mutex_);
  events_.emplace_back(std::string(event), payload);
}

std::vector<std::pair<std::string, Json>> RecordingSink::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<std::string> RecordingSink::statuses() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& [name, payload] : events_) {
    if (name == kStatusEvent) out.push_back(dump_json(payload));
  }
  return out;
}

void RecordingSink::clear() {
  std::lock_guard lock(mutex_);
  events_.clear();
}

fs::path standin_binary() { return fs::path(ARDEL_TEST_BIN_DIR) / "fakes" / "llama_server" / "llama-server"; }

void write_text(const fs::path& path, std::string_view text) {
  // Opening an ofstream does not create missing folders.
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

void write_bytes(const fs::path& path, std::size_t count) { write_text(path, std::string(count, 'x')); }

std::vector<Json> read_log(const fs::path& path) {
  std::vector<Json> records;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    // A line that does not parse is skipped, such as a record still being written when the log is
    // read.
    if (auto v = parse_json(line)) records.push_back(*v);
  }
  return records;
}

std::vector<int> logged_pids(const fs::path& log) {
  std::vector<int> pids;
  for (const auto& r : read_log(log)) {
    if (r.value("event", "") == "start") pids.push_back(r.value("pid", 0));
  }
  return pids;
}

int logged_pid(const fs::path& log) {
  auto pids = logged_pids(log);
  return pids.empty() ? 0 : pids.back();
}

namespace {
// The state letter of /proc/PID/stat. The entry can vanish between opening and reading it
// (the process is reaped meanwhile, and the read fails with ESRCH): that reads as no entry.
std::optional<char> process_state(int pid) {
  auto fd = sys::open("/proc/" + std::to_string(pid) + "/stat", O_RDONLY);
  if (!fd) return std::nullopt;
  std::string text;
  std::array<std::byte, 512> buffer;
  for (;;) {
    auto n = sys::read(fd->get(), buffer);
    if (!n) return std::nullopt;
    if (*n == 0) break;
    text.append(reinterpret_cast<const char*>(buffer.data()), *n);
  }
  // The command name stands in parentheses and may itself contain ')', so the last one counts. In
  // "42 (a) b) S 1" the state S is two characters after it.
  auto close = text.rfind(')');
  if (close == std::string::npos || close + 2 >= text.size()) return std::nullopt;
  return text[close + 2];
}
}  // namespace

bool process_alive(int pid) {
  if (pid <= 0) return false;
  auto state = process_state(pid);
  return state && *state != 'Z' && *state != 'X';
}

// Stricter than !process_alive(): a zombie still has its entry, so it is neither alive nor gone.
bool process_gone(int pid) { return pid > 0 && !process_state(pid); }

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
  // Copied before the variable changes, since setenv may invalidate the pointer. An empty optional
  // means it was unset, which differs from set to "".
  if (const char* old = std::getenv(name)) saved_ = old;
  if (value != nullptr) {
    ::setenv(name, value, 1);
  } else {
    ::unsetenv(name);
  }
}

ScopedEnv::~ScopedEnv() {
  if (saved_) {
    ::setenv(name_.c_str(), saved_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

void EngineTest::SetUp() {
  ASSERT_TRUE(fs::is_regular_file(standin_binary())) << standin_binary();
  app_.data_dir = tmp_.path() / "data";
  app_.resource_dir = tmp_.path() / "app";
  app_.events = &sink_;
  fs::create_directories(binaries_dir());
  // Generous for a loaded machine, still far below the shipped deadline.
  ready_ms_.emplace("ARDEL_TEST_READY_MS", "20000");
}

void EngineTest::TearDown() {
  // Letting the record go kills whatever servers the test left in its slots.
  state_.reset();
  for (const auto& log : watched_) {
    for (int pid : logged_pids(log)) {
      EXPECT_TRUE(eventually([&] { return !process_alive(pid); }))
          << "stand-in " << pid << " outlived the test (" << log << ")";
    }
  }
}

fs::path EngineTest::install_standin(const fs::path& dir) const {
  fs::create_directories(dir);
  auto target = dir / "llama-server";
  // Throws if the name is already taken, so install once per folder.
  fs::create_symlink(standin_binary(), target);
  return target;
}

fs::path EngineTest::write_model(std::string_view id, Json behaviour) {
  auto spec = find_model(id);
  EXPECT_TRUE(spec.has_value()) << id;
  auto log = log_for(id);
  // Replaces any "log" key the caller passed, so the file watched below is the one named in the
  // model file.
  behaviour["log"] = log.string();
  write_text(model_path(models_dir(), **spec), dump_json(behaviour));
  watch_log(log);
  return log;
}

}  // namespace ardel::engine::harness
