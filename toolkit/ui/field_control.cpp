#include "toolkit/ui/field_control.h"

#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTimer>

#include "toolkit/ui/application.h"

namespace tk {
namespace {

void Beep() {
  if (TApplication* app = TApplication::Instance()) app->Beep();
}

}  // namespace

// Keys that change a line or a memo without typing a character.
bool IsEditingKey(const QKeyEvent& key) {
  if (key.key() == Qt::Key_Backspace || key.key() == Qt::Key_Delete) return true;
  for (QKeySequence::StandardKey standard :
       {QKeySequence::Paste, QKeySequence::Cut, QKeySequence::Undo, QKeySequence::Redo,
        QKeySequence::DeleteEndOfWord, QKeySequence::DeleteStartOfWord,
        QKeySequence::DeleteEndOfLine, QKeySequence::DeleteCompleteLine})
    if (key.matches(standard)) return true;
  return false;
}

// Takes a typed character for a field: false drops it (with the beep when the
// field cannot hold it).
bool AcceptFieldChar(TFieldDataLink& link, QChar key) {
  TField* field = link.Field();
  if (field == nullptr) return false;
  if (!field->IsValidChar(key.unicode())) {
    Beep();
    return false;
  }
  return link.Edit();
}

// Puts the focus back on a control that refused to be left, once the focus
// change under way is over.
void KeepFocus(QWidget* widget) {
  QPointer<QWidget> guard(widget);
  QTimer::singleShot(0, widget, [guard] {
    if (!guard) return;
    guard->setFocus(Qt::OtherFocusReason);
    if (auto* line = qobject_cast<QLineEdit*>(guard.data())) line->selectAll();
    if (auto* text = qobject_cast<QPlainTextEdit*>(guard.data())) text->selectAll();
  });
}

}  // namespace tk
