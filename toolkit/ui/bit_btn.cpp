/*
 * Shows the glyph as the button's icon, at the picture's own size.
 */
#include "toolkit/ui/bit_btn.h"

#include <QIcon>

namespace tk {

TBitBtn::TBitBtn(QWidget* parent) : TButton(parent) {}

void TBitBtn::SetGlyph(const QPixmap& glyph) {
  glyph_ = glyph;
  setIcon(QIcon(glyph));
  if (!glyph.isNull()) setIconSize(glyph.size());
}

}  // namespace tk
