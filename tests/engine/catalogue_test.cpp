/*
 * Checks the model list and what it reports about a models folder. Rows are first looked up by id
 * and compared as JSON text, which makes the key order part of the expectation. The folder tests
 * then create files at the paths that model_path and partial_path give for a row, and read the
 * state back through list_model_entries, which also marks the row recommended for a hardware
 * profile. The embedder is kept out of the chat rows and has its own row and install state. Tests
 * that touch the disk work in a TempDir of their own.
 */
#include "engine/catalogue.hpp"

#include "support.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace ardel::engine {
namespace {

namespace fs = std::filesystem;
using harness::TempDir;
using harness::write_bytes;

TEST(Catalogue, LookupsAreExactAndTheChatLookupKnowsOnlyChatRows) {
  struct Case {
    std::string id;
    bool any;   // found by find_model
    bool chat;  // found by find_chat_model
  };
  // The refused ids are near misses: other letter case, a trailing space, a bare prefix and the
  // empty string. The embedder's id is the one row that the general lookup finds and the chat
  // lookup refuses.
  const std::vector<Case> cases = {
      {"ministral-3b", true, true},      {"ministral-8b", true, true},
      {"ministral-14b", true, true},     {"lecteur-coherence", true, false},
      {"Ministral-8b", false, false},    {"MINISTRAL-3B", false, false},
      {"ministral-8b ", false, false},   {"Lecteur-coherence", false, false},
      {"", false, false},                {"ministral", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    auto any = find_model(c.id);
    auto chat = find_chat_model(c.id);
    // These are fatal because the branches below dereference the results. No row of the table has
    // chat set without any, so *any is valid wherever *chat is.
    ASSERT_EQ(any.has_value(), c.any);
    ASSERT_EQ(chat.has_value(), c.chat);
    if (any) {
      EXPECT_EQ((*any)->id, c.id);
    } else {
      EXPECT_EQ(any.error(), "modèle inconnu");  // the refusal never echoes the id
    }
    if (chat) {
      EXPECT_EQ(*chat, *any);
    } else {
      EXPECT_EQ(chat.error(), "modèle inconnu");
    }
  }
}

TEST(Catalogue, ChatRowsComeInOrderAndTheEmbedderStandsApart) {
  auto chat = chat_models();
  ASSERT_EQ(chat.size(), 3u);
  EXPECT_EQ(chat[0].id, "ministral-3b");
  EXPECT_EQ(chat[1].id, "ministral-8b");
  EXPECT_EQ(chat[2].id, "ministral-14b");
  EXPECT_EQ(embedder_model().id, "lecteur-coherence");
  // The embedder belongs to no hardware profile, and its JSON says so with an explicit null
  // instead of leaving the key out.
  EXPECT_FALSE(embedder_model().profile.has_value());
  EXPECT_EQ(dump_json(embedder_model().to_json()),
            R"({"id":"lecteur-coherence","label":"Lecteur de cohérence","repo":"vorna-tegel/multilingual-e5-base-gguf","file":"multilingual-e5-base-Q8_0.gguf","profile":null,"approxGb":0.3})");
}

TEST(Catalogue, ModelEntryKeepsItsKeyOrder) {
  TempDir tmp;
  // The models folder is never created here. A missing folder still lists the three chat rows,
  // with nothing installed and sizes of zero.
  auto entries = list_model_entries(tmp.path() / "models", HardwareProfile::Standard);
  ASSERT_EQ(entries.size(), 3u);
  // An entry writes the six keys of its row first, then the four state keys. Comparing text also
  // fixes how numbers are written, such as 5.2.
  EXPECT_EQ(dump_json(entries[1].to_json()),
            R"({"id":"ministral-8b","label":"Ministral 3 · 8 milliards de paramètres","repo":"mistralai/Ministral-3-8B-Instruct-2512-GGUF","file":"Ministral-3-8B-Instruct-2512-Q4_K_M.gguf","profile":"standard","approxGb":5.2,"installed":false,"recommended":true,"partialBytes":0,"sizeBytes":0})");
  EXPECT_EQ(dump_json(entries[0].to_json()),
            R"({"id":"ministral-3b","label":"Ministral 3 · 3 milliards de paramètres","repo":"mistralai/Ministral-3-3B-Instruct-2512-GGUF","file":"Ministral-3-3B-Instruct-2512-Q4_K_M.gguf","profile":"eco","approxGb":2.0,"installed":false,"recommended":false,"partialBytes":0,"sizeBytes":0})");
  EXPECT_EQ(dump_json(entries[2].to_json()),
            R"({"id":"ministral-14b","label":"Ministral 3 · 14 milliards de paramètres","repo":"mistralai/Ministral-3-14B-Instruct-2512-GGUF","file":"Ministral-3-14B-Instruct-2512-Q4_K_M.gguf","profile":"ample","approxGb":8.2,"installed":false,"recommended":false,"partialBytes":0,"sizeBytes":0})");
}

TEST(Catalogue, ExactlyOneRowIsRecommendedForEachProfile) {
  TempDir tmp;
  const std::vector<std::pair<HardwareProfile, std::string>> cases = {
      {HardwareProfile::Eco, "ministral-3b"},
      {HardwareProfile::Standard, "ministral-8b"},
      {HardwareProfile::Ample, "ministral-14b"},
  };
  for (const auto& [profile, expected] : cases) {
    SCOPED_TRACE(std::string(profile_text(profile)));
    // With no folder at all and with an empty one.
    for (bool make : {false, true}) {
      if (make) fs::create_directories(tmp.path() / "models");
      auto entries = list_model_entries(tmp.path() / "models", profile);
      ASSERT_EQ(entries.size(), 3u);
      // The count is needed beside the id check, which runs only for recommended rows and would
      // pass if there were none.
      int recommended = 0;
      for (const auto& e : entries) {
        EXPECT_FALSE(e.installed);
        EXPECT_EQ(e.partial_bytes, 0u);
        EXPECT_EQ(e.size_bytes, 0u);
        if (e.recommended) {
          ++recommended;
          EXPECT_EQ(e.spec->id, expected);
        }
      }
      EXPECT_EQ(recommended, 1);
    }
  }
}

TEST(Catalogue, InstallStateFollowsTheFilesInTheFolder) {
  TempDir tmp;
  const auto dir = tmp.path() / "models";
  const auto& small = chat_models()[0];
  const auto& medium = chat_models()[1];
  const auto& large = chat_models()[2];
  // A finished file with a leftover partial one.
  write_bytes(model_path(dir, small), 1234);
  // The two lengths differ, so a swap of size_bytes and partial_bytes would show. A leftover
  // partial file does not make the finished one count as missing.
  write_bytes(partial_path(dir, small), 77);
  // A directory in a model's place is not a model.
  fs::create_directories(model_path(dir, medium));
  // A link to a regular file counts (links are followed); a partial file alone does not.
  write_bytes(tmp.path() / "elsewhere.gguf", 10);
  // The reported size must be the target's 10 bytes and not the length of the link itself.
  fs::create_symlink(tmp.path() / "elsewhere.gguf", model_path(dir, large));

  auto entries = list_model_entries(dir, HardwareProfile::Eco);
  EXPECT_TRUE(entries[0].installed);
  EXPECT_EQ(entries[0].size_bytes, 1234u);
  EXPECT_EQ(entries[0].partial_bytes, 77u);
  EXPECT_FALSE(entries[1].installed);
  // ... while its size is whatever length the file system reports for the directory.
  struct ::stat dir_stat{};
  // The length of a directory depends on the file system, so the expected value is asked from stat
  // instead of being written down.
  ASSERT_EQ(::stat(model_path(dir, medium).c_str(), &dir_stat), 0);
  EXPECT_EQ(entries[1].size_bytes, static_cast<std::uint64_t>(dir_stat.st_size));
  EXPECT_TRUE(entries[2].installed);
  EXPECT_EQ(entries[2].size_bytes, 10u);

  // A dangling link is not present.
  fs::remove(tmp.path() / "elsewhere.gguf");
  // Only the target was removed. The link still stands at the model's path, but following it leads
  // nowhere.
  EXPECT_FALSE(model_present(model_path(dir, large)));
  // Only a partial file: not installed, its bytes reported.
  write_bytes(partial_path(dir, medium), 5);
  EXPECT_EQ(partial_size(dir, medium), 5u);
  // replace_extension removes the last extension only, so "….gguf.partial" becomes "….gguf". That
  // is the path where the directory made above still stands.
  EXPECT_FALSE(model_present(partial_path(dir, medium).replace_extension("")));
}

TEST(Catalogue, EmbedderInstallState) {
  TempDir tmp;
  const auto dir = tmp.path() / "models";
  EXPECT_EQ(dump_json(embedder_install_state(dir).to_json()),
            R"({"installed":false,"partialBytes":0,"approxGb":0.3})");
  // A partial file alone raises partialBytes and leaves installed false. approxGb is the row's
  // fixed figure and does not follow the files.
  write_bytes(partial_path(dir, embedder_model()), 42);
  EXPECT_EQ(dump_json(embedder_install_state(dir).to_json()),
            R"({"installed":false,"partialBytes":42,"approxGb":0.3})");
  // The file name is spelled out here instead of coming from model_path, which also ties the row
  // to its name on disk. The partial count stays at 42, since the two values are independent.
  write_bytes(dir / "multilingual-e5-base-Q8_0.gguf", 3);
  EXPECT_EQ(dump_json(embedder_install_state(dir).to_json()),
            R"({"installed":true,"partialBytes":42,"approxGb":0.3})");
}

TEST(Catalogue, ModelsFolderAndPartialPath) {
  Host app;
  app.data_dir = "/home/x/.local/share/digital.corvane.ardel";
  ASSERT_TRUE(resolve_models_dir(app).has_value());
  EXPECT_EQ(*resolve_models_dir(app), fs::path("/home/x/.local/share/digital.corvane.ardel/models"));
  // The suffix is added after .gguf and does not replace it, so a partial download can never carry
  // the name of a finished model.
  EXPECT_EQ(partial_path(*resolve_models_dir(app), chat_models()[1]),
            fs::path("/home/x/.local/share/digital.corvane.ardel/models/"
                     "Ministral-3-8B-Instruct-2512-Q4_K_M.gguf.partial"));

  // An empty data_dir is an error, not a relative "models" path. Only the start of the message is
  // compared, and the cause after it is left open.
  app.data_dir.clear();
  auto missing = resolve_models_dir(app);
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().starts_with("dossier de données introuvable : ")) << missing.error();
}

}  // namespace
}  // namespace ardel::engine
