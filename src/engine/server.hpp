#pragma once
// The inference-server supervisor: finds `llama-server`, picks a free loopback port, starts
// one server process for one model file, waits until it answers "/health", and stops it.
// Used for the chat model (engine_start) and for the embedding model (started on demand by
// the embedding command), each with its own extra arguments.
#include "engine/engine.hpp"
#include "engine/host.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ardel::engine {

inline constexpr const char* kServerExecutable = "llama-server";
inline constexpr const char* kServerHost = "127.0.0.1";

// Readiness: 180 s after the process was made; a probe every 400 ms after a failed one; a
// single probe never waits longer than 5 s nor beyond the deadline.
inline constexpr std::chrono::milliseconds kReadyDeadline{180'000};
inline constexpr std::chrono::milliseconds kProbeInterval{400};
inline constexpr std::chrono::milliseconds kProbeBound{5'000};

// The readiness deadline in force: 180 s; the test build alone lets ARDEL_TEST_READY_MS
// shorten it.
std::chrono::milliseconds readiness_deadline();

// The first regular file (links followed) called `name` in the folders of a PATH-style list.
// Only absolute folders count: an empty entry, "." or any relative one is passed over, so the
// working folder never supplies the program.
std::optional<std::filesystem::path> find_on_path(std::string_view path_list, std::string_view name);

// "binaries/llama-server" in the resource folder when it is a regular file (links followed),
// else the first regular file named so in the absolute folders of PATH; "PATH introuvable" when
// PATH is unset, "llama-server est introuvable" when none is found.
std::expected<std::filesystem::path, std::string> find_llama_server(const Host& host);

// A port the system reports free on 127.0.0.1 (free again from the moment it is answered
// until the server binds it); "aucun port disponible : " and the cause otherwise.
std::expected<std::uint16_t, std::string> pick_free_port();

// "-m" MODEL "--host" "127.0.0.1" "--port" PORT EXTRA... "--no-webui".
std::vector<std::string> server_arguments(const std::filesystem::path& model_path,
                                          std::uint16_t port,
                                          const std::vector<std::string>& extra_args);

// Starts a server and waits for its readiness. Takes no engine lock (it may take up to the
// readiness deadline); the process is on the engine's process list from its creation, so
// the exit path can kill it while it starts. A start that fails leaves no process behind.
// Errors: the texts of find_llama_server and pick_free_port, "démarrage du moteur
// impossible : " + cause, the library-missing text (exit status 127), "le moteur s'est
// arrêté (exit code: N)" or "(signal: N (SIGNAME))", "le moteur n'a pas répondu à temps".
std::expected<Server, std::string> server_start(EngineState& state, const Host& host,
                                                const std::filesystem::path& model_path,
                                                std::string_view model_id,
                                                const std::vector<std::string>& extra_args);

// Consumes the record: kills the process and waits for its end.
void server_stop(Server server);

// Call once `server` has been stored as the chat server (engine lock held): should its
// process end on its own (killed, crashed) while it is still in the slot, the slot is
// emptied (the process reaped) and the page is told "off" (engine://status), so that it can
// offer a restart rather than fail its next request. A server stopped, released or replaced
// meanwhile is left alone.
void watch_chat_server(EngineState& state, const Host& host, const Server& server);

// Takes the engine lock, stops the chat server, then the embedding server. Sends no event.
void stop_servers(EngineState& state);

// For the exit path, after stop_servers: kills every server process still alive (a start in
// flight is in no slot, so stop_servers cannot reach it), waits briefly for them to end, and
// makes every later server_start fail without making a process.
void kill_starting_servers(EngineState& state);

}  // namespace ardel::engine
