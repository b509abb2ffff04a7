#pragma once
// A bevel: a sunken or raised box, frame or line drawn on the form.

#include <QWidget>

#include <cstdint>

#include "toolkit/ui/control.h"

namespace tk {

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

}  // namespace tk
