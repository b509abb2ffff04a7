#pragma once
// A one-line edit, with a length limit, a character case and a password
// character.

#include <QLineEdit>

#include <cstdint>

#include "toolkit/ui/control.h"

namespace tk {

enum class TEditCharCase : uint8_t { ecNormal, ecUpperCase, ecLowerCase };
using enum TEditCharCase;

class TEdit : public TWidget<QLineEdit> {
 public:
  explicit TEdit(QWidget* parent);

  QString Text() const { return text(); }
  void SetText(const QString& text);
  // 0: no limit.
  int32_t MaxLength() const { return maxLength_; }
  void SetMaxLength(int32_t length);
  // Case is changed character by character, so the length never changes.
  TEditCharCase CharCase() const { return charCase_; }
  void SetCharCase(TEditCharCase charCase);
  // A non-null character hides the text behind that character ("*").
  QChar PasswordChar() const { return passwordChar_; }
  void SetPasswordChar(QChar ch);
  bool ReadOnly() const { return isReadOnly(); }
  void SetReadOnly(bool readOnly) { setReadOnly(readOnly); }
  int32_t SelStart() const;
  void SetSelStart(int32_t start);
  int32_t SelLength() const;
  void SetSelLength(int32_t length);
  QString SelText() const { return selectedText(); }
  void SelectAll() { selectAll(); }
  bool Modified() const { return isModified(); }
  void SetModified(bool modified) { setModified(modified); }

  TNotifyEvent OnChange;

 protected:
  void FilterKeyChar(QChar& key) override;
  QString ApplyCharCase(const QString& text) const;

 private:
  int32_t maxLength_ = 0;
  TEditCharCase charCase_ = ecNormal;
  QChar passwordChar_;
};

}  // namespace tk
