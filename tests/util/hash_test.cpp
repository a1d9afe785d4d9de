// Digests: known vectors, the hexadecimal text, and a file read through any buffer size.
#include "util/hash.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace ardel::hash {
namespace {

namespace fs = std::filesystem;

// Pins the hexadecimal text and the fixed "abc" digests first, since the later checks compare
// digests as text. The in-memory sha256 then serves as the reference for file_sha256, which reads
// its file through a buffer the caller supplies and returns either the hex text or an error text.
TEST(Hash, HexWritesTwoLowerCaseDigitsPerByteInOrder) {
  const std::uint8_t bytes[] = {0x00, 0xAB, 0x0F};
  EXPECT_EQ(hex(bytes), "00ab0f");
  EXPECT_EQ(hex({}), "");
}

// The text is twice the digest's length: 64 digits for SHA-256, 96 for SHA-384, 128 for
// BLAKE2b-512.
TEST(Hash, KnownDigests) {
  EXPECT_EQ(hex(sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hex(sha384("abc")),
            "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7");
  EXPECT_EQ(hex(blake2b512("abc")),
            "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d1"
            "7d87c5392aab792dc252d5de4533cc9518d38aa8dbf1925ab92386edd4009923");
}

TEST(Hash, FileDigestIsTheSha256OfTheWholeFileWhateverTheBufferSize) {
  std::string pattern = (fs::temp_directory_path() / "ardel-hash-XXXXXX").string();
  // mkdtemp fills in the XXXXXX in place, so the folder's name can be taken from pattern
  // afterwards.
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path dir = pattern;
  const fs::path abc = dir / "abc";
  // The unnamed stream closes at the end of this statement, so the bytes are in the file before it
  // is read.
  std::ofstream(abc, std::ios::binary) << "abc";
  constexpr std::size_t kBuffer = 1 << 20;
  std::vector<std::byte> buffer(kBuffer);
  EXPECT_EQ(file_sha256(abc, buffer).value(),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

  // More than three buffers' worth, so the reading loops; a tiny buffer must agree.
  std::string bytes(3 * kBuffer + 4321, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
  const fs::path big = dir / "big";
  std::ofstream(big, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  const std::string expected = hex(sha256(bytes));
  EXPECT_EQ(file_sha256(big, buffer).value(), expected);
  // 65537 is 1024 blocks of 64 bytes plus one, so full buffers end out of step with SHA-256's
  // blocks.
  std::vector<std::byte> tiny(65537);
  EXPECT_EQ(file_sha256(big, tiny).value(), expected);

  auto missing = file_sha256(dir / "none", buffer);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "No such file or directory");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace ardel::hash
