// The updater facility against the update server's stand-in: a newer signed release is
// offered, downloaded once and installed in place of the executable, which then asks the
// restart; everything else (the running version, no update, broken manifests, a package
// changed or cut short, a bad built-in key) answers null or a French text and never leaves
// a package behind.
#include "fake_updates.hpp"
#include "shell/updater/install.hpp"
#include "shell/updater/transfer.hpp"
#include "shell/updater/updater_facility.hpp"
#include "signer.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <future>

namespace ardel::shell::updater {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::Signer;
using testing::TempDir;
using testing::write_file;

// A short script followed by 200,000 bytes of binary filler. Byte i is i * 31 mod 256, so i = 1
// gives 31 and i = 9 gives 279 - 256 = 23. As 31 is odd, the filler runs through all 256 values,
// zero included, and code that treated the package as text would show up in the comparisons.
const std::string kPackage = [] {
  std::string bytes = "#!/bin/sh\necho 'ardel 0.1.8'\n";
  for (int i = 0; i < 200'000; ++i) bytes += static_cast<char>(i * 31 % 256);
  return bytes;
}();
const std::string kOldProgram = "#!/bin/sh\necho 'ardel 0.1.7'\n";

// Runs each task at once, so that a call has answered when it returns.
class InlineRunner final : public TaskRunner {
 public:
  std::expected<void, Refusal> post(Task task) override {
    task();
    return {};
  }
};

// Takes no task, as a runner that could make no thread.
class RefusingRunner final : public TaskRunner {
 public:
  std::expected<void, Refusal> post(Task) override {
    return std::unexpected(Refusal{Refusal::Kind::NoThread, "Resource temporarily unavailable"});
  }
};

// Sorted because a directory iterator gives its entries in no fixed order, and the callers compare
// whole lists.
std::vector<std::string> folder_entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Sets up one scene per test: a server that offers 0.1.8, a folder that holds nothing but the old
// executable, and a facility that believes it runs 0.1.7. The folder's bareness matters, since
// expect_untouched() recognises a leftover file by listing it.
class UpdaterFacilityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fakes::Release release;
    release.package = kPackage;
    release.signature_file = signed_for(kPackage);
    release.notes = "Corrections de l'export.";
    release.pub_date = "2025-03-01T12:00:00Z";
    server_.set_release(release);
    exe_ = dir_.path() / "ardel";
    write_file(exe_, kOldProgram);
    fs::permissions(exe_, fs::perms(0755));
    app_.executable = exe_;
    // The restart is counted, not performed, so the test process lives on and can check how often
    // it was asked.
    app_.request_restart = [this] { ++restarts_; };
    facility_ = make("0.1.7", signer_->public_key());
  }

  // Builds a facility that reads the manifest from the fake server. The true permits plain http on
  // loopback, and the inline runner makes answers arrive before call() returns, which call_on()
  // relies on.
  std::shared_ptr<Facility> make(const std::string& version, const std::string& key) {
    return make_facility(Source{server_.base() + std::string(kManifestPath), key, true}, version,
                         std::make_shared<InlineRunner>());
  }

  FacilityResult call(std::string_view operation, const Json& args = Json::object()) {
    return call_on(*facility_, operation, args);
  }

  FacilityResult call_on(Facility& facility, std::string_view operation, const Json& args) {
    // Preset to an error, so a call that gives no answer fails the caller's checks with a readable
    // text.
    FacilityResult out = std::unexpected(std::string("no answer"));
    int answers = 0;
    facility.call(operation, args, app_, [&](FacilityResult r) {
      out = std::move(r);
      ++answers;
    });
    // An operation must answer exactly once. The callback writes to locals by reference, so it
    // must also have run by now; the runners used with this helper either run the task at once or
    // refuse it.
    EXPECT_EQ(answers, 1) << operation;
    return out;
  }

  // Runs a check and returns the id of the offer, which the other operations take as rid. Without
  // an offer it records a failure and returns 0.
  std::uint64_t offered() {
    auto answer = call("check");
    EXPECT_TRUE(answer && answer->is_object()) << (answer ? answer->dump() : answer.error());
    return answer && answer->is_object() ? answer->at("rid").get<std::uint64_t>() : 0;
  }

  static Json rid(std::uint64_t value) { return Json{{"rid", value}}; }

  // States the three signs that nothing was installed: the old bytes, no other file in the folder,
  // and no restart asked. The listing also catches a temporary file that was left next to the
  // executable.
  void expect_untouched() {
    EXPECT_EQ(read_file(exe_), kOldProgram);
    EXPECT_EQ(folder_entries(dir_.path()), std::vector<std::string>{"ardel"});
    EXPECT_EQ(restarts_, 0);
  }

  // Signed as the release tooling signs: minisign's own trusted comment, which names the
  // package's file and so its version.
  std::string signed_for(const std::string& bytes, const std::string& version = "0.1.8", bool legacy = false) const {
    // The default comment reads "timestamp:1700000000", a tab, then
    // "file:ardel-0.1.8-linux-x86_64". A test that offers another version has to pass it here,
    // because the comment must name the offered one.
    return signer_->sign(bytes, legacy, "timestamp:1700000000\tfile:ardel-" + version + "-linux-x86_64");
  }

  const Signer* signer_ = &testing::test_signer();
  fakes::FakeUpdates server_;
  TempDir dir_;
  fs::path exe_;
  int restarts_ = 0;
  AppHandle app_;
  // Declared last, so the fixture lets go of the facility before the handle, the folder and the
  // server it works with are destroyed.
  std::shared_ptr<Facility> facility_;
};

TEST_F(UpdaterFacilityTest, ANewerVersionIsOfferedAndItsPackageDownloadedOnce) {
  auto answer = call("check");
  ASSERT_TRUE(answer) << answer.error();
  ASSERT_TRUE(answer->is_object());
  const auto id = answer->at("rid").get<std::uint64_t>();
  // Comparing the whole dump also fails on an additional field, which separate checks of the known
  // fields would let through.
  EXPECT_EQ(answer->dump(), Json({{"rid", id},
                                  {"version", "0.1.8"},
                                  {"currentVersion", "0.1.7"},
                                  {"date", "2025-03-01T12:00:00Z"},
                                  {"body", "Corrections de l'export."}})
                                .dump());
  EXPECT_EQ(server_.count("/paquets/"), 0u);  // a check fetches no package

  // Both rounds answer null, yet the server sees one request: the second download finds the
  // package that the first one kept for this id.
  for (int i = 0; i < 2; ++i) {
    auto downloaded = call("download", rid(id));
    ASSERT_TRUE(downloaded) << downloaded.error();
    EXPECT_TRUE(downloaded->is_null());
  }
  EXPECT_EQ(server_.count("/paquets/"), 1u);
  expect_untouched();  // downloading installs nothing
}

TEST_F(UpdaterFacilityTest, TheRunningVersionAnOlderOneOrNoContentMeanNoUpdate) {
  // The offer is 0.1.8, so the first entry is equal and the others are newer. "0.2" has two parts
  // and still ranks above 0.1.8, as 2 is greater than 1 in the second place.
  for (const char* running : {"0.1.8", "0.1.9", "0.2", "1.0.0"}) {
    SCOPED_TRACE(running);
    auto answer = call_on(*make(running, signer_->public_key()), "check", Json::object());
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_TRUE(answer->is_null());
  }
  // Status 204 carries no body, so this answer has to be taken as no update before anything tries
  // to parse a manifest.
  server_.set_manifest_mode({204, std::nullopt});
  auto none = call("check");
  ASSERT_TRUE(none) << none.error();
  EXPECT_TRUE(none->is_null());
  EXPECT_EQ(server_.count("/paquets/"), 0u);
}

TEST_F(UpdaterFacilityTest, ManifestsThatCannotBeReadRejectWithAText) {
  const std::string url = server_.base() + "/telechargements/latest.json";
  const std::string prefix = "vérification des mises à jour impossible : ";
  // A mode is a status without a body, or 0 with a text served in place of the manifest. In the
  // last case the notes alone are 1 << 20 = 1,048,576 letters, exactly 1 MiB, so the JSON around
  // them takes the answer over the limit.
  const std::vector<std::pair<fakes::ManifestMode, std::string>> cases = {
      {{500, std::nullopt}, "HTTP status server error (500 Internal Server Error) for url (" + url + ")"},
      {{404, std::nullopt}, "HTTP status client error (404 Not Found) for url (" + url + ")"},
      {{0, std::string("{\"version\": \"0.1.8\", ")}, "le manifeste n'est pas un objet JSON"},
      {{0, std::string("<html>maintenance</html>")}, "le manifeste n'est pas un objet JSON"},
      {{0, std::string(R"({"version":"0.1.8","platforms":{"windows-x86_64":{"url":"u","signature":"s"}}})")},
       "le manifeste ne propose pas de paquet pour linux-x86_64"},
      {{0, std::string(R"({"version":"0.1.8"})")}, "le manifeste ne donne pas de plateformes"},
      {{0, "{\"version\":\"0.1.8\",\"notes\":\"" + std::string(1 << 20, 'a') + "\",\"platforms\":{}}"},
       "la réponse dépasse 1 Mio"},
  };
  for (const auto& [mode, cause] : cases) {
    SCOPED_TRACE(cause);
    server_.set_manifest_mode(mode);
    auto answer = call("check");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), prefix + cause);
  }
}

TEST_F(UpdaterFacilityTest, APackageThatFailsItsChecksIsNeverKeptNorInstalled) {
  struct Case {
    fakes::PackageFaults faults;
    std::string signature_file;  // empty: the right one
    std::string error;
  };
  const std::string url = server_.base() + "/paquets/ardel-0.1.8-linux-x86_64";
  // One byte is flipped near the end of the package and, in another case, at its very start, so a
  // check that covered just a part would let one of them pass. Signer() makes a signature with a
  // key other than the fixture's, which must give a different text from a damaged package.
  const std::vector<Case> cases = {
      {{.flip_at = kPackage.size() - 10}, "", "mise à jour refusée : la signature ne correspond pas au paquet"},
      {{.flip_at = 0}, "", "mise à jour refusée : la signature ne correspond pas au paquet"},
      {{.short_body = true}, "", "téléchargement de la mise à jour impossible : error decoding response body"},
      {{.status = 404}, "",
       "téléchargement de la mise à jour impossible : HTTP status client error (404 Not Found) for url (" + url + ")"},
      {{}, Signer().sign(kPackage), "mise à jour refusée : la signature vient d'une autre clé que celle de l'application"},
      {{}, "untrusted comment: x\nnot a signature\n", "mise à jour refusée : la signature n'est pas une signature minisign"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    fakes::Release release;
    release.package = kPackage;
    // An empty signature_file in a case means that the package is signed properly and the fault
    // lies in the transfer.
    release.signature_file = c.signature_file.empty() ? signed_for(kPackage) : c.signature_file;
    server_.set_release(release);
    server_.set_package_faults(c.faults);
    // A new check in each round gives an id of its own, so a result of the previous case cannot
    // answer for this one.
    const auto id = offered();
    // Both operations must give the same text. The second would succeed or answer differently if
    // the first had kept the refused package.
    for (const char* operation : {"download", "download_and_install"}) {
      auto answer = call(operation, rid(id));
      ASSERT_FALSE(answer) << operation;
      EXPECT_EQ(answer.error(), c.error) << operation;
    }
    auto install = call("install", rid(id));
    ASSERT_FALSE(install);
    // Installing does not fetch by itself: without a verified package under this id it is refused
    // with its own text, whatever made the download fail.
    EXPECT_EQ(install.error(), "installation de la mise à jour impossible : le paquet n'a pas été téléchargé et vérifié");
    expect_untouched();
  }

  // Once the server serves the signed bytes again, the same offer downloads.
  server_.set_release({.version = "0.1.8", .package = kPackage, .signature_file = signed_for(kPackage)});
  server_.set_package_faults({});
  const auto id = offered();
  auto answer = call("download", rid(id));
  EXPECT_TRUE(answer) << answer.error();
}

TEST_F(UpdaterFacilityTest, TheSignatureMustNameTheOfferedVersion) {
  // A package signed for one version and offered as another (an older one offered again as
  // new) is refused before anything is fetched; the version must be a token of its own in
  // the trusted comment.
  struct Case {
    std::string offered;
    std::string comment;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"9.9.9", "ardel 0.1.5", false},
      {"0.1.8", "ardel 0.1.5", false},
      {"0.1.8", "timestamp:1700000000\tfile:ardel-0.1.80-linux-x86_64", false},
      {"0.1.8", "ardel 10.1.8", false},
      {"0.1.8", "ardel 0.1.8.1", false},
      {"0.1.8", "ardel v0.1.8", false},
      {"0.1.8", "timestamp:1700000000\tfile:ardel", false},
      {"0.1.8", "timestamp:1700000000\tfile:ardel-0.1.8-linux-x86_64", true},
      {"0.1.8", "ardel 0.1.8", true},
      {"0.1.8", "0.1.8", true},
      {"0.1.8", "paquets/ardel_0.1.8/linux", true},
      {"9.9.9", "ardel 9.9.9 (urgent)", true},
      {"9.9.9", "ardel 9.9.9\tcorrectif", true},
  };
  // The rule must hold for both signature forms that the signer can produce, so the whole table
  // runs twice.
  for (bool legacy : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.comment + " offered as " + c.offered + (legacy ? " (legacy)" : ""));
      fakes::Release release;
      release.version = c.offered;
      release.package = kPackage;
      release.signature_file = signer_->sign(kPackage, legacy, c.comment);
      server_.set_release(release);
      // The server's counter runs on through the rounds, so a refused package is judged by the
      // difference, not by zero.
      const auto before = server_.count("/paquets/");
      auto facility = make("0.1.7", signer_->public_key());
      auto offer = call_on(*facility, "check", Json::object());
      // The check still makes an offer when the comment names another version; the refusal comes
      // with the download.
      ASSERT_TRUE(offer && offer->is_object()) << (offer ? offer->dump() : offer.error());
      auto answer = call_on(*facility, "download_and_install", rid(offer->at("rid").get<std::uint64_t>()));
      if (c.accepted) {
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(read_file(exe_), kPackage);
        // An accepted package has replaced the executable and asked a restart. Undoing both lets
        // expect_untouched() serve either branch and gives the next round a fresh start; its
        // folder listing still applies to the real install.
        write_file(exe_, kOldProgram);
        restarts_ = 0;
      } else {
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), "mise à jour refusée : la signature ne porte pas la version proposée (" + c.offered + ")");
        EXPECT_EQ(server_.count("/paquets/"), before);  // refused before a byte was fetched
      }
      expect_untouched();
    }
  }
}

TEST_F(UpdaterFacilityTest, ARedirectIsFollowedUnderTheSameRule) {
  server_.set_package_faults({.redirect = true});
  auto answer = call("download", rid(offered()));
  ASSERT_TRUE(answer) << answer.error();
  // One request on each path: the package's own address answered with the redirect, and the bytes
  // came from the second address.
  EXPECT_EQ(server_.count("/paquets/"), 1u);
  EXPECT_EQ(server_.count("/miroir/"), 1u);
}

TEST_F(UpdaterFacilityTest, InstallReplacesTheExecutableInOneStepAndAsksTheRestart) {
  const auto id = offered();
  ASSERT_TRUE(call("download", rid(id)));
  struct stat before {};
  ASSERT_EQ(::stat(exe_.c_str(), &before), 0);
  // A program that runs the old file keeps it whole: the new file takes its name, nothing
  // is written into the old one.
  int old = ::open(exe_.c_str(), O_RDONLY | O_CLOEXEC);
  // This descriptor stays tied to the old file's inode, as a running program would be, even after
  // another file has taken the name.
  ASSERT_GE(old, 0);

  auto answer = call("install", rid(id));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_TRUE(answer->is_null());
  EXPECT_EQ(restarts_, 1);
  EXPECT_EQ(read_file(exe_), kPackage);
  struct stat after {};
  ASSERT_EQ(::stat(exe_.c_str(), &after), 0);
  // A different inode number shows that a new file was put under the name; writing into the old
  // file would have kept the number.
  EXPECT_NE(after.st_ino, before.st_ino);
  // The mask 07777 drops the file type bits and keeps the permission bits. The new file must carry
  // the old one's 0755, or the program could not be started again.
  EXPECT_EQ(after.st_mode & 07777, 0755u);
  EXPECT_EQ(folder_entries(dir_.path()), std::vector<std::string>{"ardel"});
  // One byte longer than the old program, so a file that had grown would make pread return more
  // than the expected size.
  std::string kept(kOldProgram.size() + 1, '\0');
  EXPECT_EQ(::pread(old, kept.data(), kept.size(), 0), static_cast<ssize_t>(kOldProgram.size()));
  ::close(old);
  EXPECT_EQ(kept.substr(0, kOldProgram.size()), kOldProgram);
}

TEST_F(UpdaterFacilityTest, DownloadAndInstallDoesBothInOneCall) {
  // Just a check comes before this call, so the package has to be fetched within it, and the count
  // of one shows that it was fetched once.
  auto answer = call("download_and_install", rid(offered()));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(read_file(exe_), kPackage);
  EXPECT_EQ(restarts_, 1);
  EXPECT_EQ(server_.count("/paquets/"), 1u);
}

TEST_F(UpdaterFacilityTest, AMalformedBuiltInKeyMakesEveryCheckReject) {
  // The last key is the valid one without its first four characters, so a key that merely looks
  // plausible is refused as well.
  for (const std::string& key : {std::string("not a key"), std::string(""), signer_->public_key().substr(4)}) {
    auto answer = call_on(*make("0.1.7", key), "check", Json::object());
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(),
              "vérification des mises à jour impossible : clé publique de l'application invalide "
              "(la clé publique n'est pas une clé minisign)");
  }
  // The count for "/" covers requests to every path: the key is checked before the manifest is
  // asked for.
  EXPECT_EQ(server_.count("/"), 0u);
}

TEST_F(UpdaterFacilityTest, ClosingForgetsTheUpdateAndItsPackage) {
  const auto id = offered();
  ASSERT_TRUE(call("download", rid(id)));
  EXPECT_TRUE(facility_->close_resource(id));
  // The second close returns false because the id is already forgotten, which tells the caller
  // that there was nothing to close.
  EXPECT_FALSE(facility_->close_resource(id));
  auto install = call("install", rid(id));
  ASSERT_FALSE(install);
  // After closing, install answers as if nothing had been downloaded, while download says that the
  // offer is gone. The package and the offer are therefore both dropped with the id.
  EXPECT_EQ(install.error(), "installation de la mise à jour impossible : le paquet n'a pas été téléchargé et vérifié");
  auto download = call("download", rid(id));
  ASSERT_FALSE(download);
  EXPECT_EQ(download.error(), "téléchargement de la mise à jour impossible : cette mise à jour n'est plus proposée");
  expect_untouched();
  // A new check offers it again under another id.
  EXPECT_NE(offered(), id);
}

TEST_F(UpdaterFacilityTest, BadArgumentsAndUnknownOperationsAreRefused) {
  // The three ways an id can be wrong have texts of their own: the key is missing, the value is a
  // string although it reads as a number, or the number is negative and does not fit a u32.
  const std::vector<std::pair<Json, std::string>> cases = {
      {Json::object(), "invalid args `rid` for command `download`: command download missing required key rid"},
      {Json{{"rid", "1"}}, "invalid args `rid` for command `download`: invalid type: string \"1\", expected u32"},
      {Json{{"rid", -1}}, "invalid args `rid` for command `download`: invalid value: integer `-1`, expected u32"},
  };
  for (const auto& [args, error] : cases) {
    auto answer = call("download", args);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), error);
  }
  auto unknown = call("uninstall");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "updater: unknown operation uninstall");
  // Bad arguments and unknown names are refused before the network is used.
  EXPECT_EQ(server_.count("/"), 0u);
}

TEST_F(UpdaterFacilityTest, AnswersComeFromAWorkerThread) {
  // No runner is passed here, so the facility uses its default one, and the answer arrives after
  // call() may already have returned.
  auto facility = make_facility(Source{server_.base() + std::string(kManifestPath), signer_->public_key(), true},
                                "0.1.7");
  // Carries the answer together with the id of the thread that delivered it, so both can be
  // examined on the test's own thread.
  std::promise<std::pair<FacilityResult, std::thread::id>> answered;
  facility->call("check", Json::object(), app_, [&](FacilityResult r) {
    answered.set_value({std::move(r), std::this_thread::get_id()});
  });
  auto future = answered.get_future();
  // The bounded wait turns a missing answer into a failure after 30 seconds; get() alone would
  // block for good.
  ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  auto [answer, thread] = future.get();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->at("version"), "0.1.8");
  EXPECT_NE(thread, std::this_thread::get_id());
}

TEST_F(UpdaterFacilityTest, ACallNoWorkerTakesIsAnsweredAtOnceAndNeverRunsOnTheCallersThread) {
  // A stopped pool and a runner without a thread both refuse the task, but for different reasons,
  // and the user must read which one it was.
  auto stopped = std::make_shared<WorkerPool>();
  stopped->stop();
  const std::vector<std::pair<std::shared_ptr<TaskRunner>, std::string>> cases = {
      {std::make_shared<RefusingRunner>(),
       "mise à jour : aucun fil d'exécution disponible (Resource temporarily unavailable)"},
      {stopped, "mise à jour : l'application se ferme"},
  };
  for (const auto& [runner, error] : cases) {
    auto facility = make_facility(Source{server_.base() + std::string(kManifestPath), signer_->public_key(), true},
                                  "0.1.7", runner);
    for (const char* operation : {"check", "download_and_install"}) {
      // No offer has the id 1 here. The runner's refusal is still the answer, so it comes before
      // the id is looked up.
      auto answer = call_on(*facility, operation, rid(1));
      ASSERT_FALSE(answer) << operation;
      EXPECT_EQ(answer.error(), error) << operation;
    }
  }
  // No request reached the server, so the work was not done on the caller's thread as a fallback.
  EXPECT_EQ(server_.count("/"), 0u);
  expect_untouched();
}

TEST(UpdateSourceTest, OnlyHttpsAndInTheTestBuildLoopbackHttpAreReached) {
  const std::vector<std::tuple<const char*, bool, bool>> cases = {
      // url, allowed by the release rule, allowed with loopback http
      {"https://ardel.corvane.digital/telechargements/latest.json", true, true},
      {"HTTPS://ardel.corvane.digital/a", true, true},
      {"http://ardel.corvane.digital/telechargements/latest.json", false, false},
      {"http://127.0.0.1:8080/telechargements/latest.json", false, true},
      {"http://localhost/a", false, true},
      {"http://[::1]:9/a", false, true},
      {"http://127.0.0.1.example.org/a", false, false},
      {"ftp://127.0.0.1/a", false, false},
      {"file:///usr/bin/ardel", false, false},
      {"https://", false, false},
      {"not a url", false, false},
  };
  for (const auto& [url, release, loopback] : cases) {
    EXPECT_EQ(address_allowed(url, false), release) << url;
    EXPECT_EQ(address_allowed(url, true), loopback) << url;
  }
}

TEST(UpdateSourceTest, TheTestVariableNamesTheStandInAndTheKeyOnlyWithTestHooks) {
  UpdaterConfig settings;
  settings.endpoints = {"https://ardel.corvane.digital/telechargements/latest.json"};
  settings.pubkey = "QlVJTFQtSU4=";

  auto both = resolve_source(settings, "http://127.0.0.1:4321/ VEVTVA==", true);
  EXPECT_EQ(both.endpoint, "http://127.0.0.1:4321/telechargements/latest.json");
  EXPECT_EQ(both.pubkey, "VEVTVA==");
  EXPECT_TRUE(both.loopback_http);
  // Without a second word the key from the settings stays in force, while the address is still
  // replaced.
  auto base_only = resolve_source(settings, "http://127.0.0.1:4321", true);
  EXPECT_EQ(base_only.endpoint, "http://127.0.0.1:4321/telechargements/latest.json");
  EXPECT_EQ(base_only.pubkey, "QlVJTFQtSU4=");
  // Hooks switched off, a variable that is not set and an empty one must all leave the configured
  // source as it is, with loopback http refused.
  for (const auto& source : {resolve_source(settings, "http://127.0.0.1:4321/ VEVTVA==", false),
                             resolve_source(settings, nullptr, true), resolve_source(settings, "", true)}) {
    EXPECT_EQ(source.endpoint, settings.endpoints[0]);
    EXPECT_EQ(source.pubkey, settings.pubkey);
    EXPECT_FALSE(source.loopback_http);
  }

  // This test build reads the variable.
  ::setenv("ARDEL_TEST_UPDATES", "http://127.0.0.1:4321 VEVTVA==", 1);
  // The variable belongs to the whole process, so it is set around this one call and removed
  // before the results are checked.
  auto built = build_source(settings);
  ::unsetenv("ARDEL_TEST_UPDATES");
  EXPECT_EQ(built.endpoint, "http://127.0.0.1:4321/telechargements/latest.json");
  EXPECT_EQ(built.pubkey, "VEVTVA==");
}

// Runs fn in a child process as an unprivileged user when the tests run as root (root writes
// into any folder); answers fn's result as the child's exit status.
int as_unprivileged_user(const std::function<int()>& fn) {
  pid_t pid = ::fork();
  if (pid == 0) {
    // The group is changed first, because after setuid the process would no longer have the right
    // to do it. Status 99 marks a failed change, so it is not mistaken for a result of fn.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(99);
    ::_exit(fn());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Gives -1 when the child was ended by a signal. An exit status holds 8 bits, so fn has to
  // return a value from 0 to 255.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(InstallTest, AReadOnlyFolderRejectsTheInstallAndKeepsTheExecutable) {
  TempDir dir;
  const fs::path exe = dir.path() / "ardel";
  write_file(exe, kOldProgram);
  fs::permissions(exe, fs::perms(0755));
  // The install must create a new file in this folder, and without the write bit that fails even
  // though the executable itself is writable by its owner.
  fs::permissions(dir.path(), fs::perms(0555));
  if (::geteuid() == 0) {
    // Under root the child runs as user 65534; owning the folder puts it in the same position as
    // an ordinary user whose own folder is read-only.
    ASSERT_EQ(::chown(dir.path().c_str(), 65534, 65534), 0);
  }
  const int rejected = as_unprivileged_user([&] {
    auto placed = replace_executable(exe, kPackage);
    // Expectations made in the child would not reach the parent, so the outcome travels as a
    // number: 0 for the expected refusal, 1 for an install that went through, 2 for another error
    // text.
    if (placed) return 1;
    return placed.error().starts_with("création d'un fichier dans " + dir.path().string() + " : ") ? 0 : 2;
  });
  // Write permission comes back before the checks, since TempDir could not delete the folder's
  // contents without it.
  fs::permissions(dir.path(), fs::perms(0755));
  EXPECT_EQ(rejected, 0);
  EXPECT_EQ(read_file(exe), kOldProgram);
  EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"ardel"});
}

}  // namespace
}  // namespace ardel::shell::updater
