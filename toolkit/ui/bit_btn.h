/*
 * Adds a picture and its place beside the caption to TButton, from which clicks and modal results
 * come unchanged; the glyph starts on the left.
 */
#pragma once
// A push button with a glyph.

#include <QPixmap>

#include "toolkit/ui/button.h"
#include "toolkit/ui/button_layout.h"

namespace tk {

class TBitBtn : public TButton {
 public:
  explicit TBitBtn(QWidget* parent);

  const QPixmap& Glyph() const { return glyph_; }
  void SetGlyph(const QPixmap& glyph);
  TButtonLayout Layout() const { return layout_; }
  void SetLayout(TButtonLayout layout) { layout_ = layout; }

 private:
  QPixmap glyph_;
  TButtonLayout layout_ = blGlyphLeft;
};

}  // namespace tk
