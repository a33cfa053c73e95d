#pragma once

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace mirl {

template <class Signature>
class FunctionRef;

/// A non-owning reference to a callable, for the caller-supplied functions that an operation
/// calls synchronously and does not keep: no allocation, one indirect call.
///
/// It must not outlive the callable it refers to; as a parameter it never does.
template <class Result, class... Args>
class FunctionRef<Result(Args...)> {
 public:
  template <class Callable>
  requires(!std::is_same_v<std::remove_cvref_t<Callable>, FunctionRef> &&
           std::is_invocable_r_v<Result, Callable&, Args...>)
      // NOLINTNEXTLINE(google-explicit-constructor,bugprone-forwarding-reference-overload)
      FunctionRef(Callable&& callable)
  noexcept : call_(&invoke<std::remove_reference_t<Callable>>) {
    if constexpr (std::is_function_v<std::remove_reference_t<Callable>>) {
      target_.function = reinterpret_cast<void (*)()>(&callable);
    } else {
      target_.object = const_cast<void*>(static_cast<const void*>(std::addressof(callable)));
    }
  }

  Result operator()(Args... args) const { return call_(target_, std::forward<Args>(args)...); }

 private:
  union Target {
    void* object;
    void (*function)();
  };

  template <class Callable>
  static Result invoke(Target target, Args... args) {
    if constexpr (std::is_void_v<Result>) {
      // A void reference drops whatever the callable answers.
      std::invoke(callableOf<Callable>(target), std::forward<Args>(args)...);
    } else {
      return std::invoke(callableOf<Callable>(target), std::forward<Args>(args)...);
    }
  }

  template <class Callable>
  static Callable& callableOf(Target target) noexcept {
    if constexpr (std::is_function_v<Callable>) {
      return *reinterpret_cast<Callable*>(target.function);
    } else {
      return *static_cast<Callable*>(target.object);
    }
  }

  Target target_;
  Result (*call_)(Target, Args...);
};

}  // namespace mirl
