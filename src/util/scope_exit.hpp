#pragma once
// Runs a piece of cleanup when the scope ends, however it ends (a return or an exception),
// unless dismissed first.
#include <type_traits>
#include <utility>

namespace ardel {

template <typename F>
class ScopeExit {
 public:
  explicit ScopeExit(F cleanup) noexcept(std::is_nothrow_move_constructible_v<F>)
      : cleanup_(std::move(cleanup)) {}
  ~ScopeExit() {
    if (active_) cleanup_();
  }
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;

  // The scope ended as planned: the cleanup is not needed.
  void dismiss() noexcept { active_ = false; }

 private:
  F cleanup_;
  bool active_ = true;
};

}  // namespace ardel
