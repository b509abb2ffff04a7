#pragma once
// The toolkit's database exception: the base of every error a dataset, a field
// or a component of the data layer raises. It only carries a message text;
// descendants add what they know (the engine's exception adds its code and
// context strings). No window-toolkit dependency, so the engine can derive
// from it.

#include <exception>
#include <string>

namespace tk {

class EDatabaseError : public std::exception {
 public:
  explicit EDatabaseError(std::string message) : Message(std::move(message)) {}
  const char* what() const noexcept override { return Message.c_str(); }
  const std::string& message() const noexcept { return Message; }

 protected:
  void SetMessage(std::string message) { Message = std::move(message); }

 private:
  std::string Message;
};

// Raises EDatabaseError with the given message; never returns.
[[noreturn]] void DatabaseError(const std::string& message);

}  // namespace tk
