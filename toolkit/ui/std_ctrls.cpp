/*
 * Wraps Qt's label, button, edit, list and combo widgets in one property and event style. Setters
 * store a property and push it into the Qt widget; Qt's signals come back as Click or OnChange.
 * The list and combo boxes raise settingByCode_ around changes made by their setters, so that the
 * handlers connected in their constructors stay quiet. An auto-sizing label measures itself again
 * when its caption, wrapping or font changes.
 */
#include "toolkit/ui/std_ctrls.h"

#include <QAbstractItemView>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QScrollBar>
#include <QSignalBlocker>

#include <algorithm>

#include "toolkit/ui/event_guard.h"
#include "toolkit/ui/form.h"

namespace tk {

// ---------------------------------------------------------------- TLabel

TLabel::TLabel(QWidget* parent) : TWidget<QLabel>(parent) {
  // A caption such as "<b>x</b>" is shown literally; by default QLabel would guess that it is rich
  // text.
  setTextFormat(Qt::PlainText);
  setMargin(0);
  setIndent(0);
  ApplyAlignment();
}

void TLabel::SetCaption(const QString& caption) {
  caption_ = caption;
  // The widget gets the stripped text, so the caption with its marks survives only in caption_.
  setText(StripAccelChars(caption));
  if (autoSize_) AdjustBounds();
}

void TLabel::SetAutoSize(bool autoSize) {
  autoSize_ = autoSize;
  if (autoSize_) AdjustBounds();
}

void TLabel::SetWordWrap(bool wrap) {
  wordWrap_ = wrap;
  setWordWrap(wrap);
  if (autoSize_) AdjustBounds();
}

void TLabel::SetAlignment(TAlignment alignment) {
  alignment_ = alignment;
  ApplyAlignment();
}

void TLabel::SetLayout(TTextLayout layout) {
  layout_ = layout;
  ApplyAlignment();
}

void TLabel::ApplyAlignment() {
  Qt::Alignment flags;
  switch (alignment_) {
    case taLeftJustify:
      flags = Qt::AlignLeft;
      break;
    case taRightJustify:
      flags = Qt::AlignRight;
      break;
    case taCenter:
      flags = Qt::AlignHCenter;
      break;
  }
  switch (layout_) {
    case tlTop:
      flags |= Qt::AlignTop;
      break;
    case tlCenter:
      flags |= Qt::AlignVCenter;
      break;
    case tlBottom:
      flags |= Qt::AlignBottom;
      break;
  }
  setAlignment(flags);
}

void TLabel::SetTransparent(bool transparent) {
  transparent_ = transparent;
  setAutoFillBackground(!transparent_);
}

void TLabel::SetColor(TColor color) {
  TControl::SetColor(color);
  transparent_ = false;
}

void TLabel::AdjustBounds() {
  const QFontMetrics metrics(font());
  const QString shown = text();
  int32_t width = TControl::Width();
  int32_t height;
  if (wordWrap_) {
    // The height of 1 << 20 only gives the text room to wrap downwards; the width is what decides
    // where lines break, and it is at least 1 even for a label that has no width yet.
    height = metrics
                 .boundingRect(QRect(0, 0, std::max(width, 1), 1 << 20),
                               Qt::TextWordWrap | Qt::AlignLeft, shown)
                 .height();
  } else {
    // An empty caption still splits into one empty line, which gives width 0 and the height of one
    // line.
    const QStringList lines = shown.split(u'\n');
    int32_t natural = 0;
    for (const QString& line : lines) natural = std::max(natural, metrics.horizontalAdvance(line));
    height = metrics.height() * static_cast<int32_t>(lines.size());
    int32_t left = Left();
    // Keeps the right edge in place. With left 100, width 80 and a natural width of 50, left
    // becomes 130 and the edge stays at 180.
    if (alignment_ == taRightJustify) left += width - natural;
    width = natural;
    SetBounds(left, Top(), width, std::max(height, metrics.height()));
    return;
  }
  SetBounds(Left(), Top(), width, std::max(height, metrics.height()));
}

bool TLabel::event(QEvent* e) {
  const bool result = TWidget<QLabel>::event(e);
  // Checked after the base class has handled the event.
  if (e->type() == QEvent::FontChange && autoSize_) AdjustBounds();
  return result;
}

// ---------------------------------------------------------------- TButton

TButton::TButton(QWidget* parent) : TWidget<QPushButton>(parent) {
  // Inside a QDialog, Qt would otherwise let a focused button act as the default one by itself;
  // here SetDefault decides.
  setAutoDefault(false);
  // Qt's clicked signal covers mouse and keyboard alike, so both end in the same Click.
  connect(this, &QPushButton::clicked, this, [this] { Click(); });
}

void TButton::SetDefault(bool value) {
  default_ = value;
  setDefault(value);
}

void TButton::Click() {
  // The form gets the result before OnClick runs, so the handler already finds it there. A button
  // left at mrNone passes on mrNone.
  if (TForm* form = TopForm()) form->SetModalResult(modalResult_);
  TControl::Click();
}

// ---------------------------------------------------------------- TEdit

TEdit::TEdit(QWidget* parent) : TWidget<QLineEdit>(parent) {
  // textChanged also reports changes made by code, so SetText fires OnChange too, provided the
  // text really differs.
  connect(this, &QLineEdit::textChanged, this, [this] {
    if (OnChange) Fire(this, [&] { OnChange(this); });
  });
}

QString TEdit::ApplyCharCase(const QString& text) const {
  if (charCase_ == ecNormal) return text;
  QString result = text;
  // Converting whole strings could change the length: QString::toUpper makes "SS" of "ß", while
  // QChar::toUpper leaves it as one character.
  for (QChar& ch : result) ch = charCase_ == ecUpperCase ? ch.toUpper() : ch.toLower();
  return result;
}

void TEdit::SetText(const QString& text) {
  QString value = ApplyCharCase(text);
  // With upper case and a limit of 5, "maximum" is stored as "MAXIM".
  if (maxLength_ > 0 && value.size() > maxLength_) value.truncate(maxLength_);
  setText(value);
}

void TEdit::SetMaxLength(int32_t length) {
  maxLength_ = std::max(length, 0);
  // QLineEdit takes a maximum of 0 literally and accepts no text, so "no limit" is mapped to Qt's
  // default of 32767. Negative lengths have already become 0.
  setMaxLength(maxLength_ > 0 ? maxLength_ : 32767);
}

void TEdit::SetCharCase(TEditCharCase charCase) {
  charCase_ = charCase;
  const QString converted = ApplyCharCase(text());
  // setText moves the cursor to the end and clears the undo history, so it is skipped when the
  // conversion changes nothing.
  if (converted != text()) setText(converted);
}

void TEdit::SetPasswordChar(QChar ch) {
  passwordChar_ = ch;
  setEchoMode(ch.isNull() ? QLineEdit::Normal : QLineEdit::Password);
}

int32_t TEdit::SelStart() const {
  // Without a selection selectionStart() returns -1; the cursor position stands in for it.
  return hasSelectedText() ? selectionStart() : cursorPosition();
}

void TEdit::SetSelStart(int32_t start) {
  // Moving the cursor drops the selection, so callers set SelStart first and SelLength second.
  setCursorPosition(std::clamp<int32_t>(start, 0, static_cast<int32_t>(text().size())));
}

int32_t TEdit::SelLength() const {
  return static_cast<int32_t>(selectedText().size());
}

void TEdit::SetSelLength(int32_t length) {
  // Extends from the current start: in "hello", SelStart 1 and SelLength 3 select "ell".
  setSelection(SelStart(), length);
}

void TEdit::FilterKeyChar(QChar& key) {
  // Typed characters get the same conversion as text set by code; key is changed in place for the
  // caller.
  if (charCase_ == ecUpperCase) key = key.toUpper();
  if (charCase_ == ecLowerCase) key = key.toLower();
}

// ---------------------------------------------------------------- TMemo

TMemo::TMemo(QWidget* parent) : TWidget<QPlainTextEdit>(parent) {
  setLineWrapMode(QPlainTextEdit::WidgetWidth);
  SetScrollBars(ssNone);
  connect(this, &QPlainTextEdit::textChanged, this, [this] {
    if (OnChange) Fire(this, [&] { OnChange(this); });
  });
}

QStringList TMemo::Lines() const {
  const QString text = toPlainText();
  // split() would return one empty string for an empty text; an empty memo has no lines instead.
  if (text.isEmpty()) return {};
  return text.split(u'\n');
}

void TMemo::SetWordWrap(bool wrap) {
  wordWrap_ = wrap;
  setLineWrapMode(wrap ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
}

void ApplyScrollBars(QAbstractScrollArea* box, TScrollStyle style) {
  const bool vertical = style == ssVertical || style == ssBoth;
  const bool horizontal = style == ssHorizontal || style == ssBoth;
  // Bars the style leaves out are forced off, not left to appear as needed, so long text still
  // scrolls by keyboard without them.
  box->setVerticalScrollBarPolicy(vertical ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
  box->setHorizontalScrollBarPolicy(horizontal ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
}

void ApplyCtl3D(QFrame* box, bool ctl3D) {
  box->setFrameStyle(ctl3D ? (QFrame::StyledPanel | QFrame::Sunken)
                           : (QFrame::Box | QFrame::Plain));
}

void TMemo::SetScrollBars(TScrollStyle style) {
  scrollBars_ = style;
  ApplyScrollBars(this, style);
}

void TMemo::SetCtl3D(bool ctl3D) {
  ctl3D_ = ctl3D;
  ApplyCtl3D(this, ctl3D);
}

bool TMemo::WantsDialogKey(uint16_t key) const {
  // Enter and Esc are claimed together: with wantReturns_ off the memo claims neither.
  return (key == VK_RETURN || key == VK_ESCAPE) && wantReturns_;
}

// ---------------------------------------------------------------- TListBox

TListBox::TListBox(QWidget* parent) : TWidget<QListWidget>(parent) {
  setSelectionMode(QAbstractItemView::SingleSelection);
  // Fires when the current row moves, by mouse or arrow keys; clicking the row that is already
  // current does not call Click.
  connect(this, &QListWidget::currentRowChanged, this, [this](int) {
    if (!settingByCode_) Click();
  });
}

QStringList TListBox::Items() const {
  QStringList items;
  for (int i = 0; i < count(); ++i) items << item(i)->text();
  return items;
}

void TListBox::SetItems(const QStringList& items) {
  // clear() drops the current row and so emits currentRowChanged; the flag keeps that from
  // counting as a click.
  settingByCode_ = true;
  clear();
  addItems(items);
  settingByCode_ = false;
}

void TListBox::SetItemIndex(int32_t index) {
  settingByCode_ = true;
  // Out-of-range indexes select nothing: in a list of 3 items, 3 becomes -1.
  setCurrentRow(index >= 0 && index < count() ? index : -1);
  settingByCode_ = false;
}

// ---------------------------------------------------------------- TComboBox

TComboBox::TComboBox(QWidget* parent) : TWidget<QComboBox>(parent) {
  SetStyle(csDropDown);
  connect(this, &QComboBox::currentIndexChanged, this, [this](int) {
    if (!settingByCode_ && OnChange) Fire(this, [&] { OnChange(this); });
  });
  connect(this, &QComboBox::editTextChanged, this, [this](const QString&) {
    // Only csDropDown has an edit part to type in, so text changes count for that style alone.
    if (!settingByCode_ && style_ == csDropDown && OnChange) Fire(this, [&] { OnChange(this); });
  });
  // activated comes only from the user, and also when the item already chosen is picked again, so
  // Click can run without OnChange.
  connect(this, QOverload<int>::of(&QComboBox::activated), this, [this](int) { Click(); });
}

void TComboBox::SetStyle(TComboBoxStyle style) {
  style_ = style;
  setEditable(style == csDropDown);
  // setEditable(true) creates a new line edit when there was none, so the filter has to be
  // installed after each style change. For csDropDownList lineEdit() is null.
  if (lineEdit()) lineEdit()->installEventFilter(this);
}

QStringList TComboBox::Items() const {
  QStringList items;
  for (int i = 0; i < count(); ++i) items << itemText(i);
  return items;
}

void TComboBox::SetItems(const QStringList& items) {
  settingByCode_ = true;
  // Saved because clear() also empties the edit part; typed text thus survives a new item list.
  const QString text = currentText();
  clear();
  addItems(items);
  // Qt selects the first item when an empty combo box is filled; this undoes it, so a
  // csDropDownList box ends with no choice.
  setCurrentIndex(-1);
  if (style_ == csDropDown) setEditText(text);
  settingByCode_ = false;
}

void TComboBox::SetItemIndex(int32_t index) {
  settingByCode_ = true;
  setCurrentIndex(index >= 0 && index < count() ? index : -1);
  settingByCode_ = false;
}

void TComboBox::SetText(const QString& text) {
  settingByCode_ = true;
  const int index = findText(text);
  // Text that is not in the list leaves the index alone: csDropDown then shows it in the edit
  // part, while csDropDownList does not change.
  if (index >= 0) setCurrentIndex(index);
  if (style_ == csDropDown) setEditText(text);
  settingByCode_ = false;
}

bool TComboBox::eventFilter(QObject* watched, QEvent* event) {
  const bool keyEvent = event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease;
  // forwarding_ marks a key event this filter is sending itself. Without that check the event
  // would come back here and be handled a second time.
  if (!keyEvent || forwarding_ || watched != lineEdit())
    return TWidget<QComboBox>::eventFilter(watched, event);
  return HandleEvent(event, [&](QEvent* delivered) {
    // The original event needs no sending: returning false leaves its delivery to Qt. A different
    // event has to be sent to the line edit here, and true reports that this was done.
    if (delivered == event) return false;
    forwarding_ = true;
    QCoreApplication::sendEvent(watched, delivered);
    forwarding_ = false;
    return true;
  });
}

bool TComboBox::DroppedDown() const {
  return view() && view()->isVisible();
}

bool TComboBox::WantsDialogKey(uint16_t key) const {
  (void)key;
  // The key does not matter: while the list is open the combo box claims them all, Enter and Esc
  // included.
  return DroppedDown();
}

// ---------------------------------------------------------------- TGroupBox

TGroupBox::TGroupBox(QWidget* parent) : TWidget<QGroupBox>(parent) {}

}  // namespace tk
