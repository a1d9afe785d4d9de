// Owned descriptors and the POSIX calls: every failure comes back as the system's error,
// a descriptor is closed exactly once by its one owner, and a write goes out whole.
#include "util/fd.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

namespace ardel::sys {
namespace {

namespace fs = std::filesystem;

bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

struct Scratch {
  fs::path dir;
  Scratch() {
    std::string pattern = (fs::temp_directory_path() / "ardel-fd-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir = pattern;
  }
  ~Scratch() { fs::remove_all(dir); }
};

TEST(Fd, OneOwnerClosesItOnceAndAMoveHandsItOver) {
  Scratch s;
  auto opened = open(s.dir / "a", O_WRONLY | O_CREAT, 0600);
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  const int raw = opened->get();
  EXPECT_TRUE(::fcntl(raw, F_GETFD) & FD_CLOEXEC);  // never inherited by a child
  Fd moved = std::move(*opened);
  EXPECT_FALSE(*opened);
  EXPECT_EQ(moved.get(), raw);
  ASSERT_TRUE(moved.close().has_value());
  EXPECT_FALSE(moved);
  EXPECT_FALSE(is_open(raw));
  EXPECT_TRUE(moved.close().has_value());  // closing again does nothing
  int scoped_raw = -1;
  {
    auto scoped = open(s.dir / "a", O_RDONLY);
    ASSERT_TRUE(scoped.has_value());
    scoped_raw = scoped->get();
    EXPECT_TRUE(is_open(scoped_raw));
  }
  EXPECT_FALSE(is_open(scoped_raw));  // closed when its owner went
}

TEST(Fd, FailuresComeBackAsTheSystemsErrors) {
  Scratch s;
  struct Case {
    const char* name;
    Result<> result;
    int code;
  };
  auto missing = open(s.dir / "none", O_RDONLY);
  auto full = open("/dev/full", O_WRONLY);
  ASSERT_TRUE(full.has_value());
  const Case cases[] = {
      {"open of a missing file", missing ? Result<>{} : std::unexpected(missing.error()), ENOENT},
      {"write to a full device", write_all(full->get(), "des mots"), ENOSPC},
      {"rename of a missing file", sys::rename(s.dir / "none", s.dir / "other"), ENOENT},
      {"fsync of a closed descriptor", fsync(-1), EBADF},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.result.has_value()) << c.name;
    EXPECT_EQ(c.result.error().code, c.code) << c.name;
    EXPECT_EQ(c.result.error().message(), std::strerror(c.code)) << c.name;
  }
}

TEST(Fd, WriteAllSendsEveryByteThroughShortWrites) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  Fd reader(ends[0]);
  Fd writer(ends[1]);
  // Far more than a pipe holds, so the writes come back short while the reader drains it.
  std::string text(1 << 20, '\0');
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
  std::string received;
  std::thread drain([&] {
    std::byte buffer[4096];
    for (;;) {
      auto n = read(reader.get(), buffer);
      if (!n || *n == 0) return;
      received.append(reinterpret_cast<const char*>(buffer), *n);
    }
  });
  ASSERT_TRUE(write_all(writer.get(), text).has_value());
  ASSERT_TRUE(writer.close().has_value());
  drain.join();
  EXPECT_EQ(received, text);
}

}  // namespace
}  // namespace ardel::sys
