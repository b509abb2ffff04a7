#pragma once
// TImageList: pictures of one size (Width x Height), reached by index; a
// picture of another size is scaled to it when added.

#include <QImage>
#include <QObject>

#include "toolkit/data/component.h"

#include <vector>

namespace tk {

class TImage;

class TImageList : public QObject, public TObject {
 public:
  explicit TImageList(QObject* owner, int32_t width = 16, int32_t height = 16);

  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }
  int32_t Count() const { return static_cast<int32_t>(images_.size()); }
  // Adds a picture and returns its index.
  int32_t Add(const QImage& image);
  void Clear() { images_.clear(); }
  // The picture at index; raises std::out_of_range for a bad index.
  const QImage& Image(int32_t index) const;
  // Puts the picture at index into an image control.
  void GetBitmap(int32_t index, TImage* target) const;

 private:
  int32_t width_;
  int32_t height_;
  std::vector<QImage> images_;
};

}  // namespace tk
