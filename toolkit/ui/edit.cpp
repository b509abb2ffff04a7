/*
 * Wraps QLineEdit so that text set by code follows the same character case and length limit as
 * typed text. Changes go from textChanged through Fire to OnChange, so a handler's exception does
 * not reach Qt. SetText adjusts the value before the widget sees it, so one call gives at most one
 * change.
 */
#include "toolkit/ui/edit.h"

#include <algorithm>

#include "toolkit/ui/event_guard.h"

namespace tk {

TEdit::TEdit(QWidget* parent) : TWidget<QLineEdit>(parent) {
  connect(this, &QLineEdit::textChanged, this, [this] {
    if (OnChange) Fire(this, [&] { OnChange(this); });
  });
}

QString TEdit::ApplyCharCase(const QString& text) const {
  if (charCase_ == ecNormal) return text;
  QString result = text;
  for (QChar& ch : result) ch = charCase_ == ecUpperCase ? ch.toUpper() : ch.toLower();
  return result;
}

void TEdit::SetText(const QString& text) {
  QString value = ApplyCharCase(text);
  if (maxLength_ > 0 && value.size() > maxLength_) value.truncate(maxLength_);
  setText(value);
}

void TEdit::SetMaxLength(int32_t length) {
  maxLength_ = std::max(length, 0);
  // QLineEdit has no "unlimited" setting, so zero puts back its default limit.
  setMaxLength(maxLength_ > 0 ? maxLength_ : 32767);
}

void TEdit::SetCharCase(TEditCharCase charCase) {
  charCase_ = charCase;
  const QString converted = ApplyCharCase(text());
  // Skipping an equal text keeps the cursor, undo history and modified flag, which setText resets.
  if (converted != text()) setText(converted);
}

void TEdit::SetPasswordChar(QChar ch) {
  passwordChar_ = ch;
  setEchoMode(ch.isNull() ? QLineEdit::Normal : QLineEdit::Password);
}

int32_t TEdit::SelStart() const {
  // The cursor may stand at the selection's end.
  return hasSelectedText() ? selectionStart() : cursorPosition();
}

void TEdit::SetSelStart(int32_t start) {
  setCursorPosition(std::clamp<int32_t>(start, 0, static_cast<int32_t>(text().size())));
}

int32_t TEdit::SelLength() const {
  return static_cast<int32_t>(selectedText().size());
}

void TEdit::SetSelLength(int32_t length) {
  setSelection(SelStart(), length);
}

void TEdit::FilterKeyChar(QChar& key) {
  if (charCase_ == ecUpperCase) key = key.toUpper();
  if (charCase_ == ecLowerCase) key = key.toLower();
}

}  // namespace tk
