#pragma once
// TFirstError: runs every step of a series that must all run (closing the
// files of a table, ending the engine's pools) and raises the first failure
// once the series is over.
//
//   platform::TFirstError first;
//   first.Run([&] { CloseA(); });
//   first.Run([&] { CloseB(); });   // runs even when CloseA raised
//   first.Raise();                  // CloseA's error, else CloseB's, else nothing
//
// Run never raises: a step's exception is kept when it is the first, dropped
// otherwise. Keep() records the exception being handled, for a catch block
// that does more than keep it.

#include <exception>
#include <utility>

namespace platform {

class TFirstError {
 public:
  template <class Step>
  void Run(Step&& step) noexcept {
    try {
      std::forward<Step>(step)();
    } catch (...) {
      Keep();
    }
  }

  // Inside a catch block: keeps the exception being handled when it is the
  // first.
  void Keep() noexcept {
    if (!first_) first_ = std::current_exception();
  }

  bool Failed() const noexcept { return static_cast<bool>(first_); }

  // Raises the first failure, if any; the series starts over afterwards.
  void Raise() {
    if (first_) std::rethrow_exception(std::exchange(first_, nullptr));
  }

 private:
  std::exception_ptr first_;
};

}  // namespace platform
