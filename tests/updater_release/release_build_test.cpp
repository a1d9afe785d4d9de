// The updater as the release build has it (compiled without the test hooks): it ignores
// ARDEL_TEST_UPDATES and reaches the update server over https only, so a loopback stand-in
// and a test key can never be slipped under it.
#include "fake_updates.hpp"
#include "shell/facilities.hpp"
#include "shell/updater/minisign.hpp"
#include "shell/updater/transfer.hpp"
#include "shell/updater/updater_facility.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>

namespace ardel::shell::updater {
namespace {

// The public key the application carries.
std::string built_in_key() {
  std::ifstream in(std::string(ARDEL_SOURCE_DIR) + "/config/updater.json");
  return nlohmann::json::parse(in).at("pubkey").get<std::string>();
}

TEST(ReleaseBuildTest, IgnoresTheTestVariableAndSpeaksHttpsOnly) {
  fakes::FakeUpdates server;
  UpdaterConfig settings;
  settings.endpoints = {"https://ardel.corvane.digital/telechargements/latest.json"};
  settings.pubkey = built_in_key();
  settings.current_version = "0.1.7";

  ASSERT_TRUE(parse_public_key(settings.pubkey));
  ::setenv("ARDEL_TEST_UPDATES", (server.base() + " VEVTVA==").c_str(), 1);
  Source source = build_source(settings);
  EXPECT_EQ(source.endpoint, settings.endpoints[0]);
  EXPECT_EQ(source.pubkey, settings.pubkey);
  EXPECT_FALSE(source.loopback_http);

  // Even a build whose own endpoint were plain http to loopback would not send the request.
  settings.endpoints = {server.base() + "/telechargements/latest.json"};
  auto facility = make_updater_facility(settings);
  ::unsetenv("ARDEL_TEST_UPDATES");
  std::expected<Json, std::string> answer = std::unexpected(std::string("no answer"));
  std::mutex mutex;
  std::condition_variable answered;
  bool done = false;
  facility->call("check", Json::object(), AppHandle{}, [&](std::expected<Json, std::string> r) {
    std::lock_guard lock(mutex);
    answer = std::move(r);
    done = true;
    answered.notify_all();
  });
  std::unique_lock lock(mutex);
  ASSERT_TRUE(answered.wait_for(lock, std::chrono::seconds(30), [&] { return done; }));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "vérification des mises à jour impossible : adresse refusée (" + settings.endpoints[0] +
                                ") : les mises à jour ne passent que par https");
  EXPECT_EQ(server.count("/"), 0u);
}

}  // namespace
}  // namespace ardel::shell::updater
