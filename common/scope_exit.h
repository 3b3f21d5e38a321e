// Runs a function when the scope ends, however it ends, unless dismissed.
//
// Thread safety: a ScopeExit belongs to its scope, and so to the thread that runs it.
#pragma once

#include <utility>

namespace fl {

template <typename F>
class ScopeExit {
 public:
  explicit ScopeExit(F f) : f_(std::move(f)) {}
  ~ScopeExit() {
    if (armed_) f_();
  }
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;
  void Dismiss() { armed_ = false; }

 private:
  F f_;
  bool armed_ = true;
};

}  // namespace fl
