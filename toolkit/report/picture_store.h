#pragma once
// The pictures of a prepared report, each kept once.
//
// A picture placed in a box is stored at no more than kPictureDotsPerInch of
// that box (never enlarged, and never above kMaxPictureSide pixels a side),
// so a large photograph costs what its box can show. Placing the same picture
// again, in a box of the same size, gives back the index of the stored copy:
// first by the image's identity, then by its content, so a picture loaded
// anew from the same file for every page is still stored once.

#include <QImage>

#include <cstddef>
#include <cstdint>
#include <map>
#include <tuple>
#include <vector>

namespace tk {

inline constexpr int32_t kPictureDotsPerInch = 200;
inline constexpr int32_t kMaxPictureSide = 4096;

class TPictureStore {
 public:
  // Stores Image for a box of BoxWidth by BoxHeight tenths of a millimetre;
  // returns its index. A null image is refused (-1).
  int32_t Add(const QImage& image, int32_t boxWidth, int32_t boxHeight);
  // Appends a picture exactly as given (a prepared report read back); it
  // takes part in later matches by content.
  int32_t AddStored(const QImage& image);

  int32_t Count() const { return static_cast<int32_t>(images_.size()); }
  const QImage& At(int32_t index) const { return images_.at(static_cast<size_t>(index)); }
  const std::vector<QImage>& Images() const { return images_; }
  void Clear();

 private:
  int32_t FindOrAppend(const QImage& stored);

  std::vector<QImage> images_;
  // (image cache key, width, height) of placed images to their index.
  std::map<std::tuple<int64_t, int32_t, int32_t>, int32_t> byIdentity_;
  // Content hash to the indexes of the stored images with that hash.
  std::multimap<size_t, int32_t> byContent_;
};

}  // namespace tk
