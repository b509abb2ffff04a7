#pragma once
// A picture, stretched, centred or at its top-left corner. LoadFromFile reads
// JPEG, PNG and BMP files at the box size, refusing missing, truncated,
// unreadable and oversized files with EInvalidGraphic.

#include <QImage>
#include <QSize>
#include <QWidget>

#include <cstdint>
#include <stdexcept>

#include "toolkit/ui/control.h"

namespace tk {

// A picture file that cannot be shown.
class EInvalidGraphic : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TImage : public TWidget<QWidget> {
 public:
  // Larger pictures are refused before any pixel is decoded.
  static constexpr int32_t kMaxSide = 16384;
  static constexpr int32_t kAllocationLimitMb = 256;

  explicit TImage(QWidget* parent);

  const QImage& Picture() const { return picture_; }
  void SetPicture(const QImage& picture);
  bool Empty() const { return picture_.isNull(); }
  void Clear() { SetPicture(QImage()); }
  // Replaces the picture by the file's; on failure the image is left empty
  // and EInvalidGraphic says "No se puede leer la imagen "<file>"".
  void LoadFromFile(const QString& fileName);

  bool Stretch() const { return stretch_; }
  void SetStretch(bool stretch);
  bool Proportional() const { return proportional_; }
  void SetProportional(bool proportional);
  bool Center() const { return center_; }
  void SetCenter(bool center);
  bool Transparent() const { return transparent_; }
  void SetTransparent(bool transparent);
  bool AutoSize() const { return autoSize_; }
  void SetAutoSize(bool autoSize);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QRect DestRect() const;
  QImage picture_;
  bool stretch_ = false;
  bool proportional_ = false;
  bool center_ = false;
  bool transparent_ = false;
  bool autoSize_ = false;
};

// Reads a picture file for a box of the given size (an empty size: the full
// picture); raises EInvalidGraphic when it cannot.
QImage ReadPictureFile(const QString& fileName, QSize box, bool keepAspect);

}  // namespace tk
