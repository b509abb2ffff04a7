/*
 * Translates an edit mask into a Qt input mask and converts between Qt's displayed text and the
 * form callers use. ParseEditMask also records, per edit position, whether it is a literal and
 * whether it is required; Text, SetText, Complete and IsBlank walk the displayed text by those
 * indexes. enteredText_ and Qt's modified flag carry the undo state: SetText and AfterEnter store
 * the text, Esc restores it, and BeforeExit refuses to leave a changed, incomplete edit.
 */
#include "toolkit/ui/mask_edit.h"

#include <QKeyEvent>
#include <QTimer>

#include "toolkit/ui/application.h"
#include "toolkit/ui/event_guard.h"

namespace tk {
namespace {

// Characters with a meaning in a Qt mask; as literals they need a backslash, so "D9" becomes
// "\D0".
const QString kQtSpecial = QStringLiteral("AaNnXx90Dd#HhBb><!\\[]{};");

// Splits at the unescaped ";" separators.
QStringList SplitMaskFields(const QString& mask) {
  QStringList fields{QString()};
  for (qsizetype i = 0; i < mask.size(); ++i) {
    const QChar ch = mask[i];
    // An escaped pair is copied with its backslash, since ParseEditMask decodes it later. This
    // keeps "\;" from ending a field.
    if (ch == u'\\' && i + 1 < mask.size()) {
      fields.back() += ch;
      fields.back() += mask[++i];
    } else if (ch == u';' && fields.size() < 3) {
      fields.append(QString());
    } else {
      fields.back() += ch;
    }
  }
  return fields;
}

}  // namespace

TEditMask ParseEditMask(const QString& text) {
  TEditMask result;
  if (text.isEmpty()) return result;
  const QStringList fields = SplitMaskFields(text);
  const QString& mask = fields[0];
  if (fields.size() > 1 && !fields[1].isEmpty()) result.saveLiterals = fields[1][0] != u'0';
  if (fields.size() > 2 && !fields[2].isEmpty()) result.blank = fields[2][0];
  QString qt;
  // position and literal add one entry to both vectors, so these stay equally long and match the
  // displayed text by index. Case marks and "!" add none, as they take up no position.
  auto position = [&](const char* qtChar, bool required) {
    qt += QLatin1String(qtChar);
    result.literal.push_back(false);
    result.required.push_back(required);
  };
  auto literal = [&](QChar ch) {
    if (kQtSpecial.contains(ch)) qt += u'\\';
    qt += ch;
    result.literal.push_back(true);
    result.required.push_back(false);
  };
  for (qsizetype i = 0; i < mask.size(); ++i) {
    const QChar ch = mask[i];
    switch (ch.unicode()) {
      case '!':
        result.leadingBlanks = true;
        break;
      case '>':
        // "<>" in either role is a pair: here ">" followed by "<" ends case conversion, which Qt
        // writes as "!".
        if (i + 1 < mask.size() && mask[i + 1] == u'<') {
          qt += u'!';
          ++i;
        } else {
          qt += u'>';
        }
        break;
      case '<':
        qt += u'<';
        break;
      case '\\':
        if (i + 1 < mask.size()) literal(mask[++i]);
        break;
      // The digits swap meaning: "0" is required here but optional in Qt, and "9" the reverse.
      case '0':
        position("9", true);
        break;
      case '9':
        position("0", false);
        break;
      case '#':
        position("#", false);
        break;
      case 'L':
        position("A", true);
        break;
      case 'l':
        position("a", false);
        break;
      case 'A':
        position("N", true);
        break;
      case 'a':
        position("n", false);
        break;
      case 'C':
        position("X", true);
        break;
      case 'c':
        position("x", false);
        break;
      case '_':
        literal(u' ');
        break;
      default:
        literal(ch);
        break;
    }
  }
  // A mask without positions, such as ";1;_", counts as no mask at all.
  if (result.literal.empty()) return TEditMask{};
  result.qtMask = qt + u';' + result.blank;
  return result;
}

TMaskEdit::TMaskEdit(QWidget* parent) : TEdit(parent) {}

void TMaskEdit::SetEditMask(const QString& mask) {
  editMask_ = mask;
  mask_ = ParseEditMask(mask);
  setInputMask(mask_.qtMask);
}

QString TMaskEdit::EditText() const {
  return displayText();
}

// With "00/00;0;_" a display of "12/34" gives "1234"; with literals saved it gives "12/34".
// Positions past the end of the display are read as blanks.
QString TMaskEdit::Text() const {
  if (!IsMasked()) return text();
  const QString shown = displayText();
  QString result;
  for (size_t i = 0; i < mask_.literal.size(); ++i) {
    const QChar ch =
        static_cast<qsizetype>(i) < shown.size() ? shown[static_cast<qsizetype>(i)] : mask_.blank;
    if (mask_.literal[i]) {
      if (mask_.saveLiterals) result += ch;
    } else {
      result += ch == mask_.blank ? QChar(u' ') : ch;
    }
  }
  return result;
}

void TMaskEdit::SetText(const QString& text) {
  if (!IsMasked()) {
    TEdit::SetText(text);
    return;
  }
  QString shown;
  qsizetype next = 0;
  for (size_t i = 0; i < mask_.literal.size(); ++i) {
    // With saved literals the text lines up with the mask by index. Without them next counts input
    // positions only: for "00/00;0;_" and "0102", position 3 takes text[2], the second "0".
    const qsizetype at = mask_.saveLiterals ? static_cast<qsizetype>(i) : next;
    if (mask_.literal[i]) {
      shown += QChar(u' ');  // Qt puts its own literal here
      if (mask_.saveLiterals) ++next;
      continue;
    }
    const QChar ch = at < text.size() ? text[at] : QChar(u' ');
    shown += ch == u' ' ? mask_.blank : ch;
    next = at + 1;
  }
  setText(shown);
  setModified(false);
  // Stored after Qt has applied the mask, so Esc returns to this text and not to the raw argument.
  enteredText_ = QLineEdit::text();
}

bool TMaskEdit::Complete() const {
  if (!IsMasked()) return true;
  const QString shown = displayText();
  for (size_t i = 0; i < mask_.required.size(); ++i) {
    if (!mask_.required[i]) continue;
    const qsizetype at = static_cast<qsizetype>(i);
    if (at >= shown.size() || shown[at] == mask_.blank) return false;
  }
  return true;
}

bool TMaskEdit::IsBlank() const {
  if (!IsMasked()) return text().isEmpty();
  const QString shown = displayText();
  for (size_t i = 0; i < mask_.literal.size(); ++i) {
    const qsizetype at = static_cast<qsizetype>(i);
    // A space counts as blank even when the blank character is another one.
    if (!mask_.literal[i] && at < shown.size() && shown[at] != mask_.blank && shown[at] != u' ')
      return false;
  }
  return true;
}

void TMaskEdit::ValidateEdit() const {
  if (!Complete()) throw EDBEditError(kMaskEditError);
}

// Must use the same conditions as event(), which carries out the undo for this key.
bool TMaskEdit::WantsDialogKey(uint16_t key) const {
  return key == VK_ESCAPE && IsMasked() && isModified();
}

bool TMaskEdit::event(QEvent* e) {
  if (e->type() == QEvent::KeyPress && IsMasked() && isModified() &&
      static_cast<QKeyEvent*>(e)->key() == Qt::Key_Escape) {
    setText(enteredText_);
    // With the flag cleared, a second Esc goes on to TEdit and BeforeExit lets the focus leave.
    setModified(false);
    e->accept();
    return true;
  }
  return TEdit::event(e);
}

void TMaskEdit::AfterEnter() {
  // Coming back after a refused exit keeps the text Esc goes back to.
  if (!isModified()) enteredText_ = QLineEdit::text();
}

// An edit that is incomplete but unchanged may be left; ValidateEdit is the check that ignores the
// modified flag.
bool TMaskEdit::BeforeExit() {
  if (!IsMasked() || !isModified() || Complete()) return true;
  // The focus comes back once the focus change is over; the error then goes
  // to the exception hook.
  QTimer::singleShot(0, this, [this] { setFocus(Qt::OtherFocusReason); });
  if (TApplication* app = TApplication::Instance()) app->Beep();
  Fire(this, [] { throw EDBEditError(kMaskEditError); });
  return false;
}

}  // namespace tk
