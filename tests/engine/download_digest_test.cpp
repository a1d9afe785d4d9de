// The download's digest is taken as the bytes arrive, the bytes already in a ".partial" file
// read first when a transfer resumes: a resumed download is verified exactly as a fresh one.
#include "download_fixture.hpp"

namespace ardel::engine::test {
namespace {

constexpr std::uint64_t MiB = 1024 * 1024;

TEST_F(DownloadTest, AResumedDownloadIsVerifiedAsAFreshOneWhereverItResumes) {
  const auto& row = embedder();
  auto file = publish(row, 3 * MiB + 11);
  const std::string whole = fakes::FakeHub::generate(file.seed, 0, file.size);
  // Inside the first buffer, at its edges, across several, and one byte short of the end.
  for (std::uint64_t offset : {std::uint64_t{1}, kDigestBuffer - 1, std::uint64_t{kDigestBuffer}, kDigestBuffer + 1,
                               2 * MiB + 17, file.size - 1}) {
    fs::remove(final_of(row));
    write_file(partial_of(row), whole.substr(0, offset));
    auto path = download(row);
    ASSERT_TRUE(path.has_value()) << "resumed at " << offset << ": " << path.error();
    EXPECT_EQ(hub.requests_for("/resolve/main/").back().range, "bytes=" + std::to_string(offset) + "-");
    EXPECT_EQ(read_file(*path), whole) << "resumed at " << offset;
  }
  fs::remove(final_of(row));
  auto fresh = download(row);
  ASSERT_TRUE(fresh.has_value()) << fresh.error();
  EXPECT_EQ(hub.requests_for("/resolve/main/").back().range, "");
  EXPECT_EQ(read_file(*fresh), whole);
}

// The bytes already on the disk are part of what is verified, not taken on trust.
TEST_F(DownloadTest, AResumedDownloadWhoseEarlierBytesAreWrongIsRefused) {
  const auto& row = embedder();
  auto file = publish(row, 3 * MiB + 11);
  std::string before = fakes::FakeHub::generate(file.seed, 0, MiB + 3);
  before[MiB / 2] = static_cast<char>(before[MiB / 2] ^ 0x40);
  write_file(partial_of(row), before);

  auto result = download(row);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "le fichier téléchargé ne correspond pas à l'original");
  EXPECT_EQ(hub.requests_for("/resolve/main/").at(0).range, "bytes=" + std::to_string(MiB + 3) + "-");
  EXPECT_FALSE(fs::exists(partial_of(row)));
  EXPECT_FALSE(fs::exists(final_of(row)));
}

}  // namespace
}  // namespace ardel::engine::test
