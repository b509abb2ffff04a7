#pragma once
// A label: a caption shown without its "&" marks, sized to its text while
// AutoSize is on.

#include <QLabel>

#include <cstdint>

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

}  // namespace tk
