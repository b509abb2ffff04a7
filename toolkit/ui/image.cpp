/*
 * Reads picture files within size limits and paints them in a control. ReadPictureFile runs its
 * checks from cheap to costly: the file exists, its content has a known format, its sides are in
 * range, its end is present, and then the pixels are decoded. A failed check throws through
 * CannotRead. TImage::LoadFromFile passes the result to SetPicture, and paintEvent draws it where
 * DestRect says, so a changed flag moves or scales the stored picture without reading the file
 * again.
 */
#include "toolkit/ui/image.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>

#include <algorithm>
#include <cstdlib>

namespace tk {
namespace {

uint32_t ReadLe32(const QByteArray& bytes, int offset) {
  uint32_t value = 0;
  // Runs from the highest byte down, so 36 00 00 00 gives 0x36 = 54. Without the uint8_t cast,
  // bytes from 0x80 up could be sign-extended over the higher bits.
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
    // A negative height marks rows stored top to bottom; its absolute value is the row count.
    const int64_t height = std::llabs(static_cast<int32_t>(ReadLe32(header, 22)));
    const uint32_t bitsPerPixel = static_cast<uint8_t>(header[28]) |
                                  (static_cast<uint32_t>(static_cast<uint8_t>(header[29])) << 8);
    const uint32_t compression = ReadLe32(header, 30);
    if (compression != 0) return true;  // run-length data has no fixed size
    // Rows are padded to 4 bytes: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 = 4 words, so
    // 16 bytes.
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

QImage ReadPictureFile(const QString& fileName, QSize box, bool keepAspect) {
  if (!QFileInfo(fileName).isFile()) CannotRead(fileName);
  QImageReader reader(fileName);
  reader.setDecideFormatFromContent(true);
  // A static QImageReader setting, so it holds for the whole process. At 4 bytes a pixel 16384 x
  // 16384 would need 1024 MB, so sides in range can still end in a null image below.
  reader.setAllocationLimit(TImage::kAllocationLimitMb);
  const QByteArray format = reader.format();
  if (format.isEmpty()) CannotRead(fileName);
  const QSize size = reader.size();
  if (!size.isValid() || size.isEmpty() || size.width() > TImage::kMaxSide ||
      size.height() > TImage::kMaxSide)
    CannotRead(fileName);
  if (!HoldsWholePicture(fileName, format)) CannotRead(fileName);
  // Pictures are shrunk here, not enlarged: 400 x 300 for a 212 x 244 box is read as 212 x 159
  // when the aspect is kept.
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
  if (autoSize_ && !picture_.isNull())
    SetBounds(Left(), Top(), picture_.width(), picture_.height());
  update();
}

void TImage::LoadFromFile(const QString& fileName) {
  picture_ = QImage();
  update();
  // A default QSize counts as empty and so asks for the full picture.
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
  // A picture larger than the control gets a negative origin and loses both edges evenly: 400 wide
  // in 100 starts at -150.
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
