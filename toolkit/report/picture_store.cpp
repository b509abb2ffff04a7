/*
 * Scales pictures down to what their box can show and gives out an index for each stored copy. Add
 * looks first for the same image and box, then reduces and converts the picture and lets
 * FindOrAppend search by content. Both maps hold indexes into images_, which only grows until
 * Clear empties all three together.
 */
#include "toolkit/report/picture_store.h"

#include <QHashFunctions>

#include <algorithm>
#include <cmath>

#include "toolkit/report/page_setup.h"

namespace tk {

namespace {

int32_t PixelsFor(int32_t tenths) {
  // Rounding up from at least one tenth keeps a side from becoming zero: 333 gives 262.2 and so
  // 263 pixels.
  const double pixels = std::ceil(std::max(tenths, 1) * kPictureDotsPerInch / kTenthsPerInch);
  return static_cast<int32_t>(std::min<double>(pixels, kMaxPictureSide));
}

size_t ContentHash(const QImage& image) {
  return qHashBits(image.constBits(), static_cast<size_t>(image.sizeInBytes()),
                   static_cast<size_t>(image.width()) * 31u + static_cast<size_t>(image.height()));
}

}  // namespace

int32_t TPictureStore::Add(const QImage& image, int32_t boxWidth, int32_t boxHeight) {
  if (image.isNull()) return -1;
  const auto identity = std::make_tuple(image.cacheKey(), boxWidth, boxHeight);
  if (auto found = byIdentity_.find(identity); found != byIdentity_.end()) return found->second;

  const int32_t width = std::min(image.width(), PixelsFor(boxWidth));
  const int32_t height = std::min(image.height(), PixelsFor(boxHeight));
  QImage stored =
      (width == image.width() && height == image.height())
          ? image
          : image.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  // One pixel format for all, so that equal pictures from different sources can hash and compare
  // equal.
  stored.convertTo(QImage::Format_ARGB32_Premultiplied);
  const int32_t index = FindOrAppend(stored);
  byIdentity_.emplace(identity, index);
  return index;
}

int32_t TPictureStore::AddStored(const QImage& image) {
  if (image.isNull()) return -1;
  QImage stored = image;
  stored.convertTo(QImage::Format_ARGB32_Premultiplied);
  // Appended even when an equal picture is present, so indexes follow the order of the calls.
  const int32_t index = Count();
  images_.push_back(stored);
  byContent_.emplace(ContentHash(stored), index);
  return index;
}

int32_t TPictureStore::FindOrAppend(const QImage& stored) {
  const size_t hash = ContentHash(stored);
  auto [first, last] = byContent_.equal_range(hash);
  for (auto it = first; it != last; ++it) {
    // Different pictures can share a hash, so the images themselves are compared.
    if (images_[static_cast<size_t>(it->second)] == stored) return it->second;
  }
  const int32_t index = Count();
  images_.push_back(stored);
  byContent_.emplace(hash, index);
  return index;
}

void TPictureStore::Clear() {
  images_.clear();
  byIdentity_.clear();
  byContent_.clear();
}

}  // namespace tk
