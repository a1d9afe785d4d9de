// The SHA-256 fed piece by piece: whatever the pieces, the digest is the one of the whole.
#include "util/fd.hpp"
#include "util/hash.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace ardel::hash {
namespace {

namespace fs = std::filesystem;

// Checks Sha256Stream against the one-shot sha256 of the same bytes, fed from memory, from a file
// through feed, or from both in turn. The contents come from a fixed formula, so a failure repeats
// exactly: byte 0 is 0 and byte 1 is 239. A digest depends on the order of feeding, so in the
// resumed case the file's first bytes go in before the rest from memory.
std::string sample(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 11);
  return bytes;
}

TEST(Sha256Stream, PiecesOfAnySizeGiveTheDigestOfTheWhole) {
  const std::string bytes = sample(3 * (1 << 20) + 777);
  const std::string whole = hex(sha256(bytes));
  // 63, 64 and 65 sit around SHA-256's 64-byte block: pieces that leave a block unfinished, fill
  // it exactly, or spill into the next. The last size feeds the whole text at once.
  for (std::size_t piece : {std::size_t{1}, std::size_t{63}, std::size_t{64}, std::size_t{65}, std::size_t{16384},
                            std::size_t{1 << 20}, bytes.size()}) {
    Sha256Stream digest;
    // substr shortens the last piece to what is left, so the sizes need not divide the length.
    for (std::size_t at = 0; at < bytes.size(); at += piece) digest.update(std::string_view(bytes).substr(at, piece));
    EXPECT_EQ(digest.hex_digest(), whole) << "pieces of " << piece;
  }
  EXPECT_EQ(Sha256Stream().hex_digest(), hex(sha256("")));
}

// hex_digest must leave the running state as it was: "ab" is read out, then "c" still completes
// "abc". After restart, nothing of "abc" may remain in the digest of "xyz".
TEST(Sha256Stream, ReadingTheDigestLetsTheFeedingGoOnAndRestartForgetsEverything) {
  Sha256Stream digest;
  digest.update(std::string_view("ab"));
  EXPECT_EQ(digest.hex_digest(), hex(sha256("ab")));
  digest.update(std::string_view("c"));
  EXPECT_EQ(digest.hex_digest(), hex(sha256("abc")));
  digest.restart();
  digest.update(std::string_view("xyz"));
  EXPECT_EQ(digest.hex_digest(), hex(sha256("xyz")));
}

// A resumed download: the bytes already on the disk read first, the rest fed as they come.
TEST(Sha256Stream, FeedingFromAFileThenFromMemoryGivesTheDigestOfTheWhole) {
  std::string pattern = (fs::temp_directory_path() / "ardel-sha-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path dir = pattern;
  const std::string bytes = sample(2 * (1 << 20) + 5);
  const fs::path file = dir / "partial";
  std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  std::vector<std::byte> buffer(65536);
  // The offsets sit around the 65536-byte buffer: 65537 needs a second read that must stop after
  // one byte, though the file goes on. Offset 0 takes nothing from the file, and the full size
  // leaves an empty remainder for memory.
  for (std::uint64_t offset : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{65535}, std::uint64_t{65536},
                               std::uint64_t{65537}, std::uint64_t{bytes.size()}}) {
    auto fd = sys::open(file, O_RDONLY);
    ASSERT_TRUE(fd.has_value());
    Sha256Stream digest;
    auto fed = feed(digest, fd->get(), buffer, offset);
    ASSERT_TRUE(fed.has_value()) << fed.error();
    EXPECT_EQ(*fed, offset);
    digest.update(std::string_view(bytes).substr(offset));
    EXPECT_EQ(digest.hex_digest(), hex(sha256(bytes))) << "resumed at " << offset;
  }

  // Asked to stop, the feeding stops before its next read, without an error.
  auto fd = sys::open(file, O_RDONLY);
  ASSERT_TRUE(fd.has_value());
  Sha256Stream digest;
  int reads = 0;
  // Without a limit, the callback alone ends the feeding before the end of the file: it answers
  // yes twice and no the third time, so two full buffers, 131072 bytes, are counted and digested.
  auto fed = feed(digest, fd->get(), buffer, std::nullopt, [&] { return ++reads <= 2; });
  ASSERT_TRUE(fed.has_value());
  EXPECT_EQ(*fed, 2 * buffer.size());
  EXPECT_EQ(digest.hex_digest(), hex(sha256(std::string_view(bytes).substr(0, 2 * buffer.size()))));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace ardel::hash
