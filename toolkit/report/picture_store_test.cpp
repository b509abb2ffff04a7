// Pictures of prepared pages: stored at their box's resolution, each once.

#include <gtest/gtest.h>

#include <QImage>

#include "toolkit/report/picture_store.h"
#include "toolkit/report/testing/report_test_support.h"

namespace tk {
namespace {

QImage Filled(int width, int height, QColor colour) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(colour);
  return image;
}

class PictureStoreTest : public test::TReportTest {};

TEST_F(PictureStoreTest, PicturesAreKeptAtNoMoreThanTheirBoxResolution) {
  struct TCase {
    const char* Name;
    QSize Source;
    int32_t BoxWidth;
    int32_t BoxHeight;
    QSize Stored;
  };
  // 200 dots per inch: 33.3 mm are 263 dots, 31.0 mm 245.
  const TCase cases[] = {
      {"a photograph is reduced", {2000, 1500}, 333, 310, {263, 245}},
      {"a small picture is not enlarged", {50, 40}, 333, 310, {50, 40}},
      {"each side on its own", {100, 1000}, 333, 310, {100, 245}},
      {"never above the largest side", {9000, 100}, 20000, 100, {kMaxPictureSide, 79}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TPictureStore store;
    const int32_t index =
        store.Add(Filled(c.Source.width(), c.Source.height(), Qt::blue), c.BoxWidth, c.BoxHeight);
    ASSERT_EQ(index, 0);
    EXPECT_EQ(store.At(index).size(), c.Stored);
    EXPECT_EQ(store.At(index).pixelColor(0, 0), QColor(Qt::blue));
  }
  TPictureStore store;
  EXPECT_EQ(store.Add(QImage(), 100, 100), -1);
  EXPECT_EQ(store.Count(), 0);
}

TEST_F(PictureStoreTest, APictureIsStoredOnceHoweverOftenItIsPlaced) {
  TPictureStore store;
  const QImage photo = Filled(800, 600, QColor(10, 20, 30));
  const int32_t first = store.Add(photo, 357, 349);
  // The same image, the same picture read again from its file, and many
  // placements: one stored copy.
  EXPECT_EQ(store.Add(photo, 357, 349), first);
  for (int32_t page = 0; page < 500; ++page) {
    EXPECT_EQ(store.Add(photo.copy(), 357, 349), first);
  }
  EXPECT_EQ(store.Count(), 1);
  // A small picture is stored as it is for any box, so once.
  const QImage icon = Filled(40, 30, Qt::green);
  const int32_t small = store.Add(icon, 357, 349);
  EXPECT_EQ(store.Add(icon.copy(), 100, 100), small);
  // Another picture, or the photograph in another box, is another copy.
  EXPECT_NE(store.Add(Filled(800, 600, QColor(10, 20, 31)), 357, 349), first);
  EXPECT_NE(store.Add(photo, 200, 200), first);
  EXPECT_EQ(store.Count(), 4);
  // Pictures read back from a file join the matching by content.
  TPictureStore loaded;
  loaded.AddStored(store.At(first));
  EXPECT_EQ(loaded.Add(photo.copy(), 357, 349), 0);
}

}  // namespace
}  // namespace tk
