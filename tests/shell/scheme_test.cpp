// Serving the embedded page: the fallback order, content types and the headers every
// response carries.
#include "shell/config.hpp"
#include "shell/scheme.hpp"
#include "util/json.hpp"

#include "brotli.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <thread>

namespace ardel::shell {
namespace {

// A deque rather than a vector, because push_back on a deque leaves the existing strings where
// they are. A growing vector would move them, and the view of a short string, whose bytes lie
// inside the string object, would then dangle.
std::deque<std::string> storage;  // keeps the compressed bytes alive for the table

// Compresses the text, stores the result in storage and returns a view of that stored copy.
// Nothing is ever removed from storage, so the view holds until the process ends. There is no
// lock: call it only from a test's own thread, as the tables below do before any reader thread
// starts.
std::string_view pack(const std::string& data) {
  storage.push_back(testing::brotli_compress(data));
  return storage.back();
}

const std::vector<EmbeddedAsset>& assets() {
  // Built on the first call and shared by the tests that use it, so each file is compressed once
  // and the table outlives each server given it. The guide and notes entries exist to give the
  // ".html" and "/index.html" fallbacks something to find.
  static const std::vector<EmbeddedAsset> table = {
      {"/index.html", pack("<!doctype html><title>ardel</title>")},
      {"/assets/index-Df9tXNRl.js", pack("console.log(1)")},
      {"/assets/index-B7kRJfCH.css", pack("body{}")},
      {"/fonts/inter-latin.woff2", pack("wOF2inter")},
      {"/fonts/inter-OFL.txt", pack("SIL Open Font License")},
      {"/guide.html", pack("guide")},
      {"/notes/index.html", pack("notes")},
  };
  return table;
}

TEST(PageServer, ResolvesPathsInTheFallbackOrder) {
  PageServer server(assets(), "base", "index");
  struct Case {
    const char* requested;
    const char* served;
  };
  // The tries go from the most exact to the least. "/notes" matches no entry, "/notes.html" does
  // not exist either, and "/notes/index.html" is then found. "/notes/" first loses its slash and
  // follows the same path. A missing script also ends at the index page, not at a null result.
  const Case cases[] = {
      {"/", "/index.html"},
      {"/index.html", "/index.html"},
      {"/assets/index-Df9tXNRl.js", "/assets/index-Df9tXNRl.js"},
      {"/assets/index-Df9tXNRl.js/", "/assets/index-Df9tXNRl.js"},  // one trailing "/" dropped
      {"/guide", "/guide.html"},                                     // + ".html"
      {"/notes", "/notes/index.html"},                               // + "/index.html"
      {"/notes/", "/notes/index.html"},
      {"/nowhere/at/all", "/index.html"},  // the page's script decides what to show
      {"/assets/missing.js", "/index.html"},
  };
  for (const auto& c : cases) {
    const EmbeddedAsset* a = server.resolve(c.requested);
    // Stops here on a null result, since the next line reads through the pointer.
    ASSERT_NE(a, nullptr) << c.requested;
    EXPECT_EQ(a->path, c.served) << c.requested;
  }
}

TEST(PageServer, EveryResponseCarriesTypePolicyAndNosniffInItsHeaders) {
  // The two policies differ on purpose: the second argument goes out with ordinary files, the
  // third with the index page alone. With equal strings, a server that mixed them up would still
  // pass.
  PageServer server(assets(), "default-src 'self'", "default-src 'self'; script-src 'self' 'sha256-x'");
  struct Case {
    const char* path;
    const char* mime;
    const char* body;
    bool index;
  };
  const Case cases[] = {
      {"/", "text/html", "<!doctype html><title>ardel</title>", true},
      {"/assets/index-Df9tXNRl.js", "text/javascript", "console.log(1)", false},
      {"/assets/index-B7kRJfCH.css", "text/css", "body{}", false},
      {"/fonts/inter-latin.woff2", "font/woff2", "wOF2inter", false},
      {"/fonts/inter-OFL.txt", "text/plain", "SIL Open Font License", false},
  };
  for (const auto& c : cases) {
    Response r = server.serve({c.path});
    EXPECT_EQ(r.status, 200) << c.path;
    EXPECT_EQ(r.bytes, c.body) << c.path;
    // Asserted before the value is read through the pointer. The next line asks for the same
    // header in lower case, so the pair also holds the lookup to ignoring case, as HTTP header
    // names require.
    ASSERT_NE(r.header("Content-Type"), nullptr) << c.path;
    EXPECT_EQ(*r.header("content-type"), c.mime) << c.path;
    ASSERT_NE(r.header("Content-Security-Policy"), nullptr);
    // The flag of the row picks the policy: "/" resolves to the index page and must carry the
    // hash, while a script or a font must not.
    EXPECT_EQ(*r.header("Content-Security-Policy"),
              c.index ? "default-src 'self'; script-src 'self' 'sha256-x'" : "default-src 'self'");
    ASSERT_NE(r.header("X-Content-Type-Options"), nullptr);
    EXPECT_EQ(*r.header("X-Content-Type-Options"), "nosniff");
  }
}

TEST(PageServer, CorruptedAssetIsAServerErrorNotGarbage) {
  // The bytes are stored without going through pack, so decompression fails when the page is asked
  // for.
  static const std::vector<EmbeddedAsset> broken = {{"/index.html", "not brotli at all"}};
  PageServer server(broken, "a", "b");
  Response r = server.serve({"/"});
  EXPECT_EQ(r.status, 500);
  // The body must be empty as well, so that no partly decompressed output goes out with the error
  // status.
  EXPECT_TRUE(r.bytes.empty());
}

// Each file is decompressed ahead on a worker or by a request: requests from several threads
// while the worker runs, and again after it, all get the whole file.
TEST(PageServer, FilesDecompressedAheadOrOnRequestServeTheSameBytesToEveryRequest) {
  // 3 << 20 is 3,145,728 bytes. A single repeated letter compresses to very little, so the table
  // stays small while decompressing still has the full length to write.
  const std::string big(3 << 20, 'x');  // long enough for the worker to be busy with it
  const std::vector<EmbeddedAsset> table = {{"/index.html", pack("<!doctype html>")},
                                            {"/assets/index-big.js", pack(big)},
                                            {"/assets/index-B7kRJfCH.css", pack("body{}")},
                                            {"/broken.txt", "not brotli at all"}};
  for (int round = 0; round < 3; ++round) {
    // A new server for each round starts again with nothing served, which gives the race between
    // the worker and the readers three chances to go differently.
    PageServer server(table, "a", "b");
    std::vector<std::thread> readers;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t) {
      // Everything but t is captured by reference, which holds because the threads are joined
      // before those locals go out of scope. t is copied, since the loop changes it while earlier
      // threads are still running.
      readers.emplace_back([&, t] {
        for (int i = 0; i < 3; ++i) {
          // Threads alternate between the two files from different starting points: thread 0 asks
          // for big, broken, big and thread 1 for broken, big, broken. Threads 0 and 2 therefore
          // begin with the same large file, and the broken one is requested beside it.
          const char* path = (t + i) % 2 == 0 ? "/assets/index-big.js" : "/broken.txt";
          Response r = server.serve({path});
          // The second character tells the files apart, 'a' for "/assets/..." and 'b' for
          // "/broken.txt". The broken file must give an empty 500 each time, including when
          // another thread has already met the failure.
          const bool good = path[1] == 'a' ? r.status == 200 && r.bytes == big : r.status == 500 && r.bytes.empty();
          // Readers only count their failures. The count is atomic because they share it, and it
          // is checked once they have all been joined.
          if (!good) ++wrong;
        }
      });
    }
    for (auto& r : readers) r.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(server.serve({"/"}).bytes, "<!doctype html>");
    EXPECT_EQ(server.serve({"/assets/index-big.js"}).bytes, big);
  }
}

// The web view keeps what it needs of a file it was served: the server hands the bytes on and
// holds none of them afterwards, whether its worker or the request decompressed them, and a
// file asked for again (a reload) is served whole.
TEST(PageServer, HoldsNoDecompressedFileOnceServed) {
  const std::string big(3 << 20, 'y');
  const std::vector<EmbeddedAsset> table = {{"/index.html", pack("<!doctype html>")},
                                            {"/assets/index-big.js", pack(big)},
                                            {"/assets/index-B7kRJfCH.css", pack("body{}")},
                                            {"/fonts/inter-latin.woff2", pack("wOF2inter")}};
  // The expected bodies name every entry of the table. A std::map walks its keys in sorted order,
  // so the files are requested in an order other than the table's, with the index page last.
  const std::map<std::string, std::string> bodies = {{"/index.html", "<!doctype html>"},
                                                     {"/assets/index-big.js", big},
                                                     {"/assets/index-B7kRJfCH.css", "body{}"},
                                                     {"/fonts/inter-latin.woff2", "wOF2inter"}};
  for (int round = 0; round < 3; ++round) {
    PageServer server(table, "a", "b");
    // The first pass takes files that the worker or the request decompressed; the second asks for
    // them all again, as a reload does, after the server has let them go.
    for (int pass = 0; pass < 2; ++pass) {
      for (const auto& [path, body] : bodies) {
        Response r = server.serve({path});
        EXPECT_EQ(r.status, 200) << path;
        EXPECT_EQ(r.bytes, body) << path << ", pass " << pass;
      }
      // Checked only after the whole pass: until a file has been requested, bytes the worker
      // decompressed ahead for it may rightly still be held.
      EXPECT_EQ(server.held_bytes(), 0u) << "pass " << pass;
    }
  }
}

TEST(PageServer, NormalisesRequestedPaths) {
  EXPECT_EQ(normalise_path("/index.html?x=1#top"), "/index.html");
  EXPECT_EQ(normalise_path("/fonts/inter%2Dlatin.woff2"), "/fonts/inter-latin.woff2");
  // An empty request means the root, so an empty result is left free to mean a refused path, as in
  // the two lines below.
  EXPECT_EQ(normalise_path(""), "/");
  EXPECT_EQ(normalise_path("/a%00b"), "");  // an encoded NUL is no path
  EXPECT_EQ(normalise_path("/a%4"), "");    // a broken escape either
}

TEST(Configuration, HoldsTheWindowIdentityAndPolicy) {
  auto built = build_config();
  ASSERT_TRUE(built.has_value()) << built.error();
  const AppConfig& c = *built;
  EXPECT_EQ(c.product_name, "ardel");
  // The version is the release's: the build's project version and the page's package agree.
  EXPECT_EQ(c.version, ARDEL_PROJECT_VERSION);
  std::ifstream package(std::filesystem::path(ARDEL_SOURCE_DIR) / "package.json");
  auto manifest = parse_json(std::string(std::istreambuf_iterator<char>(package), {}));
  // Both conditions guard the reads below: contains is evaluated only if the manifest parsed, and
  // at is called only if the key is there.
  ASSERT_TRUE(manifest.has_value() && manifest->contains("version"));
  EXPECT_EQ(c.version, manifest->at("version").get<std::string>());
  EXPECT_EQ(c.identifier, "digital.corvane.ardel");
  EXPECT_EQ(c.window.label, "main");
  EXPECT_EQ(c.window.url, "index.html");
  EXPECT_EQ(c.window.title, "ardel");
  EXPECT_EQ(c.window.width, 1280);
  EXPECT_EQ(c.window.height, 860);
  EXPECT_EQ(c.window.min_width, 960);
  EXPECT_EQ(c.window.min_height, 640);
  EXPECT_FALSE(c.window.center);
  EXPECT_TRUE(c.window.resizable);
  EXPECT_FALSE(c.window.drag_drop_enabled);
  EXPECT_FALSE(c.window.zoom_hotkeys_enabled);
  EXPECT_EQ(c.webview2_install_mode, "downloadBootstrapper");
  EXPECT_EQ(c.updater.windows_install_mode, "passive");
  ASSERT_EQ(c.updater.endpoints.size(), 1u);
  // Only the end of the address is compared, so the host can change without touching this test.
  EXPECT_TRUE(c.updater.endpoints[0].ends_with("/telechargements/latest.json"));
  EXPECT_EQ(c.updater.pubkey.size(), 152u);

  // The policy, directive by directive.
  const std::vector<std::pair<std::string, std::vector<std::string>>> expected = {
      {"default-src", {"'self'"}},
      {"img-src", {"'self'", "data:", "asset:", kAssetOrigin}},
      {"style-src", {"'self'", "'unsafe-inline'"}},
      {"font-src", {"'self'", "data:"}},
      {"script-src", {"'self'"}},
      {"connect-src", {"'self'", "ipc:", kIpcOrigin}},
      {"object-src", {"'none'"}},
      {"base-uri", {"'self'"}},
      {"frame-ancestors", {"'none'"}},
  };
  // Both levels are vectors, so the order of the directives and of the sources within each one
  // counts, not just their presence.
  EXPECT_EQ(c.csp, expected);
  const std::string hash = "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='";
  // The hash must land inside script-src, right after 'self', and the semicolon shows that the
  // directive ends there. Called without an argument, csp_header adds no hash.
  EXPECT_NE(c.csp_header(hash).find("script-src 'self' " + hash + ";"), std::string::npos);
  EXPECT_EQ(c.csp_header().find("sha256"), std::string::npos);
}

TEST(Configuration, CapabilitiesGrantExactlyTheListedOperations) {
  auto c = build_config();
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->allowed.size(), 104u);
  // Facility by facility: how many operations each grants.
  std::map<std::string, size_t> per_facility;
  // Keys have the form "facility|operation", so "sql|load" counts towards "sql". The expected
  // counts below add up to the 104 checked above; moving an operation from one facility to another
  // keeps that total but fails here.
  for (const auto& key : c->allowed) ++per_facility[key.substr(0, key.find('|'))];
  const std::map<std::string, size_t> expected = {
      {"path", 8},      {"event", 4}, {"window", 28}, {"webview", 4}, {"app", 8},     {"image", 5},
      {"resources", 1}, {"menu", 22}, {"tray", 12},   {"dialog", 1},  {"opener", 2}, {"process", 1},
      {"sql", 4},       {"updater", 4},
  };
  EXPECT_EQ(per_facility, expected);
  EXPECT_TRUE(c->allows("window", "internal_toggle_maximize"));
  EXPECT_TRUE(c->allows("webview", "internal_toggle_devtools"));
  // Granting many window operations does not grant the whole facility: these two must stay refused
  // by name.
  EXPECT_FALSE(c->allows("window", "close"));
  EXPECT_FALSE(c->allows("window", "set_title"));
  for (const char* op : {"load", "execute", "select", "close"}) EXPECT_TRUE(c->allows("sql", op));
  for (const char* op : {"check", "download", "install", "download_and_install"}) EXPECT_TRUE(c->allows("updater", op));
  EXPECT_TRUE(c->allows("dialog", "save"));
  EXPECT_TRUE(c->allows("opener", "open_url"));
  EXPECT_TRUE(c->allows("opener", "reveal_item_in_dir"));
  EXPECT_TRUE(c->allows("process", "restart"));
  EXPECT_TRUE(c->allows("event", "listen"));
  EXPECT_TRUE(c->allows("resources", "close"));
  // The application's read-only queries name the shell's version as the shell itself does.
  for (const char* op : {"name", "version", "identifier", "shell_version", "bundle_type", "supports_multiple_windows"}) {
    EXPECT_TRUE(c->allows("app", op)) << op;
  }
  // What the page may not do.
  EXPECT_FALSE(c->allows("process", "exit"));
  EXPECT_FALSE(c->allows("dialog", "open"));
  EXPECT_FALSE(c->allows("dialog", "message"));
  EXPECT_FALSE(c->allows("opener", "open_path"));
  EXPECT_FALSE(c->allows("fs", "read_file"));
  EXPECT_FALSE(c->allows("shell", "execute"));
  // Both operations are granted one by one, but a name that contains the key's separator must not
  // match anything.
  EXPECT_FALSE(c->allows("sql", "load|execute"));
  std::vector<std::string> schemes = c->opener_schemes;
  // Sorted on a copy, so the order in which the configuration lists its schemes does not matter.
  std::sort(schemes.begin(), schemes.end());
  EXPECT_EQ(schemes, (std::vector<std::string>{"http", "https", "mailto", "tel"}));
}

}  // namespace
}  // namespace ardel::shell
