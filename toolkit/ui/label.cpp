/*
 * Shows a plain-text caption in a QLabel and keeps the label's bounds fitted to it. Changes of
 * caption, wrapping or font lead to AdjustBounds while auto-size is on, and it measures the text
 * already handed to QLabel, so the text must be set first. The horizontal and vertical settings
 * are stored apart and merged into one Qt flag set by ApplyAlignment.
 */
#include "toolkit/ui/label.h"

#include <QFontMetrics>

#include <algorithm>

namespace tk {

TLabel::TLabel(QWidget* parent) : TWidget<QLabel>(parent) {
  // Plain text keeps captions with markup from being rendered as such. Margin and indent are zero
  // because AdjustBounds measures the bare text and adds no room for them.
  setTextFormat(Qt::PlainText);
  setMargin(0);
  setIndent(0);
  ApplyAlignment();
}

void TLabel::SetCaption(const QString& caption) {
  caption_ = caption;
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
    // The width is at least 1 and the rectangle very tall, so wrapping is bound by the width
    // alone.
    height = metrics
                 .boundingRect(QRect(0, 0, std::max(width, 1), 1 << 20),
                               Qt::TextWordWrap | Qt::AlignLeft, shown)
                 .height();
  } else {
    const QStringList lines = shown.split(u'\n');
    int32_t natural = 0;
    for (const QString& line : lines) natural = std::max(natural, metrics.horizontalAdvance(line));
    height = metrics.height() * static_cast<int32_t>(lines.size());
    int32_t left = Left();
    // Keeps the right edge in place: left 10, width 100 and natural width 60 give left 50, still
    // ending at 110.
    if (alignment_ == taRightJustify) left += width - natural;
    width = natural;
    SetBounds(left, Top(), width, std::max(height, metrics.height()));
    return;
  }
  // An empty caption still gets the height of one line.
  SetBounds(Left(), Top(), width, std::max(height, metrics.height()));
}

bool TLabel::event(QEvent* e) {
  const bool result = TWidget<QLabel>::event(e);
  // Measured after the base class has handled the change, so font() is the new one.
  if (e->type() == QEvent::FontChange && autoSize_) AdjustBounds();
  return result;
}

}  // namespace tk
