// The relay's cost per token: a long streamed answer from the inference-server stand-in,
// carried to "page events" (each token serialised and queued as the shell does), measured
// beside the bare transfer of the same stream, and the relay's own work (decoding, events)
// on the same body held in memory.
//
// Usage: chat_relay [TOKENS] [PATH-TO-llama-server]
// The stand-in is looked for at ../tests/fakes/llama_server/llama-server from this program.
#include "engine/chat.hpp"
#include "engine/server.hpp"
#include "engine/host.hpp"
#include "engine/sse.hpp"
#include "scratch.hpp"
#include "util/http.hpp"

#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace ardel;
using Clock = std::chrono::steady_clock;

namespace {

// What the shell does with an event: serialise it and queue it for the main loop.
class QueueSink final : public EventSink {
 public:
  void emit(std::string_view event, const Json& payload) override {
    std::string text = dump_json(payload);
    std::lock_guard lk(mutex_);
    queue_.emplace_back(std::string(event), std::move(text));
  }
  std::size_t tokens() const {
    std::lock_guard lk(mutex_);
    return static_cast<std::size_t>(std::count_if(queue_.begin(), queue_.end(), [](const auto& e) {
      return e.first == engine::kTokenEvent;
    }));
  }
  void clear() {
    std::lock_guard lk(mutex_);
    queue_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> queue_;
};

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// CPU time of the calling thread: libcurl's easy interface, the decoder and the events all
// run on it, while the stand-in's own work (making the stream) does not count.
double thread_cpu_seconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

struct Measure {
  double wall = 1e9;
  double cpu = 1e9;
  template <typename F>
  void run(F&& f) {
    const auto t0 = Clock::now();
    const double c0 = thread_cpu_seconds();
    f();
    cpu = std::min(cpu, thread_cpu_seconds() - c0);
    wall = std::min(wall, seconds_since(t0));
  }
};

}  // namespace

int main(int argc, char** argv) {
  const int repeat = argc > 1 ? std::max(1, std::atoi(argv[1]) / 12) : 2000;  // 12 pieces a round
  fs::path standin = argc > 2 ? fs::path(argv[2])
                              : fs::read_symlink("/proc/self/exe").parent_path() / ".." / "tests" / "fakes" /
                                    "llama_server" / "llama-server";
  if (!fs::exists(standin)) {
    std::fprintf(stderr, "stand-in not found at %s (build the llama-server target)\n", standin.c_str());
    return 1;
  }

  bench::ScratchFolder scratch;
  if (!scratch) return 1;
  const fs::path& root = scratch.path();
  fs::create_directories(root / "binaries");
  fs::create_symlink(fs::canonical(standin), root / "binaries" / "llama-server");
  {
    std::ofstream model(root / "model.gguf");
    model << R"({"chat":{"repeat":)" << repeat << "}}";
  }

  auto state = std::make_shared<engine::EngineState>();
  QueueSink sink;
  engine::Host app;
  app.resource_dir = root;
  app.data_dir = root / "data";
  app.events = &sink;
  auto server = engine::server_start(*state, app, root / "model.gguf", "ministral-3b", {});
  if (!server) {
    std::fprintf(stderr, "stand-in did not start: %s\n", server.error().c_str());
    return 1;
  }
  const auto port = server->port;
  state->engine.lock()->chat = std::move(*server);

  const engine::Request request{"bench", "Tu continues le texte.", {{"user", "Il pleuvait"}}, 0.85f, 600};
  http::Request req;
  req.method = "POST";
  req.url = engine::chat_url(port);
  req.headers = {{"Content-Type", "application/json"}};
  req.body = engine::chat_body(request, true);

  // Best of three rounds for each way of reading the stream.
  Measure bare, relayed, decoder_only, decoder_events;
  std::size_t tokens = 0;
  std::string body;
  for (int round = 0; round < 3; ++round) {
    bool ok = true;
    bare.run([&] {
      body.clear();
      ok = http::perform(req, nullptr, [&](std::string_view piece) {
             body.append(piece);
             return true;
           }).has_value();
    });
    if (!ok) return 1;

    sink.clear();
    engine::Result result;
    relayed.run([&] { result = engine::engine_generate(*state, app, request); });
    if (!result) {
      std::fprintf(stderr, "generation failed: %s\n", result.error().c_str());
      return 1;
    }
    tokens = sink.tokens();

    // The relay's own work on the same body held in memory, fed in 1 KiB pieces: the decoder
    // alone, then the decoder with the page events.
    std::size_t decoded = 0;
    decoder_only.run([&] {
      engine::SseDecoder decoder;
      const engine::SseDecoder::OnDelta count_only = [&](std::string&&) { ++decoded; };
      for (std::size_t i = 0; i < body.size(); i += 1024) decoder.feed(std::string_view(body).substr(i, 1024), count_only);
    });
    sink.clear();
    decoder_events.run([&] {
      engine::SseDecoder decoder;
      const engine::SseDecoder::OnDelta to_page = [&](std::string&& delta) {
        Json payload = Json::object();
        payload["id"] = request.id;
        payload["delta"] = std::move(delta);
        app.emit(engine::kTokenEvent, payload);
      };
      for (std::size_t i = 0; i < body.size(); i += 1024) decoder.feed(std::string_view(body).substr(i, 1024), to_page);
    });
    if (decoded != tokens || sink.tokens() != tokens) {
      std::fprintf(stderr, "token counts differ: %zu relayed, %zu decoded, %zu sent\n", tokens, decoded,
                   sink.tokens());
      return 1;
    }
  }

  engine::stop_servers(*state);

  auto us = [&](double s) { return s * 1e6 / static_cast<double>(tokens); };
  std::printf("chat relay: %zu tokens, %zu bytes of stream, best of 3 (us per token)\n", tokens, body.size());
  std::printf("                                                wall   client CPU\n");
  std::printf("  bare transfer (stand-in -> client, no decoding) %8.2f  %8.2f\n", us(bare.wall), us(bare.cpu));
  std::printf("  engine_generate (transfer, decoding, events)    %8.2f  %8.2f  (%.2fx the bare CPU)\n",
              us(relayed.wall), us(relayed.cpu), relayed.cpu / bare.cpu);
  std::printf("  decoder alone, body in memory                             %8.2f\n", us(decoder_only.cpu));
  std::printf("  decoder + page events, body in memory                     %8.2f\n", us(decoder_events.cpu));
  std::printf("relay's own cost: %.2f us per token (%.0f tokens/s on one core)\n", us(decoder_events.cpu),
              static_cast<double>(tokens) / decoder_events.cpu);
  return 0;
}
