#pragma once
// TryFinally: the one way to run cleanup that can itself fail.
//
// TryFinally(body, cleanup) runs body, then cleanup, on every path:
//   - body returns: cleanup runs; an exception of cleanup goes on to the
//     caller (body's result is dropped);
//   - body raises: cleanup runs; body's exception goes on, and an exception
//     of cleanup is dropped, so the first failure is the one reported.
// Body's result is returned. Cleanup that can raise (a lock release, an index
// restore, a re-positioning) never runs in a destructor, where a second
// exception would end the process: it runs here.

#include <exception>
#include <type_traits>
#include <utility>

namespace platform {

template <class Body, class Cleanup>
decltype(auto) TryFinally(Body&& body, Cleanup&& cleanup) {
  // Body's failure goes on; the cleanup runs first, and its own failure is
  // dropped.
  const auto failed = [&] {
    try {
      cleanup();
    } catch (...) {
    }
  };
  using TResult = std::invoke_result_t<Body&>;
  if constexpr (std::is_void_v<TResult>) {
    try {
      body();
    } catch (...) {
      failed();
      throw;
    }
    cleanup();
  } else {
    TResult result = [&]() -> TResult {
      try {
        return body();
      } catch (...) {
        failed();
        throw;
      }
    }();
    cleanup();
    return result;
  }
}

}  // namespace platform
