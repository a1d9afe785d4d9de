/*
 * Builds answers and events as JSON objects and passes both to post, which appends them under the
 * mutex and calls the wake callback for the first message since the last take_batch. take_batch
 * swaps the queue out and serialises it outside the lock. Two atomic flags, never reset, turn away
 * events first and then everything.
 */
#include "shell/outbox.hpp"

namespace ardel::shell {

Outbox::Outbox(Wake wake) : wake_(std::move(wake)) {}

void Outbox::answer(std::uint64_t id, const std::expected<Json, std::string>& result) {
  Json m = Json::object();
  m["kind"] = "answer";
  m["id"] = id;
  m["ok"] = result.has_value();
  if (result) {
    m["value"] = *result;
  } else {
    m["error"] = result.error();
  }
  post(std::move(m), false);
}

void Outbox::emit(std::string_view event, const Json& payload) {
  if (events_stopped_.load()) return;
  Json m = Json::object();
  m["kind"] = "event";
  m["event"] = std::string(event);
  m["payload"] = payload;
  post(std::move(m), true);
}

void Outbox::post(Json message, bool event) {
  if (closed_.load()) return;
  bool wake = false;
  {
    std::lock_guard guard(mutex_);
    // Checked again under the lock: an event built while stop_events ran must not slip in
    // behind the purge.
    if (closed_.load() || (event && events_stopped_.load())) return;
    queue_.push_back(std::move(message));
    if (!wake_pending_) {
      wake_pending_ = true;
      wake = true;
    }
  }
  // Called after the lock is released, so a callback that runs take_batch directly does not
  // deadlock.
  if (wake && wake_) wake_();
}

void Outbox::stop_events() {
  // Set before locking: a post that held the mutex first is purged below, a later one sees the
  // flag.
  events_stopped_.store(true);
  std::lock_guard guard(mutex_);
  std::erase_if(queue_, [](const Json& m) { return m.value("kind", "") == "event"; });
}

void Outbox::close() {
  events_stopped_.store(true);
  closed_.store(true);
  std::lock_guard guard(mutex_);
  queue_.clear();
}

std::string Outbox::take_batch() {
  std::vector<Json> items;
  {
    std::lock_guard guard(mutex_);
    items.swap(queue_);
    wake_pending_ = false;
  }
  if (items.empty() || closed_.load()) return {};
  Json batch = Json::array();
  for (auto& m : items) batch.push_back(std::move(m));
  return dump_json(batch);
}

}  // namespace ardel::shell
