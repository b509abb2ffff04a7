#pragma once
// The mask character of a password edit is the style's choice; the engine's
// prompts show "*" on every style, as their texts say.

#include <QLineEdit>

namespace tk {

// Gives the edit a style (owned by the edit) whose password character is
// the edit's PasswordChar.
void UsePasswordCharStyle(QLineEdit& edit);

}  // namespace tk
