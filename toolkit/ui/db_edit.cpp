/*
 * Shows and edits one field of the current record in a masked line edit. The link calls DataChange
 * to show the field and UpdateData to write the text back. ShowText switches between the field's
 * edit text under its mask, used with the focus, and its display text, used without it. A key
 * passes through event, which may have to start an edit first.
 */
#include "toolkit/ui/db_edit.h"

#include <QKeyEvent>

#include <algorithm>
#include <exception>
#include <string>

#include "toolkit/ui/event_guard.h"
#include "toolkit/ui/field_input.h"

namespace tk {
namespace {

Qt::Alignment ToQtAlignment(TAlignment alignment) {
  switch (alignment) {
    case taRightJustify:
      return Qt::AlignRight | Qt::AlignVCenter;
    case taCenter:
      return Qt::AlignHCenter | Qt::AlignVCenter;
    default:
      return Qt::AlignLeft | Qt::AlignVCenter;
  }
}

}  // namespace

TDBEdit::TDBEdit(QWidget* parent) : TMaskEdit(parent) {
  dataLink_.SetControl(this);
  dataLink_.FollowTextEditor([this] { DataChange(); }, [this] { UpdateData(); });
  connect(this, &QLineEdit::textEdited, this, [this] {
    if (!settingText_) dataLink_.Modified();
  });
}

TDBEdit::~TDBEdit() {
  // The link belongs to a base and outlives this body, so its callbacks, which capture this, must
  // go first.
  dataLink_.ClearEvents();
}

void TDBEdit::SetReadOnly(bool readOnly) {
  readOnly_ = readOnly;
  dataLink_.SetReadOnly(readOnly);
  setReadOnly(readOnly);
}

void TDBEdit::ShowText(bool forEditing) {
  settingText_ = true;
  TField* field = Field();
  editing_ = forEditing && field != nullptr;
  if (field == nullptr) {
    SetEditMask(QString());
    TMaskEdit::SetText(QString());
  } else {
    setAlignment(ToQtAlignment(field->Alignment()));
    // A string field takes no more characters than it holds.
    if (MaxLength() == 0)
      setMaxLength(field->DataType() == ftString || field->DataType() == ftFixedChar
                       ? std::max(field->Size(), 1)
                       : 32767);
    if (editing_) {
      // The mask goes first so that the text is set under it; display text is shown without one.
      SetEditMask(QString::fromStdString(field->EditMask()));
      TMaskEdit::SetText(QString::fromStdString(field->Text()));
    } else {
      SetEditMask(QString());
      TMaskEdit::SetText(QString::fromStdString(field->DisplayText()));
    }
  }
  setModified(false);
  settingText_ = false;
}

void TDBEdit::DataChange() {
  ShowText(hasFocus());
  if (hasFocus()) selectAll();
}

void TDBEdit::UpdateData() {
  TField* field = Field();
  if (field == nullptr) return;
  try {
    ValidateEdit();
    // A mask left blank clears the field.
    const std::string text = IsMasked() && IsBlank() ? std::string() : Text().toStdString();
    SetFieldTextFromInput(field, text);
  } catch (...) {
    selectAll();
    // A post can get here while the focus is elsewhere; the rethrow tells the caller that the
    // field refused the text.
    if (!hasFocus()) KeepFocus(this);
    throw;
  }
}

bool TDBEdit::WantsDialogKey(uint16_t key) const {
  // Claims Esc only while a change is pending, so that event can undo it.
  if (key == VK_ESCAPE && dataLink_.IsModified()) return true;
  return TMaskEdit::WantsDialogKey(key);
}

bool TDBEdit::event(QEvent* e) {
  if (e->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(e);
    if (key->key() == Qt::Key_Escape && dataLink_.IsModified()) {
      dataLink_.Reset();
      selectAll();
      e->accept();
      return true;
    }
    if (IsEditingKey(*key) && !dataLink_.Edit()) {
      e->accept();
      return true;
    }
    // FilterKeyChar sees only the character, so this flag carries the Ctrl state for the length of
    // the call.
    shortcut_ = key->modifiers() & Qt::ControlModifier;
    const bool result = TMaskEdit::event(e);
    shortcut_ = false;
    return result;
  }
  return TMaskEdit::event(e);
}

void TDBEdit::FilterKeyChar(QChar& key) {
  // Control characters (Enter, Tab, Esc, the editing keys) and Ctrl
  // shortcuts are not text.
  if (shortcut_ || key.unicode() < 0x20 || key.unicode() == 0x7F) return;
  if (!AcceptFieldChar(dataLink_, key)) {
    key = QChar();
    return;
  }
  TEdit::FilterKeyChar(key);
}

void TDBEdit::AfterEnter() {
  // A pending change, such as a refused text, must not be overwritten by the field's value.
  if (!dataLink_.IsModified()) {
    ShowText(true);
    selectAll();
  }
  TMaskEdit::AfterEnter();
}

bool TDBEdit::BeforeExit() {
  if (!TMaskEdit::BeforeExit()) return false;
  try {
    dataLink_.UpdateRecord();
  } catch (...) {
    KeepFocus(this);
    PassEscapedException(std::current_exception(), this);
    return false;
  }
  // Runs only after a successful update, since it replaces the typed text.
  ShowText(false);
  return true;
}

}  // namespace tk
