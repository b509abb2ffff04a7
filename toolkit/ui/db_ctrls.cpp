/*
 * Ties edit controls, a label, a radio group and a navigator to a dataset. For display,
 * TFieldDataLink finds the field and fires OnDataChange, and the control shows the value. For
 * writing, Edit() has to succeed first, the change is marked as modified, and UpdateRecord leads
 * to OnUpdateData, where the control hands its text to SetFieldTextFromInput. A refused value
 * throws, stays marked as modified and brings the focus back to its control. In the text editors,
 * settingText_ tells their own text changes from the user's. The navigator works on the dataset
 * itself, not on a field.
 */
#include "toolkit/ui/db_ctrls.h"

#include <QApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTimer>

#include <algorithm>

#include "platform/code_page.h"
#include "platform/format_settings.h"
#include "toolkit/data/database_error.h"
#include "toolkit/ui/application.h"
#include "toolkit/ui/event_guard.h"

namespace tk {
namespace {

// The catalogue's text for a refused value of a field of that type; nullptr
// when the type has none (the original error then stands).
const char* InvalidInputFormat(TFieldType type) {
  switch (type) {
    case ftDate:
    case ftDateTime:
      return kInvalidDate;
    case ftTime:
      return kInvalidTime;
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftLargeint:
    case ftAutoInc:
      return kInvalidInteger;
    case ftFloat:
    case ftCurrency:
    case ftBCD:
      return kInvalidFloat;
    default:
      return nullptr;
  }
}

std::string FormatInvalid(const char* format, const std::string& text) {
  std::string result(format);
  // Plain replacement of the first %s, not printf formatting, so percent signs typed by the user
  // stay as they are. A format without %s comes back unchanged.
  const size_t at = result.find("%s");
  if (at != std::string::npos) result.replace(at, 2, text);
  return result;
}

// Keys that change a line or a memo without typing a character.
bool IsEditingKey(const QKeyEvent& key) {
  // These two are tested by key alone, so they count with any modifier, including combinations the
  // standard keys below do not list.
  if (key.key() == Qt::Key_Backspace || key.key() == Qt::Key_Delete) return true;
  for (QKeySequence::StandardKey standard :
       {QKeySequence::Paste, QKeySequence::Cut, QKeySequence::Undo, QKeySequence::Redo,
        QKeySequence::DeleteEndOfWord, QKeySequence::DeleteStartOfWord,
        QKeySequence::DeleteEndOfLine, QKeySequence::DeleteCompleteLine})
    if (key.matches(standard)) return true;
  return false;
}

void Beep() {
  if (TApplication* app = TApplication::Instance()) app->Beep();
}

// Takes a typed character for a field: false drops it (with the beep when the
// field cannot hold it).
bool AcceptFieldChar(TFieldDataLink& link, QChar key) {
  TField* field = link.Field();
  if (field == nullptr) return false;
  // The character is checked before Edit(), so a key the field cannot hold does not put the
  // dataset into edit state. A refusal by Edit() itself drops the key without a beep.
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
  // A delay of 0 runs this from the event loop, after the current focus change. The control may be
  // destroyed before then, which the guarded pointer detects.
  QTimer::singleShot(0, widget, [guard] {
    if (!guard) return;
    guard->setFocus(Qt::OtherFocusReason);
    if (auto* line = qobject_cast<QLineEdit*>(guard.data())) line->selectAll();
    if (auto* text = qobject_cast<QPlainTextEdit*>(guard.data())) text->selectAll();
  });
}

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

// Writes typed text to a field and turns the refusals users can cause into EInvalidInput with a
// readable message. If SetText refuses "12a" for an ftInteger field with a conversion error, the
// message is kInvalidInteger with 12a in it. Types without a message, such as ftString, let the
// original exception through. An EInvalidInput thrown in one handler is not caught by the handlers
// beside it.
void SetFieldTextFromInput(TField* field, const std::string& text) {
  try {
    field->SetText(text);
  } catch (const platform::ECodePageError&) {
    throw EInvalidInput(FormatInvalid(kInvalidChars, text));
  } catch (const platform::EConvertError&) {
    const char* format = InvalidInputFormat(field->DataType());
    if (format == nullptr) throw;
    throw EInvalidInput(FormatInvalid(format, text));
  } catch (const EDatabaseError&) {
    // A number or a date out of the field's range.
    const char* format = InvalidInputFormat(field->DataType());
    if (format == nullptr) throw;
    throw EInvalidInput(FormatInvalid(format, text));
  }
}

QString FieldTextToLines(const std::string& text) {
  QString result = QString::fromStdString(text);
  // The pairs go first. If single returns were replaced before them, "a\r\nb" would become
  // "a\n\nb" and gain an empty line.
  result.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  result.replace(u'\r', u'\n');
  return result;
}

// The way back from FieldTextToLines. It expects line ends without a carriage return, as the
// editor delivers them; an existing "\r\n" would come out as "\r\r\n".
std::string LinesToFieldText(const QString& text) {
  QString result = text;
  result.replace(QChar::ParagraphSeparator, u'\n');
  result.replace(QChar::LineSeparator, u'\n');
  result.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
  return result.toStdString();
}

// ---- TFieldDataLink --------------------------------------------------------------

TFieldDataLink::TFieldDataLink() {
  SetVisualControl(true);
}

void TFieldDataLink::SetFieldName(const std::string& name) {
  // The same name again changes nothing, so an edit in progress is not thrown away by UpdateField.
  if (fieldName_ == name) return;
  fieldName_ = name;
  UpdateField();
}

bool TFieldDataLink::CanModify() const {
  return !ReadOnly() && field_ != nullptr && field_->CanModify();
}

bool TFieldDataLink::Edit() {
  if (!CanModify()) return false;
  TDataLink::Edit();
  // Asking for edit state does not guarantee it, so the result is the state reached afterwards.
  // Callers have to drop the user's input on false.
  return Editing();
}

void TFieldDataLink::Reset() {
  // A null field stands for the whole record: the modified mark is cleared and the control shows
  // the field's value again, which undoes the typing.
  RecordChanged(nullptr);
}

void TFieldDataLink::Notify(const TNotifyEvent& event) {
  if (event) event(this);
}

// Looks the field up again after the dataset opens or closes, its layout changes or the name
// changes. The old pointer may no longer be valid then, so field_ is replaced before anyone is
// notified.
void TFieldDataLink::UpdateField() {
  // A name the dataset lacks leaves the control empty.
  field_ = Active() && !fieldName_.empty() ? DataSet()->FindField(fieldName_) : nullptr;
  // Cleared before the notification, so handlers that ask IsModified() do not take the old text
  // for a pending change.
  modified_ = false;
  Notify(OnDataChange);
}

void TFieldDataLink::ActiveChanged() {
  UpdateField();
  Notify(OnActiveChange);
}

void TFieldDataLink::EditingChanged() {
  Notify(OnEditingChange);
}

void TFieldDataLink::FocusControl(TField** field) {
  // Reacts just when the requested field is this link's own and its control can take the focus.
  // Setting the caller's pointer to null marks the request as served, so other links return at the
  // first test.
  if (*field == nullptr || *field != field_ || control_ == nullptr || !control_->CanFocus()) return;
  *field = nullptr;
  control_->SetFocus();
}

void TFieldDataLink::LayoutChanged() {
  UpdateField();
}

void TFieldDataLink::RecordChanged(TField* field) {
  // A change in another field leaves this control's unsaved text alone.
  if (field != nullptr && field != field_) return;
  modified_ = false;
  Notify(OnDataChange);
}

// Writes a pending change to the field through OnUpdateData. Without a field the change is
// dropped.
void TFieldDataLink::UpdateData() {
  if (!modified_) return;
  if (field_ != nullptr && OnUpdateData) OnUpdateData(this);
  // Reached only when the handler did not throw. After a refused value the mark stays, so the text
  // is still pending and the next attempt tries it again.
  modified_ = false;
}

// Connects an editor with two functions: show displays the field and write stores the text. They
// usually capture the editor, so the editor has to call ClearEvents before it goes away.
void TFieldDataLink::FollowTextEditor(std::function<void()> show, std::function<void()> write) {
  OnDataChange = [show](TObject*) { show(); };
  OnActiveChange = [show](TObject*) { show(); };
  OnEditingChange = [this, show](TObject*) {
    // Entering edit state by typing must not replace the text just being changed.
    if (!IsModified()) show();
  };
  OnUpdateData = [write](TObject*) { write(); };
}

// Called from the controls' destructors. The link is a member and outlives the destructor's body,
// and a late notification would otherwise call into a control that is already partly destroyed.
void TFieldDataLink::ClearEvents() noexcept {
  OnDataChange = nullptr;
  OnActiveChange = nullptr;
  OnEditingChange = nullptr;
  OnUpdateData = nullptr;
}

// ---- TDBEdit -------------------------------------------------------------------------

TDBEdit::TDBEdit(QWidget* parent) : TMaskEdit(parent) {
  dataLink_.SetControl(this);
  dataLink_.FollowTextEditor([this] { DataChange(); }, [this] { UpdateData(); });
  // textEdited reports the user's edits and not setText; the flag also covers changes that happen
  // inside ShowText.
  connect(this, &QLineEdit::textEdited, this, [this] {
    if (!settingText_) dataLink_.Modified();
  });
}

TDBEdit::~TDBEdit() {
  dataLink_.ClearEvents();
}

void TDBEdit::SetReadOnly(bool readOnly) {
  readOnly_ = readOnly;
  dataLink_.SetReadOnly(readOnly);
  setReadOnly(readOnly);
}

// Shows the field in one of two forms: its Text under the edit mask for editing, or its
// DisplayText without a mask for reading. Both the link's notifications and the focus changes end
// here. Without a field the line is empty.
void TDBEdit::ShowText(bool forEditing) {
  settingText_ = true;
  TField* field = Field();
  editing_ = forEditing && field != nullptr;
  if (field == nullptr) {
    SetEditMask(QString());
    TMaskEdit::SetText(QString());
  } else {
    // The length limit that follows applies while MaxLength() is 0: a string field of Size 20
    // takes 20 characters, one of Size 0 takes 1, and other types get 32767, which also removes
    // the limit of an earlier field.
    setAlignment(ToQtAlignment(field->Alignment()));
    // A string field takes no more characters than it holds.
    if (MaxLength() == 0)
      setMaxLength(field->DataType() == ftString || field->DataType() == ftFixedChar
                       ? std::max(field->Size(), 1)
                       : 32767);
    if (editing_) {
      SetEditMask(QString::fromStdString(field->EditMask()));
      TMaskEdit::SetText(QString::fromStdString(field->Text()));
    } else {
      // The mask goes before the text is set, because the display form need not fit it.
      SetEditMask(QString());
      TMaskEdit::SetText(QString::fromStdString(field->DisplayText()));
    }
  }
  setModified(false);
  settingText_ = false;
}

void TDBEdit::DataChange() {
  // The focus decides the form, so a record change under the caret shows the editable text again,
  // fully selected.
  ShowText(hasFocus());
  if (hasFocus()) selectAll();
}

void TDBEdit::UpdateData() {
  TField* field = Field();
  if (field == nullptr) return;
  try {
    // Checks the text against the mask first, so an incomplete entry does not reach the field.
    ValidateEdit();
    // A mask left blank clears the field.
    const std::string text = IsMasked() && IsBlank() ? std::string() : Text().toStdString();
    SetFieldTextFromInput(field, text);
  } catch (...) {
    selectAll();
    // The write can start elsewhere, for example from a Post while another control has the focus;
    // the user is then brought back here. Throwing again stops the operation that asked for the
    // data.
    if (!hasFocus()) KeepFocus(this);
    throw;
  }
}

bool TDBEdit::WantsDialogKey(uint16_t key) const {
  // Claims Esc while there is a change to undo, which event() then does. Otherwise the base class
  // decides.
  if (key == VK_ESCAPE && dataLink_.IsModified()) return true;
  return TMaskEdit::WantsDialogKey(key);
}

bool TDBEdit::event(QEvent* e) {
  if (e->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(e);
    if (key->key() == Qt::Key_Escape && dataLink_.IsModified()) {
      // Esc puts the field's value back and goes no further; the dataset itself is not cancelled.
      dataLink_.Reset();
      selectAll();
      e->accept();
      return true;
    }
    // These keys change the text without passing the character check in FilterKeyChar, so edit
    // state is requested here. If it is refused the key is swallowed and the text stays equal to
    // the field.
    if (IsEditingKey(*key) && !dataLink_.Edit()) {
      e->accept();
      return true;
    }
    // Valid just during the base call, where FilterKeyChar needs to know that Ctrl is down.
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
    // A null character tells the caller to type nothing.
    key = QChar();
    return;
  }
  TEdit::FilterKeyChar(key);
}

void TDBEdit::AfterEnter() {
  // Focus also returns here after a refused value. Showing the field then would wipe out the text
  // the user has to correct, so a modified line is left as it is.
  if (!dataLink_.IsModified()) {
    ShowText(true);
    selectAll();
  }
  TMaskEdit::AfterEnter();
}

// Stores the text before the focus leaves. False means the control must keep the focus.
bool TDBEdit::BeforeExit() {
  if (!TMaskEdit::BeforeExit()) return false;
  try {
    dataLink_.UpdateRecord();
  } catch (...) {
    KeepFocus(this);
    // The exception is handed over for reporting instead of being thrown through the focus
    // handling.
    PassEscapedException(std::current_exception(), this);
    return false;
  }
  // After a successful write the line changes from the editable form to the display form.
  ShowText(false);
  return true;
}

// ---- TDBMemo -------------------------------------------------------------------------

TDBMemo::TDBMemo(QWidget* parent) : TMemo(parent) {
  dataLink_.SetControl(this);
  dataLink_.FollowTextEditor([this] { DataChange(); }, [this] { UpdateData(); });
  // Unlike textEdited of a line, textChanged also fires for text set by code. Without the flag,
  // showing a record would mark it as modified.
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
  settingText_ = true;
  TField* field = Field();
  const QString text = field == nullptr
                           ? QString()
                           : FieldTextToLines(field->IsBlob() ? field->AsString() : field->Text());
  // Equal text is not set again, which leaves the caret where the user has it.
  if (text != toPlainText()) SetText(text);
  SetModified(false);
  settingText_ = false;
}

void TDBMemo::UpdateData() {
  TField* field = Field();
  if (field == nullptr) return;
  try {
    // The editor's line ends become "\r\n" again on the way to the field.
    SetFieldTextFromInput(field, LinesToFieldText(toPlainText()));
  } catch (...) {
    selectAll();
    if (!hasFocus()) KeepFocus(this);
    throw;
  }
}

bool TDBMemo::WantsDialogKey(uint16_t key) const {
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
    // A read-only memo skips the request and passes the key on, since the editor itself refuses
    // changes.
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
  // Unlike in the single line, breaks and tabs are text here. A break is checked as "\r" whichever
  // of the two characters arrives, so the field sees one form.
  const bool lineBreak = c == u'\r' || c == u'\n';
  if (shortcut_) return;
  if ((c < 0x20 && !lineBreak && c != u'\t') || c == 0x7F) return;
  if (readOnly_ || !AcceptFieldChar(dataLink_, lineBreak ? QChar(u'\r') : key)) key = QChar();
}

// Same contract as in TDBEdit, but nothing is shown again afterwards because a memo has no
// separate display form.
bool TDBMemo::BeforeExit() {
  try {
    dataLink_.UpdateRecord();
  } catch (...) {
    KeepFocus(this);
    PassEscapedException(std::current_exception(), this);
    return false;
  }
  return true;
}

// ---- TDBText -------------------------------------------------------------------------

TDBText::TDBText(QWidget* parent) : TLabel(parent) {
  SetAutoSize(false);
  // A label cannot take the focus, and with no control set FocusControl passes it by. OnDataChange
  // is enough, since UpdateField fires it on activation too.
  dataLink_.SetControl(nullptr);
  dataLink_.OnDataChange = [this](TObject*) { DataChange(); };
}

TDBText::~TDBText() {
  dataLink_.ClearEvents();
}

void TDBText::DataChange() {
  TField* field = Field();
  // The text as it is: an "&" in the data is no accelerator mark.
  setText(field == nullptr ? QString() : QString::fromStdString(field->DisplayText()));
  // The size depends on the text, so it is adjusted after the new text is in place.
  if (AutoSize()) AdjustBounds();
}

// ---- TDBRadioGroup -------------------------------------------------------------------

TDBRadioGroup::TDBRadioGroup(QWidget* parent) : TWidget<QGroupBox>(parent) {
  dataLink_.SetControl(this);
  dataLink_.OnDataChange = [this](TObject*) { DataChange(); };
  dataLink_.OnActiveChange = [this](TObject*) { DataChange(); };
  dataLink_.OnUpdateData = [this](TObject*) { UpdateData(); };
}

TDBRadioGroup::~TDBRadioGroup() {
  dataLink_.ClearEvents();
}

void TDBRadioGroup::SetItems(const QStringList& items) {
  items_ = items;
  Rebuild();
}

void TDBRadioGroup::SetValues(const QStringList& values) {
  values_ = values;
  DataChange();
}

void TDBRadioGroup::SetColumns(int32_t columns) {
  columns_ = std::max(columns, 1);
  PlaceButtons();
}

void TDBRadioGroup::SetReadOnly(bool readOnly) {
  readOnly_ = readOnly;
  dataLink_.SetReadOnly(readOnly);
}

// The value stored for a button: its entry in values_, or its caption without the accelerator mark
// where the list is shorter. Items "&Yes" and "&No" with the single value "Y" give "Y" and "No".
// An index outside the items gives an empty string.
QString TDBRadioGroup::ValueOf(int32_t index) const {
  if (index < 0 || index >= items_.size()) return {};
  return index < values_.size() ? values_[index] : StripAccelChars(items_[index]);
}

QString TDBRadioGroup::Value() const {
  return ValueOf(itemIndex_);
}

void TDBRadioGroup::Rebuild() {
  for (QRadioButton* button : buttons_) delete button;
  buttons_.clear();
  for (int32_t i = 0; i < items_.size(); ++i) {
    auto* button = new QRadioButton(items_[i], this);
    // ShowIndex does the exclusion. Automatic exclusion would refuse to uncheck the last button,
    // and a null or unknown value has to show none checked.
    button->setAutoExclusive(false);
    // A child added to a parent that is already visible stays hidden until it is shown.
    button->show();
    connect(button, &QRadioButton::clicked, this,
            [this, i] { Fire(this, [&] { ButtonClicked(i); }); });
    buttons_.push_back(button);
  }
  PlaceButtons();
  // The new buttons start unchecked, so the field's value is matched against the new items.
  DataChange();
}

void TDBRadioGroup::PlaceButtons() {
  if (buttons_.empty()) return;
  const QRect area = contentsRect().adjusted(8, fontMetrics().height(), -4, -4);
  const int32_t count = static_cast<int32_t>(buttons_.size());
  // Rounded up: 5 buttons in 2 columns need (5 + 2 - 1) / 2 = 3 rows. Filling goes down first, so
  // buttons 0 to 2 are in column 0 and buttons 3 and 4 in column 1.
  const int32_t rows = (count + columns_ - 1) / columns_;
  const int32_t columnWidth = area.width() / columns_;
  const int32_t rowHeight = std::max(area.height() / std::max(rows, 1), 1);
  for (int32_t i = 0; i < count; ++i) {
    const int32_t column = i / rows;
    const int32_t row = i % rows;
    buttons_[static_cast<size_t>(i)]->setGeometry(area.left() + column * columnWidth,
                                                  area.top() + row * rowHeight, columnWidth,
                                                  std::min(rowHeight, 24));
  }
}

void TDBRadioGroup::resizeEvent(QResizeEvent* event) {
  QGroupBox::resizeEvent(event);
  PlaceButtons();
}

void TDBRadioGroup::ShowIndex(int32_t index) {
  itemIndex_ = index;
  for (size_t i = 0; i < buttons_.size(); ++i)
    buttons_[i]->setChecked(static_cast<int32_t>(i) == index);
}

void TDBRadioGroup::ButtonClicked(int32_t index) {
  // The click has already toggled the button, so pressing the current one has unchecked it; this
  // checks it again without touching the record.
  if (index == itemIndex_) {
    ShowIndex(index);
    return;
  }
  if (!dataLink_.Edit()) {
    // Nothing changes while the record cannot be edited.
    ShowIndex(itemIndex_);
    return;
  }
  // The index is set before the write because UpdateData reads it through Value(), and Modified()
  // is needed because the link skips unmodified data. If the write throws, OnChange is not called.
  ShowIndex(index);
  dataLink_.Modified();
  dataLink_.UpdateRecord();
  if (OnChange) OnChange(this);
}

void TDBRadioGroup::DataChange() {
  TField* field = Field();
  int32_t index = -1;
  if (field != nullptr && !field->IsNull()) {
    const QString text = QString::fromStdString(field->Text());
    // Upper and lower case count as equal and the first match wins. A null field or a text that
    // matches no item leaves the index at -1, with nothing checked.
    for (int32_t i = 0; i < items_.size() && index < 0; ++i)
      if (ValueOf(i).compare(text, Qt::CaseInsensitive) == 0) index = i;
  }
  ShowIndex(index);
}

void TDBRadioGroup::UpdateData() {
  TField* field = Field();
  if (field == nullptr) return;
  // No choice is stored as null, not as an empty text.
  if (itemIndex_ < 0)
    field->Clear();
  else
    SetFieldTextFromInput(field, Value().toStdString());
}

// ---- TDBNavigator --------------------------------------------------------------------

namespace {

struct TButtonInfo {
  const char* name;
  const char* hint;
};

// Indexed by TNavigateBtn, so the order has to follow that enumeration.
constexpr TButtonInfo kButtonInfo[kNavigateButtonCount] = {
    {"First", "Primer registro"},    {"Prior", "Registro anterior"},
    {"Next", "Registro siguiente"},  {"Last", "Último registro"},
    {"Insert", "Insertar registro"}, {"Delete", "Borrar registro"},
    {"Edit", "Editar registro"},     {"Post", "Guardar cambios"},
    {"Cancel", "Cancelar cambios"},  {"Refresh", "Actualizar datos"},
};

// The question the delete button asks while ConfirmDelete is on.
constexpr const char* kDeleteQuestion = "¿Borrar registro?";

// The button's picture, drawn in the given colour.
QPixmap NavigatorGlyph(TNavigateBtn button, const QColor& color) {
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(color, 2));
  painter.setBrush(color);
  auto triangle = [&](QPointF a, QPointF b, QPointF c) { painter.drawPolygon(QPolygonF{a, b, c}); };
  switch (button) {
    case nbFirst:
      painter.drawLine(QPointF(4, 3), QPointF(4, 13));
      triangle({12, 3}, {12, 13}, {6, 8});
      break;
    case nbPrior:
      triangle({11, 3}, {11, 13}, {5, 8});
      break;
    case nbNext:
      triangle({5, 3}, {5, 13}, {11, 8});
      break;
    case nbLast:
      painter.drawLine(QPointF(12, 3), QPointF(12, 13));
      triangle({4, 3}, {4, 13}, {10, 8});
      break;
    case nbInsert:
      painter.drawLine(QPointF(8, 3), QPointF(8, 13));
      painter.drawLine(QPointF(3, 8), QPointF(13, 8));
      break;
    case nbDelete:
      painter.drawLine(QPointF(3, 8), QPointF(13, 8));
      break;
    case nbEdit:
      triangle({3, 11}, {13, 11}, {8, 4});
      break;
    case nbPost:
      painter.setBrush(Qt::NoBrush);
      painter.drawPolyline(QPolygonF{{3, 8}, {7, 12}, {13, 4}});
      break;
    case nbCancel:
      painter.drawLine(QPointF(4, 4), QPointF(12, 12));
      painter.drawLine(QPointF(12, 4), QPointF(4, 12));
      break;
    case nbRefresh: {
      painter.setBrush(Qt::NoBrush);
      // Qt counts angles in sixteenths of a degree, counterclockwise from three o'clock. The arc
      // runs from the top through left and bottom to the right, and the arrowhead sits in the open
      // quarter.
      painter.drawArc(QRectF(3, 3, 10, 10), 90 * 16, 270 * 16);
      painter.setBrush(color);
      triangle({8, 1}, {8, 6}, {12, 3.5});
      break;
    }
  }
  return pixmap;
}

}  // namespace

TDBNavigator::TDBNavigator(QWidget* parent) : TWidget<QWidget>(parent) {
  dataLink_.SetVisualControl(true);
  visibleButtons_ = TButtonSet{nbFirst,  nbPrior, nbNext, nbLast,   nbInsert,
                               nbDelete, nbEdit,  nbPost, nbCancel, nbRefresh};
  for (int32_t i = 0; i < kNavigateButtonCount; ++i) {
    const auto button = static_cast<TNavigateBtn>(i);
    auto* widget = new QToolButton(this);
    widget->setObjectName(QString::fromLatin1(kButtonInfo[i].name));
    widget->setToolTip(QString::fromUtf8(kButtonInfo[i].hint));
    // A click leaves the focus in the control being edited.
    widget->setFocusPolicy(Qt::NoFocus);
    // Holding the button down repeats the step; for the others one press means one action.
    widget->setAutoRepeat(button == nbPrior || button == nbNext);
    QIcon icon;
    icon.addPixmap(NavigatorGlyph(button, Qt::black), QIcon::Normal);
    icon.addPixmap(NavigatorGlyph(button, QColor(0xA0, 0xA0, 0xA0)), QIcon::Disabled);
    widget->setIcon(icon);
    connect(widget, &QToolButton::clicked, this,
            [this, button] { Fire(this, [&] { BtnClick(button); }); });
    buttons_[static_cast<size_t>(i)] = widget;
  }
  resize(241, 25);
  PlaceButtons();
  UpdateButtons();
}

TDBNavigator::~TDBNavigator() {
  // Detaches before the buttons are destroyed, so the data source keeps no tie to a navigator that
  // is going away.
  dataLink_.SetDataSource(nullptr);
}

void TDBNavigator::SetDataSource(TDataSource* source) {
  dataLink_.SetDataSource(source);
  UpdateButtons();
}

void TDBNavigator::SetVisibleButtons(TButtonSet buttons) {
  visibleButtons_ = buttons;
  PlaceButtons();
}

void TDBNavigator::SetHints(const QStringList& hints) {
  // A missing or empty entry brings the default hint back: a list with "" and "Back" changes just
  // the second button.
  for (int32_t i = 0; i < kNavigateButtonCount; ++i)
    buttons_[static_cast<size_t>(i)]->setToolTip(i < hints.size() && !hints[i].isEmpty()
                                                     ? hints[i]
                                                     : QString::fromUtf8(kButtonInfo[i].hint));
}

QString TDBNavigator::ButtonHint(TNavigateBtn button) const {
  return buttons_[button]->toolTip();
}

void TDBNavigator::PlaceButtons() {
  // Counted first because the widths depend on it. When no button is visible the second loop hides
  // them all and never reaches the division by count.
  int32_t count = 0;
  for (int32_t i = 0; i < kNavigateButtonCount; ++i)
    if (visibleButtons_.Contains(static_cast<TNavigateBtn>(i))) ++count;
  int32_t at = 0;
  for (int32_t i = 0; i < kNavigateButtonCount; ++i) {
    QToolButton* button = buttons_[static_cast<size_t>(i)];
    if (!visibleButtons_.Contains(static_cast<TNavigateBtn>(i))) {
      button->hide();
      continue;
    }
    // The visible buttons share the width; the first ones take the rest.
    const int32_t left = at * width() / count;
    // The right edge uses the same formula as the next button's left edge, so there are no gaps or
    // overlaps: 241 pixels for 10 buttons give edges at 0, 24, 48 and so on up to 216 and 241.
    const int32_t right = (at + 1) * width() / count;
    button->setGeometry(left, 0, right - left, height());
    button->show();
    ++at;
  }
}

void TDBNavigator::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  PlaceButtons();
}

void TDBNavigator::UpdateButtons() {
  const bool active = dataLink_.Active();
  TDataSet* dataSet = active ? dataLink_.DataSet() : nullptr;
  // Testing active first keeps the null dataset from being used; an inactive link disables every
  // button.
  const bool up = active && !dataSet->Bof();
  const bool down = active && !dataSet->Eof();
  const bool canModify = active && dataSet->CanModify();
  const bool editing = active && IsEditState(dataSet->State());
  // In the order of TNavigateBtn. Edit and refresh are off during an edit, post and cancel are on
  // only then, and insert stays available in both states.
  const bool enabled[kNavigateButtonCount] = {
      up,                                // first
      up,                                // prior
      down,                              // next
      down,                              // last
      canModify,                         // insert
      canModify && !dataSet->IsEmpty(),  // delete
      canModify && !editing,             // edit
      canModify && editing,              // post
      canModify && editing,              // cancel
      active && !editing,                // refresh
  };
  for (int32_t i = 0; i < kNavigateButtonCount; ++i)
    buttons_[static_cast<size_t>(i)]->setEnabled(enabled[i]);
}

bool TDBNavigator::AskDelete() {
  QMessageBox box(QMessageBox::Question, QApplication::applicationDisplayName(),
                  QString::fromUtf8(kDeleteQuestion), QMessageBox::NoButton, window());
  box.setObjectName(QStringLiteral("ConfirmDelete"));
  QPushButton* yes = box.addButton(QString::fromUtf8("&Sí"), QMessageBox::YesRole);
  QPushButton* no = box.addButton(QStringLiteral("&No"), QMessageBox::NoRole);
  // Enter and Esc both mean No, so deleting takes a deliberate answer.
  box.setDefaultButton(no);
  box.setEscapeButton(no);
  box.exec();
  // Closing the box any other way also counts as No.
  return box.clickedButton() == yes;
}

void TDBNavigator::BtnClick(TNavigateBtn button) {
  TDataSet* dataSet = dataLink_.Active() ? dataLink_.DataSet() : nullptr;
  if (dataSet != nullptr) {
    switch (button) {
      case nbFirst:
        dataSet->First();
        break;
      case nbPrior:
        dataSet->Prior();
        break;
      case nbNext:
        dataSet->Next();
        break;
      case nbLast:
        dataSet->Last();
        break;
      case nbInsert:
        dataSet->Insert();
        break;
      case nbDelete:
        // The question is asked only while confirmation is on, and a No leaves the dataset
        // untouched.
        if (!confirmDelete_ || AskDelete()) dataSet->Delete();
        break;
      case nbEdit:
        dataSet->Edit();
        break;
      case nbPost:
        dataSet->Post();
        break;
      case nbCancel:
        dataSet->Cancel();
        break;
      case nbRefresh:
        dataSet->Refresh();
        break;
    }
  }
  // Runs after the action, so the handler sees the dataset's new state. It is also called without
  // an active dataset and after a declined delete, but not when the action throws.
  if (OnClick) OnClick(this, button);
}

}  // namespace tk
