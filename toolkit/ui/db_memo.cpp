/*
 * Edits a field's text in a multi-line memo. DataChange loads the field with its line breaks
 * converted for the editor, and typing marks the link modified. UpdateData writes the text back,
 * which BeforeExit requests when the focus is about to leave.
 */
#include "toolkit/ui/db_memo.h"

#include <QKeyEvent>

#include <exception>

#include "toolkit/ui/event_guard.h"
#include "toolkit/ui/field_input.h"

namespace tk {

TDBMemo::TDBMemo(QWidget* parent) : TMemo(parent) {
  dataLink_.SetControl(this);
  dataLink_.FollowTextEditor([this] { DataChange(); }, [this] { UpdateData(); });
  connect(this, &QPlainTextEdit::textChanged, this, [this] {
    if (!settingText_) dataLink_.Modified();
  });
}

TDBMemo::~TDBMemo() {
  dataLink_.ClearEvents();
}

void TDBMemo::SetReadOnly(bool readOnly) {
  readOnly_ = readOnly;
  dataLink_.SetReadOnly(readOnly);
  setReadOnly(readOnly);
}

void TDBMemo::DataChange() {
  // Loading the text raises textChanged; the flag keeps that from counting as a user's edit.
  settingText_ = true;
  TField* field = Field();
  const QString text = field == nullptr
                           ? QString()
                           : FieldTextToLines(field->IsBlob() ? field->AsString() : field->Text());
  if (text != toPlainText()) SetText(text);
  SetModified(false);
  settingText_ = false;
}

void TDBMemo::UpdateData() {
  TField* field = Field();
  if (field == nullptr) return;
  try {
    SetFieldTextFromInput(field, LinesToFieldText(toPlainText()));
  } catch (...) {
    // Rejected text stays selected and the error goes on to the caller.
    selectAll();
    if (!hasFocus()) KeepFocus(this);
    throw;
  }
}

bool TDBMemo::WantsDialogKey(uint16_t key) const {
  // Claims Esc only while there are changes to undo; event() then resets them.
  if (key == VK_ESCAPE && dataLink_.IsModified()) return true;
  return TMemo::WantsDialogKey(key);
}

bool TDBMemo::event(QEvent* e) {
  if (e->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(e);
    if (key->key() == Qt::Key_Escape && dataLink_.IsModified()) {
      dataLink_.Reset();
      e->accept();
      return true;
    }
    // When the dataset refuses to edit, the key is swallowed before it can alter the text.
    if (IsEditingKey(*key) && !readOnly_ && !dataLink_.Edit()) {
      e->accept();
      return true;
    }
    shortcut_ = key->modifiers() & Qt::ControlModifier;
    const bool result = TMemo::event(e);
    shortcut_ = false;
    return result;
  }
  return TMemo::event(e);
}

void TDBMemo::FilterKeyChar(QChar& key) {
  const char16_t c = key.unicode();
  const bool lineBreak = c == u'\r' || c == u'\n';
  if (shortcut_) return;
  if ((c < 0x20 && !lineBreak && c != u'\t') || c == 0x7F) return;
  // Both line breaks are tested as CR, so LF gets the same answer. A null key types nothing.
  if (readOnly_ || !AcceptFieldChar(dataLink_, lineBreak ? QChar(u'\r') : key)) key = QChar();
}

bool TDBMemo::BeforeExit() {
  try {
    dataLink_.UpdateRecord();
  } catch (...) {
    KeepFocus(this);
    PassEscapedException(std::current_exception(), this);
    // False keeps the focus here when the record could not be updated.
    return false;
  }
  return true;
}

}  // namespace tk
