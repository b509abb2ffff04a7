/*
 * Stores pictures at one fixed size and hands them out by index. Add scales where needed, and
 * GetBitmap goes through the range check in Image before it touches the target.
 */
#include "toolkit/ui/image_list.h"

#include <stdexcept>
#include <string>

#include "toolkit/ui/image.h"

namespace tk {

TImageList::TImageList(QObject* owner, int32_t width, int32_t height)
    : QObject(owner), width_(width), height_(height) {}

int32_t TImageList::Add(const QImage& image) {
  if (image.width() == width_ && image.height() == height_)
    images_.push_back(image);
  else
    images_.push_back(
        image.scaled(width_, height_, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
  return Count() - 1;
}

// The reference points into images_, so a later Add or Clear may invalidate it.
const QImage& TImageList::Image(int32_t index) const {
  if (index < 0 || index >= Count())
    throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
  return images_[static_cast<size_t>(index)];
}

void TImageList::GetBitmap(int32_t index, TImage* target) const {
  target->SetPicture(Image(index));
}

}  // namespace tk
