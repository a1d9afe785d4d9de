#pragma once
// A value that can only be reached with its lock held: lock() answers a guard through which
// the value is read and written, and the lock is let go with the guard.
#include <mutex>
#include <optional>
#include <utility>

namespace ardel {

template <typename T>
class Locked {
 public:
  class Guard {
   public:
    T& operator*() const { return *value_; }
    T* operator->() const { return value_; }

   private:
    friend class Locked;
    Guard(std::unique_lock<std::mutex> lock, T& value) : lock_(std::move(lock)), value_(&value) {}
    std::unique_lock<std::mutex> lock_;
    T* value_;
  };

  template <typename... Args>
  explicit Locked(Args&&... args) : value_(std::forward<Args>(args)...) {}
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

  // Waits for the lock.
  Guard lock() { return Guard(std::unique_lock(mutex_), value_); }
  // The guard when the lock is free now, else nothing.
  std::optional<Guard> try_lock() {
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return std::nullopt;
    return Guard(std::move(lock), value_);
  }

 private:
  std::mutex mutex_;
  T value_;
};

}  // namespace ardel
