#pragma once
// TMaskEdit: an edit whose text follows an edit mask of the form
// "mask;save-literals;blank". Mask characters: "0" digit, "9" optional digit,
// "#" optional digit or sign, "L"/"l" letter, "A"/"a" letter or digit,
// "C"/"c" any character (capitals are required, small letters optional), ">"
// upper case and "<" lower case from there on ("<>" neither), "!" optional
// positions shown as leading blanks, "\" takes the next character as a
// literal; any other character is a literal. The second field "1" (default)
// keeps the literals in Text, "0" leaves them out; the third is the blank
// character (default "_"). The mask is carried out by Qt's input mask, into
// which it is translated (Qt's letters differ: its "9" is required).
//
// EditText shows blanks as the blank character ("__/__/____"); Text shows
// them as spaces ("  /  /    "). Leaving the edit after changing it while a
// required position is blank is refused with EDBEditError; Esc then undoes
// the changes.

#include <stdexcept>
#include <vector>

#include "toolkit/ui/edit.h"

namespace tk {

class EDBEditError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr const char* kMaskEditError =
    "Valor de entrada incompleto. Pulse Esc para deshacer los cambios";

struct TEditMask {
  QString qtMask;  // Qt's input mask, blank character included; empty without a mask
  bool saveLiterals = true;
  QChar blank = u'_';
  bool leadingBlanks = false;
  std::vector<bool> literal;   // per edit position
  std::vector<bool> required;  // per edit position
};

TEditMask ParseEditMask(const QString& mask);

class TMaskEdit : public TEdit {
 public:
  explicit TMaskEdit(QWidget* parent);

  QString EditMask() const { return editMask_; }
  void SetEditMask(const QString& mask);
  bool IsMasked() const { return !mask_.qtMask.isEmpty(); }

  // The text with blanks as spaces; without the literals under ";0".
  QString Text() const;
  // Sets the text in the form Text gives.
  void SetText(const QString& text);
  // The text as shown, blanks as the blank character.
  QString EditText() const;
  // Whether every required position is filled.
  bool Complete() const;
  // Raises EDBEditError when a required position is blank.
  void ValidateEdit() const;
  // Whether every position that takes a character is blank (the text holds
  // nothing but the mask's literals).
  bool IsBlank() const;

  bool WantsDialogKey(uint16_t key) const override;

 protected:
  bool event(QEvent* e) override;
  void AfterEnter() override;
  bool BeforeExit() override;
  void FilterKeyChar(QChar& key) override { (void)key; }

 private:
  QString editMask_;
  TEditMask mask_;
  QString enteredText_;
};

}  // namespace tk
