#pragma once
// What the stand-in does, read from the model file it is given with -m. The file is a small
// JSON object; any other content (an empty or binary dummy model) gives the default
// behaviour: ready at once, never exits on its own.
//
// Keys (all optional):
//   "healthDelayMs": N     "/health" answers 503 for N ms after start, then 200
//   "readyFile": PATH      "/health" answers 503 until PATH exists (then the delay applies)
//   "neverReady": true     "/health" always answers 503
//   "healthHangMs": N      each "/health" request waits N ms before answering
//   "exitAfterMs": N       the process ends N ms after start (0: at once, before it binds
//                          its port, so that no probe can ever be answered) ...
//   "exitCode": C          ... with exit code C (default 1) ...
//   "signal": S            ... or by signal S, when given
//   "foreignHealth": true  another process holds the port and answers "/health" with 200,
//                          as a program that took the port first would: this one gives way
//                          (exit code 4, the port cannot be bound) as soon as a probe reaches
//                          that process, which answers only once this one has ended
//   "log": PATH            the request log (see RequestLog)
// Keys of the chat and embedding routes live beside these, in the same object (`raw`).
//
// The request log is the file named by "log", else by the environment variable
// LLAMA_STANDIN_LOG; without either nothing is logged. One JSON object per line, appended:
//   {"event":"start","pid":P,"argv":[...]}          once, before the port is bound
//   {"event":"request","method":M,"path":P,"status":S,"body":B}   after every answer
//   {"event":"exit","code":C} / {"event":"signal","signal":S}     before a planned end
//   {"event":"orphaned","parent":P}   the process that started it has gone (it ends 5 s later)
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>

namespace standin {

using Json = nlohmann::ordered_json;

struct Behaviour {
  std::chrono::milliseconds health_delay{0};
  std::string ready_file;
  bool never_ready = false;
  bool foreign_health = false;
  std::chrono::milliseconds health_hang{0};
  std::optional<std::chrono::milliseconds> exit_after;
  int exit_code = 1;
  std::optional<int> signal;
  std::string log_path;
  Json raw = Json::object();  // the whole object, for the routes' own keys
};

// Reads the model file. nullopt when it cannot be read at all (missing file).
std::optional<Behaviour> load_behaviour(const std::string& model_path);

class RequestLog {
 public:
  explicit RequestLog(const std::string& path);
  RequestLog(const RequestLog&) = delete;
  RequestLog& operator=(const RequestLog&) = delete;
  ~RequestLog();

  // Appends one line and flushes it, so that a test reads it while the process runs.
  void write(const Json& record);

 private:
  std::mutex mutex_;
  std::FILE* file_ = nullptr;
};

}  // namespace standin
