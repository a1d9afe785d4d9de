#include "engine/server.hpp"

#include "util/fd.hpp"
#include "util/http.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <optional>
#include <system_error>
#include <thread>

namespace ardel::engine {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kLibraryMissing =
    "le moteur n'a pas pu démarrer : une bibliothèque manque à son dossier d'installation. "
    "Réinstaller ardel corrige ce défaut.";
// The dynamic loader ends a program whose shared libraries it cannot find or link with 127.
constexpr int kLoaderFailure = 127;

bool regular_file(const fs::path& path) {
  std::error_code ec;
  auto st = fs::status(path, ec);  // links followed
  return !ec && st.type() == fs::file_type::regular;
}

}  // namespace

std::chrono::milliseconds readiness_deadline() {
#ifdef ARDEL_TEST_HOOKS
  if (const char* text = std::getenv("ARDEL_TEST_READY_MS")) {
    char* end = nullptr;
    long long ms = std::strtoll(text, &end, 10);
    if (end != text && *end == '\0' && ms > 0 && ms <= kReadyDeadline.count()) {
      return std::chrono::milliseconds(ms);
    }
  }
#endif
  return kReadyDeadline;
}

std::optional<fs::path> find_on_path(std::string_view path_list, std::string_view name) {
  // Split on ':'. An empty entry would be the working folder and a relative one a folder
  // below it, wherever the application was started from: only absolute folders are searched.
  std::string_view rest = path_list;
  while (true) {
    auto colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    if (!dir.empty() && dir.front() == '/') {
      auto candidate = fs::path(dir) / name;
      if (regular_file(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

std::expected<fs::path, std::string> find_llama_server(const Host& host) {
  if (!host.resource_dir.empty()) {
    auto candidate = host.resource_dir / "binaries" / kServerExecutable;
    if (regular_file(candidate)) return candidate;
  }
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::unexpected(std::string("PATH introuvable"));
  if (auto found = find_on_path(path, kServerExecutable)) return *found;
  return std::unexpected(std::string(kServerExecutable) + " est introuvable");
}

std::expected<std::uint16_t, std::string> pick_free_port() {
  const std::string prefix = "aucun port disponible : ";
  sys::Fd sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!sock) return std::unexpected(prefix + sys::last_error().message());
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = 0;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(sock.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    return std::unexpected(prefix + sys::last_error().message());
  }
  socklen_t len = sizeof addr;
  if (::getsockname(sock.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return std::unexpected(prefix + sys::last_error().message());
  }
  return ntohs(addr.sin_port);
}

std::vector<std::string> server_arguments(const fs::path& model_path, std::uint16_t port,
                                          const std::vector<std::string>& extra_args) {
  std::vector<std::string> args{"-m", model_path.string(), "--host", kServerHost, "--port",
                                std::to_string(port)};
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  args.emplace_back("--no-webui");
  return args;
}

std::expected<Server, std::string> server_start(EngineState& state, const Host& host,
                                                const fs::path& model_path,
                                                std::string_view model_id,
                                                const std::vector<std::string>& extra_args) {
  auto exe = find_llama_server(host);
  if (!exe) return std::unexpected(exe.error());
  auto port = pick_free_port();
  if (!port) return std::unexpected(port.error());

  std::vector<std::string> argv{exe->string()};
  auto args = server_arguments(model_path, *port, extra_args);
  argv.insert(argv.end(), args.begin(), args.end());

  auto spawned = state.processes->spawn(*exe, argv);
  if (!spawned) return std::unexpected("démarrage du moteur impossible : " + spawned.error());
  const auto deadline = Clock::now() + readiness_deadline();
  Child child = std::move(spawned->child);

  const std::string url =
      std::string("http://") + kServerHost + ":" + std::to_string(*port) + "/health";
  auto fail = [&](std::string text) -> std::expected<Server, std::string> {
    // Errors of both are passed over: a process that is already gone needs neither.
    child.kill();
    child.wait();
    return std::unexpected(std::move(text));
  };

  // The text of a process that has ended, or nothing while it runs.
  auto ended = [&]() -> std::optional<std::string> {
    auto status = child.try_wait();
    if (!status) return std::nullopt;
    if (status->exited && status->code == kLoaderFailure) return std::string(kLibraryMissing);
    return "le moteur s'est arrêté (" + status->describe() + ")";
  };

  while (true) {
    auto now = Clock::now();
    if (now >= deadline) return fail("le moteur n'a pas répondu à temps");
    if (auto text = ended()) return fail(std::move(*text));
    // A probe whose connection is accepted and never answered must not hold the start past
    // its deadline: each probe is bounded by the smaller of 5 s and the time left.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    http::Request probe;
    probe.url = url;
    probe.timeout_ms = std::max<long>(1, std::min(kProbeBound, left).count());
    if (auto answer = http::fetch(probe)) {
      if (answer->head.status >= 200 && answer->head.status <= 299) {
        // Ready only if it is still ours that runs: another program may hold the port (ours
        // then ends, unable to bind it), or the server may have ended right after answering.
        if (auto text = ended()) return fail(std::move(*text));
        break;
      }
    }
    std::this_thread::sleep_for(kProbeInterval);
  }
  return Server{std::move(child), std::string(model_id), *port, std::move(spawned->ticket)};
}

void kill_starting_servers(EngineState& state) { state.processes->close_and_kill(); }

void watch_chat_server(EngineState& state, const Host& host, const Server& server) {
  const std::uint64_t ticket = server.ticket.id();
  state.exits.watch(server.child.pidfd(), [&state, host, ticket] {
    auto engine = state.engine.lock();
    if (!engine->chat || engine->chat->ticket.id() != ticket) return;  // stopped or replaced meanwhile
    server_stop(std::move(*std::exchange(engine->chat, std::nullopt)));
    host.emit(kStatusEvent, EngineStatus::off().to_json());
  });
}

void server_stop(Server server) {
  // A process that cannot be killed or waited for is passed over without a report.
  server.child.kill();
  server.ticket = ProcessTicket();  // killed: off the live list before it is reaped
  server.child.wait();
}

void stop_servers(EngineState& state) {
  auto engine = state.engine.lock();
  if (auto chat = std::exchange(engine->chat, std::nullopt)) server_stop(std::move(*chat));
  if (auto emb = std::exchange(engine->embedder, std::nullopt)) server_stop(std::move(*emb));
}

}  // namespace ardel::engine
