// ardel-fake-hub: the model hub's stand-in as a program of its own, for tests that drive the
// application from outside (the test build reads the hub's address from ARDEL_TEST_HUB).
//
// It publishes a generated stand-in file for each of the four catalogue models (never real
// weights), binds 127.0.0.1 on a free port, prints its base address on one line and serves
// until it receives SIGTERM or SIGINT, its parent goes, or its lifetime ends.
//
//   ardel-fake-hub [--size BYTES] [--rate BYTES_PER_SECOND] [--hold-at BYTES --gate DIR]
//                  [--lifetime SECONDS]
//
// --size     length of each stand-in file (default 4 MiB + 123 bytes)
// --rate     throttles every file body, so a page sees several progress events
// --hold-at  every file body stops at this offset until a file named as the model file exists
// --gate     in this folder (a test opens each download's gate when it wants it to go on)
// --lifetime stops by itself after this many seconds (default 600)
//
// GET /_fake/log answers the requests received so far as JSON.
#include "engine/catalogue.hpp"
#include "fake_hub.hpp"
#include "stop_signals.hpp"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>

namespace {

std::uint64_t number(const char* text, const char* option) {
  try {
    return std::stoull(text);
  } catch (const std::exception&) {
    std::cerr << "ardel-fake-hub: " << option << " needs a number\n";
    std::exit(2);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t size = 4 * 1024 * 1024 + 123;
  std::uint64_t rate = 0;
  std::uint64_t lifetime = 600;
  std::optional<std::uint64_t> hold_at;
  std::string gate;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (i + 1 < argc && arg == "--size") {
      size = number(argv[++i], "--size");
    } else if (i + 1 < argc && arg == "--rate") {
      rate = number(argv[++i], "--rate");
    } else if (i + 1 < argc && arg == "--hold-at") {
      hold_at = number(argv[++i], "--hold-at");
    } else if (i + 1 < argc && arg == "--gate") {
      gate = argv[++i];
    } else if (i + 1 < argc && arg == "--lifetime") {
      lifetime = number(argv[++i], "--lifetime");
    } else {
      std::cerr << "usage: ardel-fake-hub [--size BYTES] [--rate BYTES_PER_SECOND] [--hold-at BYTES --gate DIR]"
                   " [--lifetime SECONDS]\n";
      return 2;
    }
  }
  if (hold_at.has_value() == gate.empty()) {
    std::cerr << "ardel-fake-hub: --hold-at and --gate go together\n";
    return 2;
  }

  const ardel::fakes::StopSignals stop("ardel-fake-hub");
  if (!stop.blocked()) return 1;

  ardel::fakes::FakeHub hub;
  std::uint64_t seed = 1;
  auto publish = [&](const ardel::engine::ModelSpec& row) {
    hub.add_file(std::string(row.repo), std::string(row.file), size, seed++);
  };
  for (const auto& row : ardel::engine::chat_models()) publish(row);
  publish(ardel::engine::embedder_model());
  if (rate != 0 || hold_at) {
    ardel::fakes::FileFaults faults;
    faults.bytes_per_second = rate;
    faults.hold_at = hold_at;
    faults.hold_gate = gate;
    hub.set_file_faults(faults);
  }

  std::cout << hub.base() << std::endl;

  stop.wait(lifetime);
  return 0;
}
