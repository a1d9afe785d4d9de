// ardel-server-parent RESOURCE_DIR CHAT_MODEL EMBED_MODEL READY_FILE
// Starts both servers as the application does (the stand-in must be in RESOURCE_DIR/binaries),
// each from a thread of its own that ends once the server is ready, stores them in the
// engine's slots, writes READY_FILE and then waits, at most a minute, to be killed.
#include "engine/engine.hpp"
#include "engine/host.hpp"
#include "engine/server.hpp"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

int main(int argc, char** argv) {
  using namespace ardel::engine;
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s RESOURCE_DIR CHAT_MODEL EMBED_MODEL READY_FILE\n", argv[0]);
    return 2;
  }
  Host host;
  host.resource_dir = argv[1];
  EngineState state;
  std::optional<std::expected<Server, std::string>> chat;
  std::optional<std::expected<Server, std::string>> embedder;
  std::thread([&] { chat = server_start(state, host, argv[2], "ministral-3b", {"-c", "4096"}); }).join();
  std::thread([&] {
    embedder = server_start(state, host, argv[3], "lecteur-coherence",
                            {"--embedding", "--pooling", "mean", "-c", "512", "-b", "512", "-ub", "512"});
  }).join();
  if (!*chat || !*embedder) {
    std::fprintf(stderr, "start failed: %s\n", (!*chat ? chat->error() : embedder->error()).c_str());
    return 1;
  }
  {
    auto engine = state.engine.lock();
    engine->chat = std::move(**chat);
    engine->embedder = std::move(**embedder);
  }
  {
    std::ofstream ready(argv[4]);
    ready << "ready\n";
  }
  std::this_thread::sleep_for(std::chrono::minutes(1));
  return 0;
}
