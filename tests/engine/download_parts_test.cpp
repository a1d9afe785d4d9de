// The pieces of the download that need no hub: the reading of the hub's model information
// and the hub's address.
#include "download_fixture.hpp"

#include <cstdlib>

namespace ardel::engine::test {
namespace {

// Feeds literal answers to parse_repo_info and checks what it keeps and what it refuses, then
// checks where hub_base takes its address from. The reader is strict only about the fields it
// uses: a repeated key is an error for siblings, rfilename, lfs, sha256 or size in their own
// place, and harmless elsewhere, as with tags or pointerSize here.
TEST(DownloadHubAnswer, ReadsTheSiblingsAndIgnoresWhatItDoesNotUse) {
  auto siblings = parse_repo_info(R"({
    "_id": "x", "tags": ["a"], "tags": ["b"],
    "siblings": [
      {"rfilename": "README.md"},
      {"rfilename": "a.gguf", "lfs": null, "extra": {"lfs": 1, "lfs": 2}},
      {"rfilename": "b.gguf", "blobId": "z",
       "lfs": {"sha256": "abc", "size": 5000, "pointerSize": 135, "pointerSize": 136}}
    ]})");
  ASSERT_TRUE(siblings.has_value()) << siblings.error();
  ASSERT_EQ(siblings->size(), 3u);
  EXPECT_EQ((*siblings)[0].rfilename, "README.md");
  EXPECT_FALSE((*siblings)[0].lfs.has_value());
  // A null record counts as no record. The "lfs" repeated inside "extra" belongs to another object
  // and is not taken for the file's own.
  EXPECT_FALSE((*siblings)[1].lfs.has_value());
  ASSERT_TRUE((*siblings)[2].lfs.has_value());
  EXPECT_EQ((*siblings)[2].lfs->sha256, "abc");
  EXPECT_EQ((*siblings)[2].lfs->size, 5000u);
}

TEST(DownloadHubAnswer, RefusesAnswersThatAreNotARepositoryRecord) {
  struct Case {
    const char* name;
    const char* body;
  };
  // The last five repeat a key that the reader uses. Many JSON readers silently keep one of the
  // values, which would let an ambiguous size or digest through.
  const Case cases[] = {
      {"not JSON", "<html>oops</html>"},
      {"cut short", R"({"siblings": [{"rfilename": "a")"},
      {"empty", ""},
      {"a list", R"([{"rfilename": "a"}])"},
      {"no siblings", R"({"id": "x"})"},
      {"siblings not a list", R"({"siblings": {"rfilename": "a"}})"},
      {"a sibling not a record", R"({"siblings": ["a.gguf"]})"},
      {"no file name", R"({"siblings": [{"lfs": null}]})"},
      {"file name not text", R"({"siblings": [{"rfilename": 3}]})"},
      {"lfs not a record", R"({"siblings": [{"rfilename": "a", "lfs": "x"}]})"},
      {"lfs without size", R"({"siblings": [{"rfilename": "a", "lfs": {"sha256": "x"}}]})"},
      {"lfs without digest", R"({"siblings": [{"rfilename": "a", "lfs": {"size": 1}}]})"},
      {"negative size", R"({"siblings": [{"rfilename": "a", "lfs": {"sha256": "x", "size": -1}}]})"},
      {"fractional size", R"({"siblings": [{"rfilename": "a", "lfs": {"sha256": "x", "size": 1.5}}]})"},
      {"size as text", R"({"siblings": [{"rfilename": "a", "lfs": {"sha256": "x", "size": "1"}}]})"},
      {"digest not text", R"({"siblings": [{"rfilename": "a", "lfs": {"sha256": 1, "size": 1}}]})"},
      {"siblings twice", R"({"siblings": [], "siblings": [{"rfilename": "a"}]})"},
      {"file name twice", R"({"siblings": [{"rfilename": "a", "rfilename": "b"}]})"},
      {"lfs twice", R"({"siblings": [{"rfilename": "a", "lfs": null, "lfs": null}]})"},
      {"digest twice",
       R"({"siblings": [{"rfilename": "a", "lfs": {"sha256": "x", "sha256": "y", "size": 1}}]})"},
      {"size twice", R"({"siblings": [{"rfilename": "a", "lfs": {"sha256": "x", "size": 1, "size": 2}}]})"},
  };
  for (const auto& c : cases) {
    // Only the refusal matters here; the wording shown to the user is checked with the whole
    // download.
    EXPECT_FALSE(parse_repo_info(c.body).has_value()) << c.name;
  }
}

TEST(DownloadHubAddress, OnlyTheTestBuildTakesTheHubFromTheEnvironment) {
  const char* before = std::getenv("ARDEL_TEST_HUB");
  // Copied at once, because the pointer from getenv may not survive the setenv that follows.
  std::string saved = before ? before : "";
  ::setenv("ARDEL_TEST_HUB", "http://127.0.0.1:9/", 1);
#ifdef ARDEL_TEST_HOOKS
  // The final slash is dropped, since the paths appended to the base begin with one.
  EXPECT_EQ(hub_base(), "http://127.0.0.1:9");
#else
  EXPECT_EQ(hub_base(), ARDEL_HUB_BASE);
#endif
  ::unsetenv("ARDEL_TEST_HUB");
  // Without the variable, both builds give the built-in address.
  EXPECT_EQ(hub_base(), ARDEL_HUB_BASE);
  EXPECT_EQ(default_hub_client().stall_seconds, 60);
  // Restored only if it was set before, so that later tests in the same process find the
  // environment unchanged.
  if (before) ::setenv("ARDEL_TEST_HUB", saved.c_str(), 1);
}

}  // namespace
}  // namespace ardel::engine::test
