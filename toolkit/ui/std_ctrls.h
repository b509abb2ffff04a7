#pragma once
// The standard controls: labels, push buttons, one-line and multi-line edits,
// list boxes, combo boxes and group boxes. Captions keep their "&" marks:
// buttons underline the marked letter, labels show the text without marks.

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>

#include "toolkit/ui/control.h"

namespace tk {

enum class TTextLayout : uint8_t { tlTop, tlCenter, tlBottom };
using enum TTextLayout;

class TLabel : public TWidget<QLabel> {
 public:
  explicit TLabel(QWidget* parent);

  QString Caption() const { return caption_; }
  void SetCaption(const QString& caption);
  bool AutoSize() const { return autoSize_; }
  void SetAutoSize(bool autoSize);
  bool WordWrap() const { return wordWrap_; }
  void SetWordWrap(bool wrap);
  TAlignment Alignment() const { return alignment_; }
  void SetAlignment(TAlignment alignment);
  TTextLayout Layout() const { return layout_; }
  void SetLayout(TTextLayout layout);
  bool Transparent() const { return transparent_; }
  void SetTransparent(bool transparent);
  void SetColor(TColor color) override;
  // Fits the label to its text: the natural width without word wrap, the
  // wrapped height at the current width with it.
  void AdjustBounds();

 protected:
  bool event(QEvent* e) override;

 private:
  void ApplyAlignment();
  QString caption_;
  bool autoSize_ = true;
  bool wordWrap_ = false;
  TAlignment alignment_ = taLeftJustify;
  TTextLayout layout_ = tlTop;
  bool transparent_ = false;
};

class TButton : public TWidget<QPushButton> {
 public:
  explicit TButton(QWidget* parent);

  QString Caption() const { return text(); }
  void SetCaption(const QString& caption) { setText(caption); }
  // Enter clicks the default button unless another button has the focus.
  bool Default() const { return default_; }
  void SetDefault(bool value);
  // Esc clicks the cancel button.
  bool Cancel() const { return cancel_; }
  void SetCancel(bool value) { cancel_ = value; }
  TModalResult ModalResult() const { return modalResult_; }
  void SetModalResult(TModalResult result) { modalResult_ = result; }

  // Puts ModalResult on the form, then fires OnClick.
  void Click() override;

 protected:
  bool ClicksOnMouseRelease() const override { return false; }

 private:
  bool default_ = false;
  bool cancel_ = false;
  TModalResult modalResult_ = mrNone;
};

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

enum class TScrollStyle : uint8_t { ssNone, ssHorizontal, ssVertical, ssBoth };
using enum TScrollStyle;

// The scroll bars of a text box: always shown where the style asks for them,
// never elsewhere.
void ApplyScrollBars(QAbstractScrollArea* box, TScrollStyle style);
// A text box's frame: sunken 3-D, or flat (a single line).
void ApplyCtl3D(QFrame* box, bool ctl3D);

class TMemo : public TWidget<QPlainTextEdit> {
 public:
  explicit TMemo(QWidget* parent);

  QString Text() const { return toPlainText(); }
  void SetText(const QString& text) { setPlainText(text); }
  QStringList Lines() const;
  void SetLines(const QStringList& lines) { setPlainText(lines.join(u'\n')); }
  bool ReadOnly() const { return isReadOnly(); }
  void SetReadOnly(bool readOnly) { setReadOnly(readOnly); }
  bool WordWrap() const { return wordWrap_; }
  void SetWordWrap(bool wrap);
  TScrollStyle ScrollBars() const { return scrollBars_; }
  void SetScrollBars(TScrollStyle style);
  bool WantReturns() const { return wantReturns_; }
  void SetWantReturns(bool want) { wantReturns_ = want; }
  // The sunken 3-D frame (off: a flat single line).
  bool Ctl3D() const { return ctl3D_; }
  void SetCtl3D(bool ctl3D);
  bool Modified() const { return document()->isModified(); }
  void SetModified(bool modified) { document()->setModified(modified); }

  bool WantsDialogKey(uint16_t key) const override;

  TNotifyEvent OnChange;

 private:
  bool wordWrap_ = true;
  bool wantReturns_ = true;
  bool ctl3D_ = true;
  TScrollStyle scrollBars_ = ssNone;
};

class TListBox : public TWidget<QListWidget> {
 public:
  explicit TListBox(QWidget* parent);

  QStringList Items() const;
  void SetItems(const QStringList& items);
  void AddItem(const QString& item) { addItem(item); }
  int32_t Count() const { return count(); }
  void Clear() { clear(); }
  // -1: no item selected. Setting it by code fires no OnClick.
  int32_t ItemIndex() const { return currentRow(); }
  void SetItemIndex(int32_t index);

 protected:
  bool ClicksOnMouseRelease() const override { return false; }

 private:
  bool settingByCode_ = false;
};

enum class TComboBoxStyle : uint8_t { csDropDown, csDropDownList };
using enum TComboBoxStyle;

class TComboBox : public TWidget<QComboBox> {
 public:
  explicit TComboBox(QWidget* parent);

  TComboBoxStyle Style() const { return style_; }
  void SetStyle(TComboBoxStyle style);
  QStringList Items() const;
  void SetItems(const QStringList& items);
  int32_t ItemIndex() const { return currentIndex(); }
  void SetItemIndex(int32_t index);
  QString Text() const { return currentText(); }
  void SetText(const QString& text);
  int32_t DropDownCount() const { return maxVisibleItems(); }
  void SetDropDownCount(int32_t count) { setMaxVisibleItems(count); }
  bool DroppedDown() const;

  bool WantsDialogKey(uint16_t key) const override;

  // The text or the chosen item changed through the user.
  TNotifyEvent OnChange;

 protected:
  bool ClicksOnMouseRelease() const override { return false; }
  // Keys typed into the edit part reach the combo box's key events.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  TComboBoxStyle style_ = csDropDown;
  bool settingByCode_ = false;
  bool forwarding_ = false;
};

class TGroupBox : public TWidget<QGroupBox> {
 public:
  explicit TGroupBox(QWidget* parent);

  QString Caption() const { return title(); }
  void SetCaption(const QString& caption) { setTitle(caption); }
};

}  // namespace tk
