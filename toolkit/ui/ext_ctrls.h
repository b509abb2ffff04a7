#pragma once
// Panels, bevels and pictures.
//
// TPanel draws its bevels and centred caption itself; its children are placed
// from its top-left corner, and aligned children inside the border and bevels.
// TImage shows a picture, stretched, centred or at its top-left corner;
// LoadFromFile reads JPEG, PNG and BMP files at the box size, refusing
// missing, truncated, unreadable and oversized files with EInvalidGraphic.

#include <QFrame>
#include <QImage>

#include <stdexcept>

#include "toolkit/ui/control.h"
#include "toolkit/ui/form.h"

namespace tk {

enum class TBevelCut : uint8_t { bvNone, bvLowered, bvRaised, bvSpace };
using enum TBevelCut;

class TPanel : public TWidget<QFrame> {
 public:
  explicit TPanel(QWidget* parent);

  QString Caption() const { return caption_; }
  void SetCaption(const QString& caption);
  TAlignment Alignment() const { return alignment_; }
  void SetAlignment(TAlignment alignment);
  TBevelCut BevelOuter() const { return bevelOuter_; }
  void SetBevelOuter(TBevelCut cut);
  TBevelCut BevelInner() const { return bevelInner_; }
  void SetBevelInner(TBevelCut cut);
  int32_t BevelWidth() const { return bevelWidth_; }
  void SetBevelWidth(int32_t width);
  int32_t BorderWidth() const { return borderWidth_; }
  void SetBorderWidth(int32_t width);
  // bsNone or bsSingle (a black line around everything).
  TBorderStyle BorderStyle() const { return borderStyle_; }
  void SetBorderStyle(TBorderStyle style);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void UpdateMargins();
  QString caption_;
  TAlignment alignment_ = taCenter;
  TBevelCut bevelOuter_ = bvRaised;
  TBevelCut bevelInner_ = bvNone;
  int32_t bevelWidth_ = 1;
  int32_t borderWidth_ = 0;
  TBorderStyle borderStyle_ = bsNone;
};

enum class TBevelShape : uint8_t {
  bsBox,
  bsFrame,
  bsTopLine,
  bsBottomLine,
  bsLeftLine,
  bsRightLine,
  bsSpacer
};
enum class TBevelStyle : uint8_t { bsLowered, bsRaised };

class TBevel : public TWidget<QWidget> {
 public:
  explicit TBevel(QWidget* parent);

  TBevelShape Shape() const { return shape_; }
  void SetShape(TBevelShape shape);
  TBevelStyle Style() const { return style_; }
  void SetStyle(TBevelStyle style);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  TBevelShape shape_ = TBevelShape::bsBox;
  TBevelStyle style_ = TBevelStyle::bsLowered;
};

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
