// A callable borrowed for the length of one call: a pointer to the callable and one to a
// function that invokes it. Unlike std::function it never copies the callable, so a lambda
// capturing any number of references costs no allocation. The callable must outlive the
// reference; take one only as a parameter.
//
// Thread safety: a reference is used where it was taken, on that thread, while the callable lives.
#pragma once

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace fl {

template <typename Signature>
class FunctionRef;

template <typename R, typename... Args>
class FunctionRef<R(Args...)> {
 public:
  template <typename F>
  requires(!std::is_same_v<std::remove_cvref_t<F>, FunctionRef> &&
           std::is_invocable_r_v<R, F&, Args...>) FunctionRef(F&& f)
  noexcept  // NOLINT: implicit, as a parameter type
      : callable_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
        invoke_([](void* c, Args... args) -> R {
          return std::invoke(*static_cast<std::remove_reference_t<F>*>(c),
                             std::forward<Args>(args)...);
        }) {}

  R operator()(Args... args) const { return invoke_(callable_, std::forward<Args>(args)...); }

 private:
  void* callable_;
  R (*invoke_)(void*, Args...);
};

}  // namespace fl
