// The release manifest and versions: versions compare part by part as numbers; a manifest
// that is not exactly what the server publishes is refused with the reason.
#include "shell/updater/manifest.hpp"

#include <gtest/gtest.h>

namespace ardel::shell::updater {
namespace {

// Each pair is compared in both directions: swapping the arguments must flip the sign, and the
// results must be exactly -1, 0 or 1 because they are checked for equality.
TEST(VersionTest, ComparesPartByPartAsNumbers) {
  struct Case {
    const char* a;
    const char* b;
    int order;
  };
  for (const auto& c : std::vector<Case>{{"0.1.8", "0.1.7", 1},
                                          {"0.1.7", "0.1.7", 0},
                                          {"0.1.10", "0.1.9", 1},
                                          {"0.2", "0.1.99", 1},
                                          {"1.0", "1.0.0", 0},
                                          {"1.0.0.1", "1.0", 1},
                                          {"0.1.7", "0.10.0", -1},
                                          {"007.0", "7", 0}}) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    auto a = parse_version(c.a);
    auto b = parse_version(c.b);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(compare_versions(*a, *b), c.order);
    EXPECT_EQ(compare_versions(*b, *a), -c.order);
  }
  // A part needs at least one digit and nothing but digits, so an empty part, a sign, a letter or
  // a trailing space refuses the whole text. The last entry does not fit in a 64-bit part and must
  // be refused, not wrapped round to a smaller number.
  for (const char* bad : {"", "1.", ".1", "1..2", "v1.0", "1.0-beta", "1.0 ", "-1.0", "+1", "1.a",
                          "99999999999999999999999.0"}) {
    EXPECT_FALSE(parse_version(bad)) << bad;
  }
}

TEST(ManifestTest, ReadsTheVersionTextsAndThisPlatformsPackage) {
  // The Windows entry comes first, yet the linux-x86_64 one is expected: the choice goes by
  // platform name, not by position. These expectations hold for a linux-x86_64 build.
  auto m = parse_manifest(R"({"version":"0.1.8","notes":"Corrections.","pub_date":"2025-03-01T12:00:00Z",
    "platforms":{"windows-x86_64":{"url":"https://e/w.exe","signature":"c2ln"},
                 "linux-x86_64":{"url":"https://e/ardel","signature":"U0lH"}}})");
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->version, "0.1.8");
  EXPECT_EQ(m->numbers, (std::vector<std::uint64_t>{0, 1, 8}));
  EXPECT_EQ(m->notes, "Corrections.");
  EXPECT_EQ(m->pub_date, "2025-03-01T12:00:00Z");
  ASSERT_TRUE(m->package);
  EXPECT_EQ(m->package->url, "https://e/ardel");
  EXPECT_EQ(m->package->signature, "U0lH");

  // Optional texts may be absent or null; another platform's package alone is no package.
  auto bare = parse_manifest(R"({"version":"2","notes":null,"platforms":{"darwin-aarch64":{"url":"u","signature":"s"}}})");
  ASSERT_TRUE(bare) << bare.error();
  EXPECT_FALSE(bare->notes);
  EXPECT_FALSE(bare->pub_date);
  EXPECT_FALSE(bare->package);
}

TEST(ManifestTest, MalformedManifestsAreRefusedWithTheReason) {
  // Each body has one fault, so the expected reason does not depend on the order of the checks. A
  // version that is absent or not a text shares one reason; a text that cannot be parsed, such as
  // dix-huit, has another.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{not json", "le manifeste n'est pas un objet JSON"},
      {"[1,2]", "le manifeste n'est pas un objet JSON"},
      {"", "le manifeste n'est pas un objet JSON"},
      {R"({"platforms":{}})", "le manifeste ne donne pas de version"},
      {R"({"version":18,"platforms":{}})", "le manifeste ne donne pas de version"},
      {R"({"version":"dix-huit","platforms":{}})", "la version du manifeste n'est pas lisible"},
      {R"({"version":"1.0","notes":["a"],"platforms":{}})", "le champ « notes » du manifeste n'est pas un texte"},
      {R"({"version":"1.0","pub_date":5,"platforms":{}})", "le champ « pub_date » du manifeste n'est pas un texte"},
      {R"({"version":"1.0"})", "le manifeste ne donne pas de plateformes"},
      {R"({"version":"1.0","platforms":[]})", "le manifeste ne donne pas de plateformes"},
      {R"({"version":"1.0","platforms":{"linux-x86_64":"https://e/a"}})",
       "l'entrée linux-x86_64 du manifeste n'est pas un objet"},
      {R"({"version":"1.0","platforms":{"linux-x86_64":{"url":"https://e/a"}}})",
       "l'entrée linux-x86_64 du manifeste doit donner « url » et « signature »"},
      {R"({"version":"1.0","platforms":{"linux-x86_64":{"url":1,"signature":"s"}}})",
       "l'entrée linux-x86_64 du manifeste doit donner « url » et « signature »"},
  };
  for (const auto& [body, reason] : cases) {
    SCOPED_TRACE(body);
    auto m = parse_manifest(body);
    // Calling error() on a result that holds a value is undefined, so a manifest accepted by
    // mistake must end the test here.
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error(), reason);
  }
}

}  // namespace
}  // namespace ardel::shell::updater
