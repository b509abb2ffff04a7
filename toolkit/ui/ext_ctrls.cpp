/*
 * Draws panels, bevels and pictures with QPainter, and reads picture files under strict checks.
 * Panel setters that change the frame go through UpdateMargins, whose sum must match the insets
 * made in paintEvent. For pictures, LoadFromFile picks a decoding size, ReadPictureFile checks and
 * decodes the file, and SetPicture stores the result and may resize the control. Painting then
 * asks DestRect where the picture goes, so stretch, proportion and centring can change without
 * reading the file again.
 */
#include "toolkit/ui/ext_ctrls.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>

#include <algorithm>

namespace tk {
namespace {

// Draws a 3-D frame one pixel wide and returns the rectangle inside it.
QRect Frame3D(QPainter& painter, QRect rect, const QColor& topLeft, const QColor& bottomRight,
              int32_t width) {
  for (int32_t i = 0; i < width; ++i) {
    painter.setPen(topLeft);
    painter.drawLine(rect.topLeft(), rect.topRight());
    painter.drawLine(rect.topLeft(), rect.bottomLeft());
    // Drawn second, so the bottom-left and top-right corner pixels take the bottomRight colour.
    painter.setPen(bottomRight);
    painter.drawLine(rect.bottomLeft(), rect.bottomRight());
    painter.drawLine(rect.topRight(), rect.bottomRight());
    rect.adjust(1, 1, -1, -1);
  }
  return rect;
}

// Goes from the highest byte down, so the result does not depend on the machine's byte order:
// bytes 01 02 00 00 give 0x0201, or 513. The caller must make sure that offset + 3 lies inside the
// array.
uint32_t ReadLe32(const QByteArray& bytes, int offset) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<uint8_t>(bytes[offset + i]);
  return value;
}

// A cheap check that a file of a known format holds its end: decoders fill a
// cut-off picture with grey instead of failing.
bool HoldsWholePicture(const QString& fileName, const QByteArray& format) {
  QFile file(fileName);
  if (!file.open(QIODevice::ReadOnly)) return false;
  const qint64 size = file.size();
  if (format == "jpeg" || format == "jpg" || format == "png") {
    // The end mark is looked for anywhere in the last 4096 bytes, not just at the very end, so a
    // file with a little extra data after the picture still passes. A smaller file is searched
    // whole.
    const qint64 tailSize = std::min<qint64>(size, 4096);
    if (!file.seek(size - tailSize)) return false;
    const QByteArray tail = file.read(tailSize);
    return format == "png" ? tail.contains("IEND") : tail.contains("\xFF\xD9");
  }
  if (format == "bmp") {
    const QByteArray header = file.read(34);
    if (header.size() < 34) return false;
    const uint32_t dataOffset = ReadLe32(header, 10);
    const int64_t width = static_cast<int32_t>(ReadLe32(header, 18));
    // BMP stores a negative height when its rows run from top to bottom; the size check needs the
    // number of rows.
    const int64_t height = std::llabs(static_cast<int32_t>(ReadLe32(header, 22)));
    const uint32_t bitsPerPixel = static_cast<uint8_t>(header[28]) |
                                  (static_cast<uint32_t>(static_cast<uint8_t>(header[29])) << 8);
    const uint32_t compression = ReadLe32(header, 30);
    if (compression != 0) return true;  // run-length data has no fixed size
    // BMP rows are padded to a multiple of four bytes. Ten pixels of 24 bits are 240 bits; (240 +
    // 31) / 32 gives 8 words, so 32 bytes instead of 30.
    const int64_t stride = ((width * bitsPerPixel + 31) / 32) * 4;
    return size >= static_cast<int64_t>(dataOffset) + stride * height;
  }
  return true;
}

[[noreturn]] void CannotRead(const QString& fileName) {
  throw EInvalidGraphic(
      QStringLiteral("No se puede leer la imagen \"%1\"").arg(fileName).toStdString());
}

}  // namespace

// ---------------------------------------------------------------- TPanel

TPanel::TPanel(QWidget* parent) : TWidget<QFrame>(parent) {
  SetColor(clBtnFace);
  UpdateMargins();
}

void TPanel::SetCaption(const QString& caption) {
  caption_ = caption;
  update();
}

void TPanel::SetAlignment(TAlignment alignment) {
  alignment_ = alignment;
  update();
}

void TPanel::SetBevelOuter(TBevelCut cut) {
  bevelOuter_ = cut;
  UpdateMargins();
}

void TPanel::SetBevelInner(TBevelCut cut) {
  bevelInner_ = cut;
  UpdateMargins();
}

void TPanel::SetBevelWidth(int32_t width) {
  bevelWidth_ = std::max(width, 1);
  UpdateMargins();
}

void TPanel::SetBorderWidth(int32_t width) {
  borderWidth_ = std::max(width, 0);
  UpdateMargins();
}

void TPanel::SetBorderStyle(TBorderStyle style) {
  borderStyle_ = style == bsSingle ? bsSingle : bsNone;
  UpdateMargins();
}

// Adds up the room taken by the frame: with a border width of 2, two bevels of width 1 and a
// single border line, the margin is 2 + 1 + 1 + 1 = 5. A bvSpace bevel counts too, though it draws
// nothing. Realign comes last so that it runs with the new margins in place.
void TPanel::UpdateMargins() {
  int32_t margin = borderWidth_;
  if (bevelOuter_ != bvNone) margin += bevelWidth_;
  if (bevelInner_ != bvNone) margin += bevelWidth_;
  if (borderStyle_ == bsSingle) margin += 1;
  setContentsMargins(margin, margin, margin, margin);
  update();
  Realign();
}

void TPanel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QRect rect = this->rect().adjusted(0, 0, -1, -1);
  const QColor light = palette().color(QPalette::Light);
  const QColor shadow = ColorToQColor(clBtnShadow);
  if (borderStyle_ == bsSingle) rect = Frame3D(painter, rect, Qt::black, Qt::black, 1);
  // Captures rect by reference: each call shrinks it, so the order border line, outer bevel,
  // border width, inner bevel is what nests them, and the caption gets what remains.
  auto bevel = [&](TBevelCut cut) {
    if (cut == bvRaised) rect = Frame3D(painter, rect, light, shadow, bevelWidth_);
    if (cut == bvLowered) rect = Frame3D(painter, rect, shadow, light, bevelWidth_);
    if (cut == bvSpace) rect.adjust(bevelWidth_, bevelWidth_, -bevelWidth_, -bevelWidth_);
  };
  bevel(bevelOuter_);
  rect.adjust(borderWidth_, borderWidth_, -borderWidth_, -borderWidth_);
  bevel(bevelInner_);
  if (caption_.isEmpty()) return;
  // With TextShowMnemonic, an "&" in the caption underlines the next letter instead of being
  // shown.
  int flags = Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextShowMnemonic;
  flags |= alignment_ == taLeftJustify    ? Qt::AlignLeft
           : alignment_ == taRightJustify ? Qt::AlignRight
                                          : Qt::AlignHCenter;
  painter.setPen(palette().color(QPalette::WindowText));
  painter.setFont(font());
  painter.drawText(rect, flags, caption_);
}

// ---------------------------------------------------------------- TBevel

TBevel::TBevel(QWidget* parent) : TWidget<QWidget>(parent) {
  // Clicks go to whatever lies beneath, so a bevel can be laid over other controls without
  // blocking them.
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void TBevel::SetShape(TBevelShape shape) {
  shape_ = shape;
  update();
}

void TBevel::SetStyle(TBevelStyle style) {
  style_ = style;
  update();
}

void TBevel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QColor light = palette().color(QPalette::Light);
  const QColor shadow = ColorToQColor(clBtnShadow);
  const QColor first = style_ == TBevelStyle::bsLowered ? shadow : light;
  const QColor second = style_ == TBevelStyle::bsLowered ? light : shadow;
  const QRect r = rect().adjusted(0, 0, -1, -1);
  auto line = [&](QPoint a, QPoint b, const QColor& color) {
    painter.setPen(color);
    painter.drawLine(a, b);
  };
  switch (shape_) {
    case TBevelShape::bsBox:
      Frame3D(painter, r, first, second, 1);
      break;
    case TBevelShape::bsFrame:
      // Two one-colour frames, the second shifted one pixel right and down. Side by side, shadow
      // and light read as a groove when lowered and as a ridge when raised.
      Frame3D(painter, r.adjusted(0, 0, -1, -1), first, first, 1);
      Frame3D(painter, r.adjusted(1, 1, 0, 0), second, second, 1);
      break;
    case TBevelShape::bsTopLine:
      line(r.topLeft(), r.topRight(), first);
      line(r.topLeft() + QPoint(0, 1), r.topRight() + QPoint(0, 1), second);
      break;
    case TBevelShape::bsBottomLine:
      line(r.bottomLeft() - QPoint(0, 1), r.bottomRight() - QPoint(0, 1), first);
      line(r.bottomLeft(), r.bottomRight(), second);
      break;
    case TBevelShape::bsLeftLine:
      line(r.topLeft(), r.bottomLeft(), first);
      line(r.topLeft() + QPoint(1, 0), r.bottomLeft() + QPoint(1, 0), second);
      break;
    case TBevelShape::bsRightLine:
      line(r.topRight() - QPoint(1, 0), r.bottomRight() - QPoint(1, 0), first);
      line(r.topRight(), r.bottomRight(), second);
      break;
    case TBevelShape::bsSpacer:
      break;
  }
}

// ---------------------------------------------------------------- TImage

QImage ReadPictureFile(const QString& fileName, QSize box, bool keepAspect) {
  if (!QFileInfo(fileName).isFile()) CannotRead(fileName);
  QImageReader reader(fileName);
  // The content decides the format, so a PNG file named .jpg still loads.
  reader.setDecideFormatFromContent(true);
  reader.setAllocationLimit(TImage::kAllocationLimitMb);
  const QByteArray format = reader.format();
  if (format.isEmpty()) CannotRead(fileName);
  // The size is asked for before read(), so an oversized picture is turned away without decoding
  // its pixels.
  const QSize size = reader.size();
  if (!size.isValid() || size.isEmpty() || size.width() > TImage::kMaxSide ||
      size.height() > TImage::kMaxSide)
    CannotRead(fileName);
  if (!HoldsWholePicture(fileName, format)) CannotRead(fileName);
  // Scales while decoding, and just when the picture exceeds the box on some side. For a 400 x 400
  // box, a 4000 x 3000 picture comes out as 400 x 300 with keepAspect, or 400 x 400 without it; a
  // 200 x 100 one keeps its size.
  if (!box.isEmpty() && (size.width() > box.width() || size.height() > box.height()))
    reader.setScaledSize(
        size.scaled(box, keepAspect ? Qt::KeepAspectRatio : Qt::IgnoreAspectRatio));
  QImage image = reader.read();
  if (image.isNull()) CannotRead(fileName);
  return image;
}

TImage::TImage(QWidget* parent) : TWidget<QWidget>(parent) {}

void TImage::SetPicture(const QImage& picture) {
  picture_ = picture;
  // A null picture leaves the bounds alone, so Clear does not collapse an auto-sized control.
  if (autoSize_ && !picture_.isNull())
    SetBounds(Left(), Top(), picture_.width(), picture_.height());
  update();
}

void TImage::LoadFromFile(const QString& fileName) {
  // Emptied before reading, because ReadPictureFile may throw and the old picture must not stay on
  // show after a failure.
  picture_ = QImage();
  update();
  // With autoSize the control takes the picture's size, so the file must be read in full, not
  // fitted to the present bounds.
  const QSize box = stretch_ && !autoSize_ ? size() : QSize();
  SetPicture(ReadPictureFile(fileName, box, proportional_));
}

void TImage::SetStretch(bool stretch) {
  stretch_ = stretch;
  update();
}

void TImage::SetProportional(bool proportional) {
  proportional_ = proportional;
  update();
}

void TImage::SetCenter(bool center) {
  center_ = center;
  update();
}

void TImage::SetTransparent(bool transparent) {
  transparent_ = transparent;
  update();
}

void TImage::SetAutoSize(bool autoSize) {
  autoSize_ = autoSize;
  if (autoSize_ && !picture_.isNull())
    SetBounds(Left(), Top(), picture_.width(), picture_.height());
}

QRect TImage::DestRect() const {
  QSize target = picture_.size();
  if (stretch_) {
    target = proportional_ ? picture_.size().scaled(size(), Qt::KeepAspectRatio) : size();
  }
  QPoint origin(0, 0);
  // The origin goes negative when the picture is larger than the control: 300 pixels in a width of
  // 100 start at -100, which cuts both sides equally.
  if (center_) origin = QPoint((width() - target.width()) / 2, (height() - target.height()) / 2);
  return QRect(origin, target);
}

void TImage::paintEvent(QPaintEvent*) {
  if (picture_.isNull()) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(DestRect(), picture_);
}

}  // namespace tk
