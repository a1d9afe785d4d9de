// download_model against the hub's stand-in: the transfer, resuming, the checks, and how
// each fault of the hub or of the connection ends.
#include "download_fixture.hpp"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

namespace ardel::engine::test {
namespace {

// Runs whole downloads against a local hub and checks the returned path or error text, the
// requests the hub recorded, the progress events and the files left on disk. A run asks for the
// model information first, since the expected size and digest come from there, and then for the
// file, with a range when a partial file already holds bytes. Faults set on the hub stay until
// they are replaced, and its list of requests grows over a test, so tests with several runs reset
// the faults and index into that list.
constexpr std::uint64_t MiB = 1024 * 1024;

// Refusals quote the full address of the request, so the expected texts are built from this one.
std::string file_url(const fakes::FakeHub& hub, const ModelSpec& row) {
  return hub.base() + "/" + std::string(row.repo) + "/resolve/main/" + std::string(row.file);
}
// The query is part of the address and therefore appears in the error texts about the model
// information too.
std::string info_url(const fakes::FakeHub& hub, const ModelSpec& row) {
  return hub.base() + "/api/models/" + std::string(row.repo) + "?blobs=true";
}

// A simulated clock replaces waiting: time passes only when the download reads it, so the
// throttling can be checked exactly however fast the machine is.
TEST_F(DownloadTest, FreshDownloadSendsThrottledProgressThenTheTotalAndRenamesTheVerifiedFile) {
  const auto& row = small_chat();
  auto file = publish(row, 5 * MiB + 77);

  // The download's clock moves 70 ms each time it is read; the events are stamped with the
  // time it shows when they are sent.
  using namespace std::chrono_literals;
  // The step does not divide the 200 ms interval: after two steps 140 ms have passed and nothing
  // may be sent, after three 210 ms have and the next event is due.
  constexpr auto kTick = 70ms;
  const auto start = std::chrono::steady_clock::time_point{};
  std::atomic<std::int64_t> ticks{0};
  // Looks at the count without advancing it, so that stamping an event does not itself move the
  // time being measured.
  auto shown = [&] { return start + kTick * ticks.load(); };
  HubClient paced = client();
  // The increment comes before the value is used, so the first reading shows 70 ms, not zero.
  paced.clock = [&] { return start + kTick * ++ticks; };
  std::vector<std::chrono::steady_clock::time_point> stamps;
  // One stamp is pushed per emitted event, in the same order, so stamps[i] belongs to events[i]
  // below.
  sink.on_emit = [&](std::string_view, const Json&) { stamps.push_back(shown()); };

  auto path = download_model(app, models, paced, row, flag);
  // Must be fatal: reading the path out of a result that holds an error is undefined behaviour.
  ASSERT_TRUE(path.has_value()) << path.error();
  EXPECT_EQ(*path, final_of(row));
  EXPECT_FALSE(fs::exists(partial_of(row)));
  std::vector<std::byte> buffer(kDigestBuffer);
  // The digest is taken again from the renamed file on disk, independently of what the download
  // reported.
  EXPECT_EQ(hash::file_sha256(*path, buffer).value(), file.sha256);

  auto requests = hub.requests();
  // Exactly two requests, information then file; a retry or an extra probe would show up here.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/api/models/" + file.repo + "?blobs=true");
  EXPECT_EQ(requests[1].target, "/" + file.repo + "/resolve/main/" + file.file);
  // Without a partial file, no range may be sent.
  EXPECT_EQ(requests[1].range, "");

  auto events = sink.events();
  // Guards the indexing of stamps in the loop.
  ASSERT_EQ(stamps.size(), events.size());
  ASSERT_GE(events.size(), 3u);  // some progress, then the final one
  std::uint64_t last = 0;
  for (std::size_t i = 0; i < events.size(); ++i) {
    const auto& e = events[i];
    EXPECT_EQ(e.name, "engine://download");
    // The eleven characters run from the opening brace to the colon, which pins modelId as the
    // first key of the serialised event and not merely as a key that is present.
    ASSERT_EQ(dump_json(e.payload).substr(0, 11), R"({"modelId":)");
    EXPECT_EQ(e.payload["modelId"], "ministral-3b");
    EXPECT_EQ(e.payload["total"], file.size);
    auto received = e.payload["received"].get<std::uint64_t>();
    EXPECT_GE(received, last);
    last = received;
    // The last event is left out of these checks: it announces the full size and is not held to
    // the interval.
    if (i + 1 < events.size()) {
      // A progress event that already showed the total would make the end of the transfer appear
      // twice.
      EXPECT_LT(received, file.size);
      // At most one progress event every 200 ms, sent by the first piece that arrives once
      // they have passed: with a 70 ms step, the events are exactly three steps apart.
      if (i > 0) {
        const auto gap = stamps[i] - stamps[i - 1];
        // Both bounds hold for a gap of 210 ms: it is at least 200 and below 270. An event one
        // piece late would give 280 and fail the upper bound.
        EXPECT_GE(gap, kProgressInterval) << "event " << i;
        EXPECT_LT(gap, kProgressInterval + kTick) << "event " << i;
      } else {
        // The interval also counts from the start, so no event greets the first piece; on this
        // clock the earliest possible one is at 210 ms.
        EXPECT_GE(stamps[i] - start, kProgressInterval);
      }
    }
  }
  EXPECT_EQ(events.back().payload["received"], file.size);
}

// The partial file is a true beginning of the published file, made from the same seed, so the
// final digest is right only if the new bytes are appended at the exact place.
TEST_F(DownloadTest, ResumeAsksForTheMissingBytesAndAppendsThemToThePartialFile) {
  const auto& row = embedder();
  auto file = publish(row, 3 * MiB + 5);
  write_file(partial_of(row), fakes::FakeHub::generate(file.seed, 0, 1000));
  fakes::FileFaults slow;
  // At this rate the 3 MiB take about 0.6 s, long enough for intermediate events to be sent under
  // the real 200 ms interval.
  slow.bytes_per_second = 5 * MiB;
  hub.set_file_faults(slow);

  auto path = download(row);
  ASSERT_TRUE(path.has_value()) << path.error();
  auto files = hub.requests_for("/resolve/main/");
  ASSERT_EQ(files.size(), 1u);
  // Offsets count from zero: with 1000 bytes on disk, the first missing one is number 1000. The
  // range has no end, so it runs to the end of the file.
  EXPECT_EQ(files[0].range, "bytes=1000-");
  std::vector<std::byte> buffer(kDigestBuffer);
  EXPECT_EQ(hash::file_sha256(*path, buffer).value(), file.sha256);
  // Progress counts the bytes already on disk as received, so a resumed download never shows a
  // figure below its starting point.
  for (const auto& p : progress()) EXPECT_GT(p["received"].get<std::uint64_t>(), 1000u);
  EXPECT_EQ(progress().back()["received"], file.size);
}

TEST_F(DownloadTest, AnAnswerThatIgnoresTheRangeStartsTheFileOver) {
  const auto& row = embedder();
  auto file = publish(row, 3 * MiB + 5);
  // Bytes that are not the file's: appended to, the size and the digest would both be wrong.
  write_file(partial_of(row), std::string(1000, 'x'));
  fakes::FileFaults whole;
  // The hub answers a range request with the whole file from its first byte, which HTTP allows.
  whole.ignore_range = true;
  hub.set_file_faults(whole);

  auto path = download(row);
  ASSERT_TRUE(path.has_value()) << path.error();
  // The range was asked for all the same, so starting over is decided from the answer and not
  // before the request.
  EXPECT_EQ(hub.requests_for("/resolve/main/").at(0).range, "bytes=1000-");
  std::vector<std::byte> buffer(kDigestBuffer);
  EXPECT_EQ(hash::file_sha256(*path, buffer).value(), file.sha256);
}

TEST_F(DownloadTest, APartialFileOfExactlyTheTotalIsVerifiedWithoutAFileRequest) {
  const auto& row = embedder();
  auto file = publish(row, 3 * MiB + 5);
  // The partial file is complete and correct, as after a run that ended between the last byte and
  // the rename.
  write_file(partial_of(row), fakes::FakeHub::generate(file.seed, 0, file.size));

  auto path = download(row);
  ASSERT_TRUE(path.has_value()) << path.error();
  // Nothing is missing, so a range would begin past the last byte; the file goes straight to
  // verification.
  EXPECT_TRUE(hub.requests_for("/resolve/main/").empty());
  // The page still needs to learn that the download is complete, so the single final event is sent
  // even though no byte travelled.
  ASSERT_EQ(progress().size(), 1u);
  // 3 MiB + 5 is 3145728 + 5 = 3145733. Comparing the text also pins the order of the keys.
  EXPECT_EQ(dump_json(progress()[0]), R"({"modelId":"lecteur-coherence","received":3145733,"total":3145733})");
  EXPECT_FALSE(fs::exists(partial_of(row)));
}

TEST_F(DownloadTest, APartialFileLongerThanTheTotalIsDiscardedAndTheFileFetchedWhole) {
  const auto& row = embedder();
  auto file = publish(row, 3 * MiB + 5);
  // Ten bytes too many: this cannot be the beginning of the published file, so resuming from it
  // would make no sense.
  write_file(partial_of(row), std::string(file.size + 10, 'x'));

  auto path = download(row);
  ASSERT_TRUE(path.has_value()) << path.error();
  auto files = hub.requests_for("/resolve/main/");
  ASSERT_EQ(files.size(), 1u);
  // An empty range shows that the old length was dropped before the request was made.
  EXPECT_EQ(files[0].range, "");
}

TEST_F(DownloadTest, AnInstalledModelAnswersAtOnceWithoutRequestOrEvent) {
  const auto& row = embedder();
  publish(row, 3 * MiB);
  // These bytes match neither the published size nor its digest; a regular file under the final
  // name is enough to count as installed.
  write_file(final_of(row), "already here");
  write_file(partial_of(row), "left over");

  auto path = download(row);
  ASSERT_TRUE(path.has_value()) << path.error();
  EXPECT_EQ(*path, final_of(row));
  EXPECT_TRUE(hub.requests().empty());
  EXPECT_TRUE(sink.events().empty());
  // The early answer comes before any handling of the partial file, which is left as it was.
  EXPECT_EQ(read_file(partial_of(row)), "left over");
  EXPECT_EQ(read_file(final_of(row)), "already here");
}

TEST_F(DownloadTest, AFolderBearingTheModelsNameIsNotAnInstalledModel) {
  const auto& row = embedder();
  publish(row, 3 * MiB);
  // The folder takes the final name, and a file cannot be renamed over a folder, so the run fails
  // only at its very last step, after the transfer and the checks.
  fs::create_directories(final_of(row));

  auto path = download(row);
  ASSERT_FALSE(path.has_value());
  // Only the beginning is compared; what follows is left open.
  EXPECT_TRUE(path.error().starts_with("finalisation impossible : ")) << path.error();
  EXPECT_EQ(hub.requests_for("/resolve/main/").size(), 1u);
  EXPECT_EQ(partial_size(models, row), 3 * MiB);  // verified and kept for the next attempt
}

TEST_F(DownloadTest, CancellationKeepsEveryByteWrittenAndTheNextRunResumesFromThem) {
  const auto& row = embedder();
  auto file = publish(row, 4 * MiB + 3);
  // The odd 17 bytes keep the stopping point away from a round block size, so bytes held back in a
  // buffer would be noticed.
  const std::uint64_t stall_at = MiB + 17;
  fakes::FileFaults faults;
  faults.stall_at = stall_at;  // the hub goes silent: only the cancellation can end the run
  hub.set_file_faults(faults);

  std::expected<fs::path, std::string> first;
  // The download blocks its caller, so it runs on its own thread while this one raises the flag.
  // The result is read only after the join, which orders the write before the read.
  std::thread run([&] { first = download(row); });
  // The flag is raised only once all the bytes sent before the silence are on disk; otherwise the
  // length checked below would depend on timing.
  ASSERT_TRUE(wait_for_partial(row, stall_at));
  flag->store(true);
  run.join();
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(first.error(), "téléchargement interrompu");
  EXPECT_EQ(read_file(partial_of(row)), fakes::FakeHub::generate(file.seed, 0, stall_at));
  // The final event must not be sent for an interrupted run, so no figure reaches the full size.
  for (const auto& p : progress()) EXPECT_LT(p["received"].get<std::uint64_t>(), file.size);

  hub.set_file_faults({});
  // The flag is shared by both runs and stays raised until it is lowered here; the second run
  // would otherwise be cancelled too.
  flag->store(false);
  auto second = download(row);
  ASSERT_TRUE(second.has_value()) << second.error();
  auto files = hub.requests_for("/resolve/main/");
  ASSERT_EQ(files.size(), 2u);
  // MiB + 17 is 1048593, so the range expected is "bytes=1048593-".
  EXPECT_EQ(files[1].range, "bytes=" + std::to_string(stall_at) + "-");
  std::vector<std::byte> buffer(kDigestBuffer);
  EXPECT_EQ(hash::file_sha256(*second, buffer).value(), file.sha256);
}

// The hub goes silent before answering: the cancellation alone ends the wait (the silence
// limit is the shipped 60 s here).
TEST_F(DownloadTest, CancellationWhileWaitingForAnAnswerEndsAtOnce) {
  const auto& row = embedder();
  auto file = publish(row, 3 * MiB);
  // Bytes from an earlier run, there to show that a cancellation before any answer leaves them
  // alone.
  write_file(partial_of(row), fakes::FakeHub::generate(file.seed, 0, 500));
  struct Case {
    const char* name;
    fakes::InfoFaults info;
    fakes::FileFaults faults;
    std::string awaited;  // the request that never gets its answer
  };
  const std::vector<Case> cases = {
      {"model information", {.stall_head = true}, {}, "/api/models/"},
      {"file", {}, {.stall_head = true}, "/resolve/main/"},
  };
  for (const auto& c : cases) {
    // Both kinds of faults are set in each round, so that one case's silence does not carry over
    // into the next.
    hub.set_info_faults(file.repo, c.info);
    hub.set_file_faults(c.faults);
    flag->store(false);
    // The hub's list keeps the requests of the earlier rounds, so the wait is for one more than
    // are already there.
    const auto before = hub.requests_for(c.awaited).size();
    std::expected<fs::path, std::string> result;
    std::thread run([&] { result = download(row); });
    // Once the hub has seen the request, the download is past sending it, and the flag is raised
    // while the answer is awaited.
    ASSERT_TRUE(hub.wait_for_requests(c.awaited, before + 1, std::chrono::seconds(10))) << c.name;
    flag->store(true);
    run.join();
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error(), "téléchargement interrompu") << c.name;
    EXPECT_EQ(partial_size(models, row), 500u) << c.name;
  }
  EXPECT_TRUE(progress().empty());
}

TEST_F(DownloadTest, ADroppedConnectionKeepsThePartialFileForAResume) {
  const auto& row = embedder();
  auto file = publish(row, 4 * MiB + 3);
  // The cut falls in the third MiB, at byte 2097157, so there is plenty to keep and something left
  // to fetch.
  const std::uint64_t drop_at = 2 * MiB + 5;
  fakes::FileFaults faults;
  faults.drop_at = drop_at;
  hub.set_file_faults(faults);

  auto first = download(row);
  ASSERT_FALSE(first.has_value());
  // A lost connection has its own text, distinct from a cancellation, although both keep the
  // partial file.
  EXPECT_EQ(first.error(), "connexion perdue : error decoding response body");
  EXPECT_EQ(read_file(partial_of(row)), fakes::FakeHub::generate(file.seed, 0, drop_at));
  for (const auto& p : progress()) EXPECT_LT(p["received"].get<std::uint64_t>(), file.size);

  hub.set_file_faults({});
  auto second = download(row);
  ASSERT_TRUE(second.has_value()) << second.error();
  // Using at() makes a missing second request throw instead of reading past the end of the list.
  EXPECT_EQ(hub.requests_for("/resolve/main/").at(1).range, "bytes=" + std::to_string(drop_at) + "-");
}

TEST_F(DownloadTest, ABodyShorterThanTheHubsSizeIsReportedAndDiscarded) {
  const auto& row = embedder();
  auto file = publish(row, 3 * MiB + 1);
  fakes::FileFaults faults;
  faults.end_at = MiB;  // a well-framed answer that simply ends early
  hub.set_file_faults(faults);

  auto result = download(row);
  ASSERT_FALSE(result.has_value());
  // The figures are bytes received and bytes expected: 1 MiB is 1048576 and 3 MiB + 1 is 3145729.
  EXPECT_EQ(result.error(), "téléchargement incomplet (1048576 octets sur 3145729)");
  // Unlike after a dropped connection, the partial file goes: the hub closed its answer properly,
  // so the size it listed and the body it served disagree.
  EXPECT_FALSE(fs::exists(partial_of(row)));
  EXPECT_FALSE(fs::exists(final_of(row)));
  ASSERT_FALSE(progress().empty());
  // The last event shows the full size although only 1 MiB came. It marks the end of the transfer,
  // not its success, which the returned result alone tells.
  EXPECT_EQ(progress().back()["received"], file.size);
}

TEST_F(DownloadTest, AnAnswerLongerThanTheHubsSizeIsCutShortAndDiscarded) {
  // The hub lists 5000 bytes; the file endpoint then sends far more, framed or without end.
  struct Case {
    const char* name;
    fakes::FileFaults faults;
    std::uint64_t offset;  // bytes already in the ".partial" file
  };
  fakes::FileFaults framed;
  // Far above the 5000 bytes listed, so that a download reading to the end of the answer would be
  // told apart from one that stops early.
  framed.serve_bytes = 200 * MiB;
  fakes::FileFaults endless;
  endless.endless = true;
  // The third case starts from 1000 bytes on disk, so the limit has to hold for the whole file and
  // not just for what this answer brings.
  const Case cases[] = {{"framed", framed, 0}, {"endless", endless, 0}, {"resumed", framed, 1000}};
  const auto& row = embedder();
  auto file = publish(row, 5000);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a known state: no partial file, or exactly the one written next.
    fs::remove(partial_of(row));
    if (c.offset > 0) write_file(partial_of(row), fakes::FakeHub::generate(file.seed, 0, c.offset));
    hub.set_file_faults(c.faults);

    auto result = download(row);
    ASSERT_FALSE(result.has_value());
    const std::string prefix = "téléchargement impossible : trop d'octets (";
    const std::string suffix = " octets sur 5000)";
    ASSERT_TRUE(result.error().starts_with(prefix) && result.error().ends_with(suffix)) << result.error();
    // The count sits between the two fixed texts; stoull stops at the space after the digits.
    const auto count = std::stoull(result.error().substr(prefix.size()));
    // Stopped at the first piece past the size, not at the end of the answer.
    EXPECT_GT(count, 5000u);
    // The piece that crosses the limit may be of any reasonable size, hence the slack of 1 MiB,
    // still tiny beside 200 MiB.
    EXPECT_LT(count, 5000u + MiB) << result.error();
    EXPECT_FALSE(fs::exists(partial_of(row)));
    EXPECT_FALSE(fs::exists(final_of(row)));
  }
  // The same hub answering what it lists: the download goes through.
  hub.set_file_faults({});
  auto again = download(row);
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(fs::file_size(*again), 5000u);
}

TEST_F(DownloadTest, ACorruptedByteLeavesNothingBehind) {
  const auto& row = embedder();
  publish(row, 3 * MiB + 1);
  fakes::FileFaults faults;
  // One byte inside the body is changed and the length stays right, so only the digest can reveal
  // it.
  faults.corrupt_at = 2 * MiB + 3;
  hub.set_file_faults(faults);

  auto result = download(row);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "le fichier téléchargé ne correspond pas à l'original");
  // A wrong byte somewhere in the file cannot be mended by resuming, so the partial file is
  // removed and the next run starts from nothing.
  EXPECT_FALSE(fs::exists(partial_of(row)));
  EXPECT_FALSE(fs::exists(final_of(row)));
}

TEST_F(DownloadTest, ARedirectToAnotherOriginIsFollowedWithTheRange) {
  const auto& row = embedder();
  auto file = publish(row, 3 * MiB + 9);
  // Something to resume from, so that the request carries a range which the redirect could lose.
  write_file(partial_of(row), fakes::FakeHub::generate(file.seed, 0, 4096));
  fakes::FileFaults faults;
  faults.redirect = true;
  hub.set_file_faults(faults);

  auto path = download(row);
  ASSERT_TRUE(path.has_value()) << path.error();
  auto files = hub.requests_for("/resolve/main/");
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].port, hub.port());
  // The second request goes to another port of the same machine, which is enough to make it
  // another origin.
  EXPECT_NE(files[1].port, hub.port());
  // The range has to be sent again to the new address; without it the answer would be the whole
  // file from its first byte.
  EXPECT_EQ(files[1].range, "bytes=4096-");
}

// Each failure of the file request: its answer, and the ".partial" file exactly as it was.
TEST_F(DownloadTest, AFileRequestThatFailsNeverTouchesThePartialFile) {
  const auto& row = embedder();
  auto file = publish(row, 3 * MiB);
  const std::string url = file_url(hub, row);
  struct Case {
    const char* name;
    fakes::FileFaults faults;
    std::string answer;
  };
  // The quoted address is that of the server that answered: after a redirect it is the second
  // origin's, with the path kept by cutting the first base off the address. A redirect to a file
  // address is not followed and fails as a request, with the original address.
  std::vector<Case> cases = {
      {"not found", {.status = 404}, "téléchargement refusé : HTTP status client error (404 Not Found) for url (" + url + ")"},
      {"range refused", {.status = 416}, "téléchargement refusé : HTTP status client error (416 Range Not Satisfiable) for url (" + url + ")"},
      {"server error", {.status = 503}, "téléchargement refusé : HTTP status server error (503 Service Unavailable) for url (" + url + ")"},
      {"redirect to another scheme", {.redirect_location = "file:///etc/passwd"}, "téléchargement impossible : error sending request for url (" + url + ")"},
      {"error after a redirect", {.status = 502, .redirect = true},
       "téléchargement refusé : HTTP status server error (502 Bad Gateway) for url (" + hub.second_base() +
           url.substr(hub.base().size()) + ")"},
  };
  const std::string before = fakes::FakeHub::generate(file.seed, 0, 2000);
  for (auto& c : cases) {
    // Written anew for each case, so that damage done by one does not show up as the failure of
    // another.
    write_file(partial_of(row), before);
    hub.set_file_faults(c.faults);
    auto result = download(row);
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error(), c.answer) << c.name;
    // The content is compared and not just the length: an error page written over the bytes, or
    // added to them, would be caught.
    EXPECT_EQ(read_file(partial_of(row)), before) << c.name;
    EXPECT_FALSE(fs::exists(final_of(row))) << c.name;
  }
  EXPECT_TRUE(progress().empty());
}

TEST_F(DownloadTest, TheHubsAnswersAndTheirTexts) {
  const auto& row = embedder();
  auto file = publish(row, 3 * MiB);
  const std::string url = info_url(hub, row);
  const std::string f(row.file);
  // The file is listed but without its record, so there is nothing to check a download against.
  const std::string lfs_null =
      R"({"siblings": [{"rfilename": ")" + f + R"(", "lfs": null}]})";
  const std::string other_file =
      R"({"siblings": [{"rfilename": "other.gguf", "lfs": {"sha256": "ab", "size": 1}}]})";
  // The key "size" appears twice with different values; the answer is refused as unreadable rather
  // than one of the two being picked.
  const std::string duplicate =
      R"({"siblings": [{"rfilename": ")" + f + R"(", "lfs": {"sha256": "ab", "size": 1, "size": 2}}]})";
  struct Case {
    const char* name;
    fakes::InfoFaults faults;
    std::string answer;
  };
  // Two families: answers that cannot be used at all, whose text quotes the address, and readable
  // ones that lack what is needed, whose text names the file.
  std::vector<Case> cases = {
      {"unknown repository", {.status = 404}, "dépôt injoignable : HTTP status client error (404 Not Found) for url (" + url + ")"},
      {"hub down", {.status = 500}, "dépôt injoignable : HTTP status server error (500 Internal Server Error) for url (" + url + ")"},
      {"not JSON", {.body = "<html>maintenance</html>"}, "réponse du dépôt illisible : error decoding response body for url (" + url + ")"},
      {"duplicate key", {.body = duplicate}, "réponse du dépôt illisible : error decoding response body for url (" + url + ")"},
      {"no such file", {.body = other_file}, f + " est absent du dépôt"},
      {"no size nor digest", {.body = lfs_null}, f + " n'expose ni taille ni empreinte"},
  };
  for (auto& c : cases) {
    hub.set_info_faults(file.repo, c.faults);
    auto result = download(row);
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error(), c.answer) << c.name;
  }
  // Without a size and a digest nothing is fetched, so none of these cases reaches the file
  // request.
  EXPECT_TRUE(hub.requests_for("/resolve/main/").empty());
  EXPECT_TRUE(sink.events().empty());
  // The file name enters several expected texts through the catalogue row; spelling it out here
  // pins the name itself.
  EXPECT_EQ(f, "multilingual-e5-base-Q8_0.gguf");
}

TEST_F(DownloadTest, AnUnreachableHubIsReportedWithTheRequestsAddress) {
  const auto& row = embedder();
  // A port that was free a moment ago: nothing listens there.
  std::string base;
  {
    fakes::FakeHub gone;
    base = gone.base();
  }
  auto result = download_model(app, models, HubClient{base, kStallSeconds}, row, flag);
  ASSERT_FALSE(result.has_value());
  // No server took part, so the text carries the address that was tried and no status.
  EXPECT_EQ(result.error(), "dépôt injoignable : error sending request for url (" + base + "/api/models/" +
                                std::string(row.repo) + "?blobs=true)");
}

// A proxy of the environment that grants every tunnel and then hangs up at once, as one
// that cannot reach the hub does. Its "200 Connection established" is the proxy's, not an
// answer of the hub. It also stands for the proxy settings, restored when it goes.
class TunnelThatHangsUp {
 public:
  // The socket listens before the environment names its port, so no client can be sent to a port
  // that is not open yet.
  TunnelThatHangsUp() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // The port in addr is zero, which lets the system choose a free one; getsockname then writes
    // the chosen port back into addr. The calls are chained so that the first failure stops the
    // rest, and the throw comes before the thread is started.
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener_, 8) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      throw std::runtime_error("the proxy stand-in cannot listen");
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
    for (const char* name : kNames) {
      // The value is copied before unsetenv, after which the pointer from getenv may no longer be
      // valid.
      if (const char* v = std::getenv(name)) saved_.emplace_back(name, v);
      ::unsetenv(name);
    }
    const std::string proxy = "http://127.0.0.1:" + std::to_string(port_);
    ::setenv("https_proxy", proxy.c_str(), 1);
    ::setenv("HTTPS_PROXY", proxy.c_str(), 1);
  }
  ~TunnelThatHangsUp() {
    for (const char* name : kNames) ::unsetenv(name);
    for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
    stop_ = true;
    // The thread polls the listener until it sees stop_, so it has to be joined before that
    // descriptor is closed.
    thread_.join();
    ::close(listener_);
  }
  int tunnels() const { return tunnels_.load(); }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      // The 20 ms limit lets the loop look at stop_ regularly; a blocking accept would hold up the
      // join in the destructor.
      if (::poll(&p, 1, 20) != 1) continue;
      int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      std::string request;
      char buf[1024];
      // The request may arrive in several pieces; the blank line marks the end of its header.
      while (request.find("\r\n\r\n") == std::string::npos) {
        pollfd c{client, POLLIN, 0};
        // A client that sends nothing for two seconds is given up, so one idle connection cannot
        // block the loop for good.
        if (::poll(&c, 1, 2000) != 1) break;
        ssize_t n = ::read(client, buf, sizeof buf);
        if (n <= 0) break;
        request.append(buf, static_cast<std::size_t>(n));
      }
      if (request.starts_with("CONNECT ")) {
        // Only tunnel requests are counted and granted; anything else is closed without an answer.
        ++tunnels_;
        const std::string granted = "HTTP/1.1 200 Connection established\r\n\r\n";
        (void)::write(client, granted.data(), granted.size());
      }
      ::close(client);
    }
  }
  static constexpr const char* kNames[] = {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy",
                                           "NO_PROXY"};
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> tunnels_{0};
  std::thread thread_;
  // Holds only the variables that were set on construction, which lets the destructor tell an
  // empty value from an absent one.
  std::vector<std::pair<std::string, std::string>> saved_;
};

TEST_F(DownloadTest, AProxysOwnAnswerIsNeverTakenForTheHubs) {
  const auto& row = embedder();
  write_file(partial_of(row), std::string(1000, 'x'));
  TunnelThatHangsUp proxy;
  // The https scheme makes the client ask the proxy for a tunnel instead of passing the request
  // through it. The name ends in .invalid, which is reserved and never resolves, so no real host
  // is involved.
  const std::string base = "https://hub.invalid";
  auto result = download_model(app, models, HubClient{base, kStallSeconds}, row, flag);
  ASSERT_FALSE(result.has_value());
  // The failure is one of sending: the proxy's 200 must not be read as a status or an empty body
  // from the hub.
  EXPECT_EQ(result.error(), "dépôt injoignable : error sending request for url (" + base + "/api/models/" +
                                std::string(row.repo) + "?blobs=true)");
  // Shows that the proxy really was used, and that the failed tunnel was not tried again.
  EXPECT_EQ(proxy.tunnels(), 1);
  EXPECT_EQ(partial_size(models, row), 1000u);
}

TEST_F(DownloadTest, AStalledTransferEndsAfterTheSilenceLimit) {
  const auto& row = embedder();
  auto file = publish(row, 3 * MiB);
  struct Case {
    const char* name;
    fakes::InfoFaults info;
    fakes::FileFaults faults;
    std::string answer;
  };
  // The case that writes bytes comes last: placed earlier, it would leave a partial file and the
  // following cases would resume from it. A body cut by silence is reported without an address,
  // unlike an answer that arrives whole and cannot be parsed.
  std::vector<Case> cases = {
      {"hub silent", {.stall_head = true}, {}, "dépôt injoignable : error sending request for url (" + info_url(hub, row) + ")"},
      {"hub answer stops", {.stall_body_at = 20}, {}, "réponse du dépôt illisible : error decoding response body"},
      // A refusal is known from the status line: its page is never waited for.
      {"hub refuses, its page stops", {.status = 503, .stall_body_at = 10}, {},
       "dépôt injoignable : HTTP status server error (503 Service Unavailable) for url (" + info_url(hub, row) + ")"},
      {"file silent", {}, {.stall_head = true}, "téléchargement impossible : error sending request for url (" + file_url(hub, row) + ")"},
      {"file body stops", {}, {.stall_at = MiB}, "connexion perdue : error decoding response body"},
  };
  for (auto& c : cases) {
    hub.set_info_faults(file.repo, c.info);
    hub.set_file_faults(c.faults);
    // One second of silence instead of the default limit, so the five cases take seconds rather
    // than minutes.
    auto result = download(row, /*stall_seconds=*/1);
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error(), c.answer) << c.name;
  }
  EXPECT_EQ(partial_size(models, row), MiB);  // the bytes before the silence are kept
}

TEST_F(DownloadTest, FileSystemFailuresHaveTheirOwnTexts) {
  const auto& row = embedder();
  publish(row, 3 * MiB);

  // The models folder cannot be made: its parent is a file.
  write_file(app.data_dir, "not a folder");
  auto no_folder = download(row);
  ASSERT_FALSE(no_folder.has_value());
  EXPECT_EQ(no_folder.error(), "dossier des modèles : Not a directory");
  // The file has to go before a folder can be created in the same place for the second half of the
  // test.
  fs::remove(app.data_dir);

  // The ".partial" file cannot be opened for writing: a folder stands in its place.
  fs::create_directories(partial_of(row));
  auto no_partial = download(row);
  ASSERT_FALSE(no_partial.has_value());
  EXPECT_EQ(no_partial.error(), "écriture impossible : Is a directory");
  // The folder is still there: a failed opening does not lead to the removal of whatever stands
  // under the partial name.
  EXPECT_TRUE(fs::is_directory(partial_of(row)));
}

}  // namespace
}  // namespace ardel::engine::test
