// ardel-fake-updates: the update server's stand-in as a program of its own, for tests that
// drive the application from outside (the test build reads its address and the test key
// from ARDEL_TEST_UPDATES).
//
// It publishes one release: the manifest names the package file given, with the Base64 of
// the signature file given (made by minisign at test time). It binds 127.0.0.1 on a free
// port, prints its base address on one line and serves until it receives SIGTERM or SIGINT,
// its parent goes, or its lifetime ends.
//
//   ardel-fake-updates --version V --package FILE --signature FILE
//                      [--flip OFFSET] [--short] [--manifest-status N] [--lifetime SECONDS]
//
// --flip             serve the package with the byte at OFFSET changed
// --short            end the package's body halfway
// --manifest-status  answer the manifest with this status (204: no update)
//
// GET /_fake/log answers the requests received so far as JSON.
#include "fake_updates.hpp"
#include "stop_signals.hpp"

#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace {

[[noreturn]] void usage() {
  std::cerr << "usage: ardel-fake-updates --version V --package FILE --signature FILE [--flip OFFSET] [--short]"
               " [--manifest-status N] [--lifetime SECONDS]\n";
  std::exit(2);
}

std::uint64_t number(const char* text) {
  try {
    return std::stoull(text);
  } catch (const std::exception&) {
    usage();
  }
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::cerr << "ardel-fake-updates: cannot read " << path << "\n";
    std::exit(2);
  }
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  ardel::fakes::Release release;
  ardel::fakes::PackageFaults faults;
  ardel::fakes::ManifestMode mode;
  std::uint64_t lifetime = 600;
  bool have_package = false;
  bool have_signature = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    const bool value = i + 1 < argc;
    if (value && arg == "--version") {
      release.version = argv[++i];
    } else if (value && arg == "--package") {
      release.package = read_file(argv[++i]);
      have_package = true;
    } else if (value && arg == "--signature") {
      release.signature_file = read_file(argv[++i]);
      have_signature = true;
    } else if (value && arg == "--flip") {
      faults.flip_at = number(argv[++i]);
    } else if (arg == "--short") {
      faults.short_body = true;
    } else if (value && arg == "--manifest-status") {
      mode.status = static_cast<int>(number(argv[++i]));
    } else if (value && arg == "--lifetime") {
      lifetime = number(argv[++i]);
    } else {
      usage();
    }
  }
  if (!have_package || !have_signature) usage();

  const ardel::fakes::StopSignals stop("ardel-fake-updates");
  if (!stop.blocked()) return 1;

  ardel::fakes::FakeUpdates server;
  server.set_release(std::move(release));
  server.set_package_faults(faults);
  server.set_manifest_mode(mode);
  std::cout << server.base() << std::endl;

  stop.wait(lifetime);
  return 0;
}
