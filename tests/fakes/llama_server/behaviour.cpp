#include "behaviour.hpp"

#include <fstream>
#include <iterator>

namespace standin {
namespace {

std::chrono::milliseconds ms(const Json& v) {
  // Anything but an integer counts as 0. For "exitAfterMs" that still sets a value, so "5" in
  // quotes means an end at once, not no end.
  return std::chrono::milliseconds(v.is_number_integer() ? v.get<long long>() : 0);
}

}  // namespace

std::optional<Behaviour> load_behaviour(const std::string& model_path) {
  std::ifstream in(model_path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Behaviour b;
  Json raw = Json::parse(text, nullptr, false);
  if (raw.is_discarded() || !raw.is_object()) return b;
  b.raw = raw;
  if (raw.contains("healthDelayMs")) b.health_delay = ms(raw["healthDelayMs"]);
  if (raw.contains("readyFile") && raw["readyFile"].is_string()) b.ready_file = raw["readyFile"];
  b.never_ready = raw.value("neverReady", false);
  b.foreign_health = raw.value("foreignHealth", false);
  if (raw.contains("healthHangMs")) b.health_hang = ms(raw["healthHangMs"]);
  if (raw.contains("exitAfterMs")) b.exit_after = ms(raw["exitAfterMs"]);
  if (raw.contains("exitCode") && raw["exitCode"].is_number_integer()) b.exit_code = raw["exitCode"];
  if (raw.contains("signal") && raw["signal"].is_number_integer()) b.signal = raw["signal"].get<int>();
  if (raw.contains("log") && raw["log"].is_string()) b.log_path = raw["log"];
  return b;
}

RequestLog::RequestLog(const std::string& path) {
  // Append mode keeps the records of earlier processes that used the same log.
  if (!path.empty()) file_ = std::fopen(path.c_str(), "a");
}

RequestLog::~RequestLog() {
  if (file_ != nullptr) std::fclose(file_);
}

void RequestLog::write(const Json& record) {
  std::lock_guard lock(mutex_);
  if (file_ == nullptr) return;
  // Request bodies may hold invalid UTF-8, on which dump() would throw by default; here the bad
  // bytes are replaced.
  std::string line = record.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), file_);
  std::fflush(file_);
}

}  // namespace standin
