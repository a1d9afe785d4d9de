// The command channel: one ordered queue for answers and events, the routing of page
// messages, the capability check, and messages that are not what they should be.
#include "shell/facilities.hpp"
#include "shell/ipc.hpp"
#include "shell/outbox.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

namespace ardel::shell {
namespace {

// Takes everything queued so far and parses it as one JSON array; a later call sees only what was
// posted in between. take_batch gives empty text when nothing is queued, which becomes an empty
// array here so callers can check size() either way. Text that does not parse is recorded as a
// failure and also yields an empty array.
Json drain(Outbox& box) {
  std::string text = box.take_batch();
  if (text.empty()) return Json::array();
  auto parsed = parse_json(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed.value_or(Json::array());
}

// Events and answers share one queue, so a page that gets the answer to its request has already
// been given the events emitted before it.
TEST(Outbox, AnswersNeverOvertakeEarlierEvents) {
  int wakes = 0;
  Outbox box([&] { ++wakes; });
  box.emit("engine://token", Json{{"id", "a"}, {"delta", "Il "}});
  box.emit("engine://done", Json{{"id", "a"}, {"error", nullptr}});
  // An answer carries either a value, sent with "ok" true, or an unexpected error text, sent with
  // "ok" false and the text under "error".
  box.answer(7, Json(nullptr));
  box.answer(8, std::unexpected(std::string("le moteur ne répond pas : x")));
  EXPECT_EQ(wakes, 1);  // one wake for the batch
  Json batch = drain(box);
  ASSERT_EQ(batch.size(), 4u);
  EXPECT_EQ(batch[0]["event"], "engine://token");
  EXPECT_EQ(batch[1]["event"], "engine://done");
  EXPECT_EQ(batch[2]["kind"], "answer");
  EXPECT_EQ(batch[2]["id"], 7);
  EXPECT_EQ(batch[2]["ok"], true);
  EXPECT_EQ(batch[3]["ok"], false);
  EXPECT_EQ(batch[3]["error"], "le moteur ne répond pas : x");
  box.emit("engine://status", Json{{"status", "off"}});
  EXPECT_EQ(wakes, 2);  // a new batch wakes the loop again
}

// Only the order within one thread is checked, since how the four threads interleave is up to the
// scheduler.
TEST(Outbox, KeepsPerThreadOrderUnderConcurrentPosting) {
  Outbox box([] {});
  constexpr int kThreads = 4;
  constexpr int kEach = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&box, t] {
      // t is captured by value because the loop changes it while earlier threads are still
      // running.
      for (int i = 0; i < kEach; ++i) box.emit("e", Json{{"t", t}, {"i", i}});
    });
  }
  for (auto& th : threads) th.join();
  Json batch = drain(box);
  ASSERT_EQ(batch.size(), static_cast<size_t>(kThreads * kEach));
  // Starting at -1 makes 0 the only first number accepted from a thread. After that each number
  // must be exactly one more than the last, so a lost, doubled or swapped event fails here.
  std::vector<int> last(kThreads, -1);
  for (const auto& m : batch) {
    int t = m["payload"]["t"];
    int i = m["payload"]["i"];
    EXPECT_EQ(i, last[t] + 1);
    last[t] = i;
  }
}

// stop_events works in both directions: the status event queued before it is removed and the
// download event emitted after it is refused, while the answers on either side of it stay, in
// order.
TEST(Outbox, NoEventReachesThePageOnceTheCloseBegins) {
  Outbox box([] {});
  box.emit("engine://status", Json{{"status", "off"}});
  box.answer(1, Json(1));
  box.stop_events();
  box.emit("engine://download", Json::object());
  box.answer(2, Json(2));  // the page's last saves still get their answers
  Json batch = drain(box);
  ASSERT_EQ(batch.size(), 2u);
  EXPECT_EQ(batch[0]["id"], 1);
  EXPECT_EQ(batch[1]["id"], 2);
  // Answer 3 is queued before close and answer 4 is posted after it. Neither comes out, so close
  // also discards what was waiting, unlike stop_events, which spares answers.
  box.answer(3, Json(3));
  box.close();
  box.answer(4, Json(4));
  EXPECT_TRUE(box.take_batch().empty());
}

TEST(Outbox, AnEventEmittedWhileTheCloseBeginsIsNeverDeliveredAfterIt) {
  // A worker emits without pause while the main thread begins the close: whatever the
  // interleaving, nothing that is still queued once stop_events returns may be an event.
  for (int round = 0; round < 300; ++round) {
    // Each round gets its own box and its own worker, so the close is raced afresh 300 times.
    Outbox box([] {});
    std::atomic<bool> go{true};
    std::atomic<int> sent{0};
    std::thread worker([&] {
      while (go.load()) {
        box.emit("engine://token", Json{{"id", "a"}, {"delta", std::string(64, 'x')}});
        // Counted after emit returns, so once the main thread reads 3, at least three events have
        // really been posted and the worker is in full flow.
        sent.fetch_add(1);
      }
    });
    while (sent.load() < 3) std::this_thread::yield();
    // The order matters: go is cleared only after stop_events returns, so the worker may be
    // emitting before, during and after the call. Joining before the drain ensures that an event
    // which slipped through is already in the queue to be seen.
    box.stop_events();
    go.store(false);
    worker.join();
    Json batch = drain(box);
    // ASSERT leaves the test at the first bad round; the worker is already joined by then, so no
    // running thread is destroyed.
    ASSERT_TRUE(batch.empty()) << "round " << round << ": " << batch.size() << " event(s) after the close began";
  }
}

TEST(Outbox, InvalidUtf8InAPayloadIsReplacedNotThrown) {
  Outbox box([] {});
  // 0xC3 opens a two-byte UTF-8 sequence that the string ends without completing, as when a token
  // is cut in the middle of an "é". It comes out as U+FFFD, the bytes EF BF BD, and the rest of
  // the text is kept.
  box.emit("engine://token", Json{{"delta", std::string("caf\xC3", 4)}});
  Json batch = drain(box);
  ASSERT_EQ(batch.size(), 1u);
  EXPECT_EQ(batch[0]["payload"]["delta"], "caf\xEF\xBF\xBD");
}

// Echoes what it was called with, so a test can tell from the page's side which instance ran (tag)
// and what operation and arguments the router handed over. It answers inside call, which lets a
// test read the queue as soon as handle returns.
class RecordingFacility final : public Facility {
 public:
  explicit RecordingFacility(std::string name, std::string tag = {}) : name_(std::move(name)), tag_(std::move(tag)) {}
  std::string_view name() const override { return name_; }
  void call(std::string_view operation, Json args, const AppHandle&, FacilityRespond respond) override {
    respond(Json{{"tag", tag_}, {"op", std::string(operation)}, {"args", args}});
  }

 private:
  std::string name_;
  std::string tag_;
};

// The members are initialised in the order they are declared, and the router is built from config
// and box, so it has to stay below them.
struct RouterFixture : ::testing::Test {
  AppConfig config = [] {
    AppConfig c;
    c.window.label = "main";
    c.allowed = {"sql|load", "process|restart", "event|listen", "event|unlisten", "event|emit", "window|title"};
    return c;
  }();
  // The wake does nothing because there is no window loop here: the tests drain the box
  // themselves.
  std::shared_ptr<Outbox> box = std::make_shared<Outbox>([] {});
  std::vector<std::pair<std::string, Json>> commands;
  // The handler's result tells the router whether the name is known. On false nothing has been
  // answered, and the router sends the "not found" error itself; on true the handler has taken
  // charge of the answer.
  IpcRouter router{config, box, AppHandle{}, [this](std::string name, Json args, CommandRespond respond) {
                     if (name != "engine_status") return false;
                     commands.emplace_back(name, args);
                     respond(Json{{"status", "off"}});
                     return true;
                   }};

  // For messages that must produce exactly one item. With none, the failure is recorded and a null
  // value returned, so batch[0] is not read from an empty array.
  Json one() {
    Json batch = drain(*box);
    EXPECT_EQ(batch.size(), 1u) << batch.dump();
    return batch.empty() ? Json() : batch[0];
  }
};

// Names are compared with their case: engine_Status, one capital away from a known command, is
// unknown.
TEST_F(RouterFixture, RoutesCommandsAndRejectsUnknownNamesWithTheShellText) {
  router.handle(R"({"id":1,"cmd":"engine_status","args":{"extra":true}})");
  Json a = one();
  EXPECT_EQ(a["id"], 1);
  EXPECT_EQ(a["value"], (Json{{"status", "off"}}));
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].second, (Json{{"extra", true}}));

  router.handle(R"({"id":2,"cmd":"engine_Status","args":{}})");
  a = one();
  EXPECT_EQ(a["ok"], false);
  EXPECT_EQ(a["error"], "Command engine_Status not found");

  router.handle(R"({"id":3,"cmd":"engine_status"})");  // no args at all
  EXPECT_EQ(one()["ok"], true);
  // Missing arguments reach the command as an empty object, not as null, so a command can look up
  // its fields without a check first.
  EXPECT_EQ(commands.back().second, Json::object());
}

// The facilities here accept any operation, so an answer with "ok" false shows the router refused
// before calling them.
TEST_F(RouterFixture, EnforcesTheCapabilityListBeforeAnyFacility) {
  router.add_facility(std::make_shared<RecordingFacility>("sql"));
  router.add_facility(std::make_shared<RecordingFacility>("process"));
  router.handle(R"({"id":4,"cmd":"plugin:sql|load","args":{"db":"sqlite:ardel.db"}})");
  Json a = one();
  EXPECT_EQ(a["ok"], true);
  // The facility sees only what follows the bar: "plugin:sql|load" arrives as "load".
  EXPECT_EQ(a["value"]["op"], "load");
  EXPECT_EQ(a["value"]["args"]["db"], "sqlite:ardel.db");

  // Four ways to be refused: two operations missing from the list though their facility is
  // registered, a facility neither listed nor registered, and a name with no operation at all. The
  // error must quote the full command name.
  for (const char* refused : {"plugin:process|exit", "plugin:sql|drop", "plugin:fs|read_file", "plugin:sql"}) {
    Json msg = {{"id", 5}, {"cmd", refused}, {"args", Json::object()}};
    router.handle(msg.dump());
    a = one();
    EXPECT_EQ(a["ok"], false) << refused;
    ASSERT_TRUE(a["error"].is_string()) << refused;
    EXPECT_NE(a["error"].get<std::string>().find(refused), std::string::npos);
  }
  // Allowed but not provided by this shell: a clear refusal, not silence.
  router.handle(R"({"id":6,"cmd":"plugin:window|title","args":{}})");
  EXPECT_EQ(one()["ok"], false);
}

TEST_F(RouterFixture, AFacilityRegisteredUnderAUsedNameReplacesTheEarlierOne) {
  router.add_facility(std::make_shared<RecordingFacility>("sql", "first"));
  router.add_facility(std::make_shared<RecordingFacility>("process", "p"));
  router.add_facility(std::make_shared<RecordingFacility>("sql", "second"));
  // Three registrations leave two entries: the second "sql" takes over the first one's slot
  // instead of being appended.
  ASSERT_EQ(router.facilities().size(), 2u);
  EXPECT_EQ(router.facilities()[0]->name(), "sql");  // keeps its place
  router.handle(R"({"id":1,"cmd":"plugin:sql|load","args":{}})");
  EXPECT_EQ(one()["value"]["tag"], "second");
}

TEST_F(RouterFixture, EventListenersGetDistinctIdsAndEmitReachesThePage) {
  router.handle(R"({"id":1,"cmd":"plugin:event|listen","args":{"event":"engine://status"}})");
  router.handle(R"({"id":2,"cmd":"plugin:event|listen","args":{"event":"engine://token"}})");
  Json batch = drain(*box);
  ASSERT_EQ(batch.size(), 2u);
  // Two listeners must be told apart later, so only the difference between their ids is checked,
  // not their values.
  EXPECT_NE(batch[0]["value"], batch[1]["value"]);
  router.handle(R"({"id":3,"cmd":"plugin:event|emit","args":{"event":"mine","payload":{"n":1}}})");
  batch = drain(*box);
  ASSERT_EQ(batch.size(), 2u);
  // The emitted event is queued while the command is being handled, hence ahead of the answer to
  // the emit itself.
  EXPECT_EQ(batch[0]["event"], "mine");
  EXPECT_EQ(batch[1]["id"], 3);
}

TEST_F(RouterFixture, MalformedMessagesAreAnsweredOrDroppedNeverFatal) {
  // Broken JSON whose id can still be read: answered with an error text.
  router.handle(R"({"id":9,"cmd":"engine_status","args":{)");
  Json a = one();
  EXPECT_EQ(a["id"], 9);
  EXPECT_EQ(a["ok"], false);
  EXPECT_TRUE(a["error"].is_string());
  // The page's ids start anywhere below 2^40: a large one is read back just as well.
  router.handle(R"({"id":1099511627776,"cmd":"engine_status","args":[)");
  a = one();
  // 1099511627776 is 2^40, whose low 32 bits are all zero: an id narrowed to 32 bits would come
  // back as 0.
  EXPECT_EQ(a["id"], 1099511627776u);
  EXPECT_EQ(a["ok"], false);
  // Invalid UTF-8 inside the message.
  router.handle(std::string("{\"id\":10,\"cmd\":\"engine_status\",\"args\":{\"x\":\"\xFF\xFE\"}}"));
  a = one();
  EXPECT_EQ(a["id"], 10);
  EXPECT_EQ(a["ok"], false);
  // A missing or non-text command name.
  router.handle(R"({"id":11,"args":{}})");
  EXPECT_EQ(one()["ok"], false);
  router.handle(R"({"id":12,"cmd":42})");
  EXPECT_EQ(one()["ok"], false);
  // Nothing to answer to: dropped.
  for (const char* junk : {"", "null", "[1,2]", "{\"cmd\":\"engine_status\"}", "{\"id\":-1,\"cmd\":\"x\"}",
                           "\xC3", "{\"id\":\"1\",\"cmd\":\"x\"}"}) {
    // A negative id or an id given as text does not count as an id. The message without any id
    // names a known command, yet it is not run either, as the check on commands at the end
    // confirms.
    router.handle(junk);
    EXPECT_TRUE(box->take_batch().empty()) << junk;
  }
  EXPECT_TRUE(commands.empty());
}

TEST_F(RouterFixture, DeepOrOversizedMessagesAreRefusedUnderTheirIdAndLoneSurrogatesRead) {
  // The arguments a message carries, nested `levels` deep, as the page's JSON.stringify writes them.
  auto deep = [](std::size_t levels, bool objects) {
    // Built from the inside out: two levels give [[0]], or {"k":{"k":0}} with objects.
    std::string v = "0";
    for (std::size_t i = 0; i < levels; ++i) v = objects ? "{\"k\":" + v + "}" : "[" + v + "]";
    return v;
  };
  const std::string too_deep = "message illisible : imbrication trop profonde (plus de 256 niveaux)";
  struct Case {
    const char* name;
    std::string message;
    // Passed to read_message per case, so the byte limit can be tried on a message of 53 bytes
    // instead of one of the real size.
    std::size_t max_bytes;
    std::optional<std::string> refusal;  // none: the command receives it
  };
  const std::string big_export = [] {
    // A plain-text export of the fixture novel's size (750 kB) as write_export receives it.
    std::string data = "[";
    // 750,000 values of "101" with their commas and brackets make 3,000,001 bytes of JSON, four
    // times the exported data. Such a message must pass both the size and the depth limits.
    for (int i = 0; i < 750'000; ++i) data += i == 0 ? "101" : ",101";
    return data + "]";
  }();
  // Depth counts from the message object: 254 levels plus 2 make 256 and pass, 255 make 257 and
  // are refused. No facility is registered in this test, so the plugin cases getting the depth
  // text, not a missing facility's, shows that they are refused before routing. The size limit is
  // inclusive: 53 bytes pass under 53 and fail under 52.
  const std::vector<Case> cases = {
      // The message object itself is level 1, args level 2: 254 more levels fit.
      {"arguments at the limit", R"({"id":1,"cmd":"engine_status","args":{"x":)" + deep(254, false) + "}}", kMaxMessageBytes, {}},
      {"lists beyond the limit", R"({"id":2,"cmd":"engine_status","args":{"x":)" + deep(255, false) + "}}", kMaxMessageBytes, too_deep},
      {"12,000 lists", R"({"id":3,"cmd":"engine_status","args":{"x":)" + deep(12'000, false) + "}}", kMaxMessageBytes, too_deep},
      {"12,000 objects", R"({"id":4,"cmd":"engine_status","args":{"x":)" + deep(12'000, true) + "}}", kMaxMessageBytes, too_deep},
      {"deep SQL values", R"({"id":5,"cmd":"plugin:sql|load","args":{"values":)" + deep(12'000, false) + "}}", kMaxMessageBytes, too_deep},
      {"a deep event payload", R"({"id":6,"cmd":"plugin:event|emit","args":{"event":"e","payload":)" + deep(12'000, true) + "}}", kMaxMessageBytes, too_deep},
      {"an export of a whole novel", R"({"id":7,"cmd":"engine_status","args":{"data":)" + big_export + "}}", kMaxMessageBytes, {}},
      {"one byte over the limit", R"({"id":8,"cmd":"engine_status","args":{"data":"xxxx"}})", 52,
       "message refusé : trop volumineux (53 octets ; au plus 52)"},
      {"at the limit", R"({"id":9,"cmd":"engine_status","args":{"data":"xxxx"}})", 53, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    commands.clear();
    router.route(read_message(c.message, c.max_bytes));
    Json a = one();
    // The id must be found in the raw text even when the message is too deep or too large to be
    // read, otherwise the page would wait for an answer that cannot be addressed. The assertion
    // also guards the dereference below.
    ASSERT_TRUE(salvage_id(c.message).has_value());
    EXPECT_EQ(a["id"], *salvage_id(c.message));
    if (c.refusal) {
      EXPECT_EQ(a["ok"], false);
      EXPECT_EQ(a["error"], *c.refusal);
      EXPECT_TRUE(commands.empty());
    } else {
      EXPECT_EQ(a["ok"], true) << a.dump().substr(0, 300);
    }
  }
  // The real limit, without reading what is above it.
  std::string huge = R"({"id":10,"cmd":"engine_status","args":{"data":")";
  // The filler alone is as long as the limit, so the text around it puts the message over,
  // whatever the constant's value.
  huge.append(kMaxMessageBytes, 'x');
  huge += "\"}}";
  router.handle(huge);
  Json a = one();
  EXPECT_EQ(a["id"], 10);
  EXPECT_TRUE(a["error"].get<std::string>().starts_with("message refusé : trop volumineux")) << a["error"];

  // Half an emoji, as JSON.stringify writes a JavaScript string that holds one: read, not refused.
  commands.clear();
  router.handle(R"({"id":11,"cmd":"engine_status","args":{"text":"casse \ud83d ici","pair":"\ud83d\ude00"}})");
  EXPECT_EQ(one()["ok"], true);
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].second["text"], "casse \xEF\xBF\xBD ici");
  EXPECT_EQ(commands[0].second["pair"], "\xF0\x9F\x98\x80");
}

// Neither the facility nor the command calls respond before throwing, so the answer must come from
// the router, which catches the exception and sends its text under the message's id.
TEST_F(RouterFixture, AFacilityOrCommandThatThrowsIsAnsweredWithItsTextNotFatal) {
  class Throwing final : public Facility {
   public:
    std::string_view name() const override { return "sql"; }
    void call(std::string_view, Json, const AppHandle&, FacilityRespond) override {
      throw std::runtime_error("plus de place");
    }
  };
  router.add_facility(std::make_shared<Throwing>());
  router.handle(R"({"id":1,"cmd":"plugin:sql|load","args":{}})");
  Json a = one();
  EXPECT_EQ(a["id"], 1);
  EXPECT_EQ(a["ok"], false);
  ASSERT_TRUE(a["error"].is_string());
  EXPECT_NE(a["error"].get<std::string>().find("plus de place"), std::string::npos);

  // A second router on the same box, so one() reads its answers too.
  IpcRouter throwing_commands{config, box, AppHandle{}, [](std::string, Json, CommandRespond) -> bool {
                                throw std::runtime_error("pas de fil");
                              }};
  throwing_commands.handle(R"({"id":2,"cmd":"engine_status","args":{}})");
  a = one();
  EXPECT_EQ(a["id"], 2);
  EXPECT_EQ(a["ok"], false);
  EXPECT_NE(a["error"].get<std::string>().find("pas de fil"), std::string::npos);
}

TEST(RouterResources, CloseReachesTheFacilityThatHoldsTheResource) {
  class Holding final : public Facility {
   public:
    // In held(std::move(held)) the inner name is the parameter, which hides the member.
    Holding(std::string name, std::set<std::uint64_t> held) : name_(std::move(name)), held(std::move(held)) {}
    std::string_view name() const override { return name_; }
    void call(std::string_view, Json, const AppHandle&, FacilityRespond respond) override { respond(Json()); }
    // Notes every request, even for a resource it does not hold, and returns true only if it held
    // it.
    bool close_resource(std::uint64_t rid) override {
      asked.push_back(rid);
      return held.erase(rid) > 0;
    }
    std::string name_;
    std::set<std::uint64_t> held;
    std::vector<std::uint64_t> asked;
  };
  AppConfig config;
  config.window.label = "main";
  config.allowed = {"resources|close"};
  auto box = std::make_shared<Outbox>([] {});
  IpcRouter router{config, box, AppHandle{}, {}};
  // The facility registered first holds nothing, so the close must go on past a false result to
  // reach the updater.
  auto sql = std::make_shared<Holding>("sql", std::set<std::uint64_t>{});
  auto updater = std::make_shared<Holding>("updater", std::set<std::uint64_t>{7, 8});
  router.add_facility(sql);
  router.add_facility(updater);

  // Closing twice, or closing what nobody holds, is not an error: it is closed either way.
  for (const char* message : {R"({"id":1,"cmd":"plugin:resources|close","args":{"rid":7}})",
                              R"({"id":2,"cmd":"plugin:resources|close","args":{"rid":7}})",
                              R"({"id":3,"cmd":"plugin:resources|close","args":{"rid":"8"}})",
                              R"({"id":4,"cmd":"plugin:resources|close","args":{}})"}) {
    router.handle(message);
    Json batch = drain(*box);
    ASSERT_EQ(batch.size(), 1u) << message;
    EXPECT_EQ(batch[0]["ok"], true) << message;
    EXPECT_TRUE(batch[0]["value"].is_null()) << message;
  }
  // Only the two messages with the number 7 reach the facilities. The rid given as the text "8"
  // and the missing one are answered with success but passed to nobody, so resource 8 is still
  // held.
  EXPECT_EQ(updater->held, (std::set<std::uint64_t>{8}));
  EXPECT_EQ(updater->asked, (std::vector<std::uint64_t>{7, 7}));
  EXPECT_EQ(sql->asked, (std::vector<std::uint64_t>{7, 7}));
}

// The scheme is matched without regard to case. Web addresses also need the "//" after it,
// "mailto:" needs something behind it, and a space or line break anywhere in these addresses
// refuses them.
TEST(Opener, AllowsOnlyWebMailAndTelephoneAddresses) {
  const std::vector<std::string> schemes = {"mailto", "tel", "http", "https"};
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://fr.wikisource.org/wiki/Deux_Ans_de_vacances", true},
      {"http://example.org", true},
      {"HTTPS://EXAMPLE.ORG", true},
      {"mailto:auteur@example.org", true},
      {"tel:+32470000000", true},
      {"file:///etc/passwd", false},
      {"/home/writer/roman.docx", false},
      {"javascript:alert(1)", false},
      {"ardel://localhost/index.html", false},
      {"smb://server/share", false},
      {"https:no-authority", false},
      {"https://exa mple.org", false},
      {"https://example.org/\nX", false},
      {"mailto:", false},
      {"", false},
      {":https://x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(url_allowed(c.url, schemes), c.allowed) << c.url;
}

}  // namespace
}  // namespace ardel::shell
