/*
 * Keeps arrival order by queueing a slot before its text is read. A worker fills the slot and
 * calls wake_, and route_ready() then routes from the front until it meets a slot still unread.
 * The line's mutex guards the queue, the slots in it and the closed flag.
 */
#include "shell/inbox.hpp"

namespace ardel::shell {

Inbox::Inbox(Route route, Wake wake, std::shared_ptr<TaskRunner> readers)
    : route_(std::move(route)), wake_(std::move(wake)), readers_(std::move(readers)) {}

void Inbox::receive(std::string_view text) {
  const bool small = text.size() <= kReadInPlaceBytes;
  {
    std::unique_lock lock(line_->mutex);
    if (line_->closed) return;
    if (small && line_->waiting.empty()) {
      // The common case: nothing to wait for, nothing worth a thread.
      lock.unlock();
      route_(read_message(text));
      return;
    }
  }
  auto slot = std::make_shared<Slot>();
  if (small) {
    slot->message = read_message(text);
    slot->read = true;
    std::lock_guard lock(line_->mutex);
    line_->waiting.push_back(std::move(slot));
    return;  // routed behind the messages still being read
  }
  {
    std::lock_guard lock(line_->mutex);
    line_->waiting.push_back(slot);
  }
  // The task holds the line and slot, not the Inbox, so it can end after the Inbox is gone; the
  // text is copied because the caller's view may not last.
  auto posted = readers_->post([line = line_, slot, text = std::string(text), wake = wake_] {
    PageMessage message = read_message(text);
    {
      std::lock_guard lock(line->mutex);
      if (line->closed) return;
      slot->message = std::move(message);
      slot->read = true;
    }
    wake();
  });
  // The slot is already queued: left unread, it would block everything behind it.
  if (!posted) {
    std::string why = posted.error().kind == Refusal::Kind::Stopped
                          ? std::string("l'application se ferme")
                          : "aucun fil d'exécution disponible (" + posted.error().cause + ")";
    {
      std::lock_guard lock(line_->mutex);
      slot->message.id = salvage_id(text);
      slot->message.refusal = "message refusé : " + why;
      slot->read = true;
    }
    route_ready();
  }
}

void Inbox::route_ready() {
  for (;;) {
    std::shared_ptr<Slot> head;
    {
      std::lock_guard lock(line_->mutex);
      if (line_->closed || line_->waiting.empty() || !line_->waiting.front()->read) return;
      head = std::move(line_->waiting.front());
      line_->waiting.pop_front();
    }
    // Called unlocked, so a route may call receive() or close() itself.
    route_(std::move(head->message));
  }
}

void Inbox::close() {
  std::lock_guard lock(line_->mutex);
  line_->closed = true;
  line_->waiting.clear();
}

}  // namespace ardel::shell
