// Pictures from files (good, cut off, garbage, oversized, missing) and image
// lists.
#include "toolkit/ui/image.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QPainter>

#include <memory>
#include <random>

#include "platform/testing/temp_folder.h"
#include "toolkit/ui/image_list.h"
#include "toolkit/ui/testing/ui_test_kit.h"

namespace tk {
namespace {

// A fresh temporary folder with Qt paths.
class Folder {
 public:
  QString Path() const { return QString::fromStdString(folder_.Path()); }
  // Names are appended with no separator, so files land inside the folder only if Path() ends in
  // one.
  QString File(const QString& name) const { return Path() + name; }
  QString File(const char* name) const { return Path() + QString::fromUtf8(name); }

 private:
  platform::test::TTempFolder folder_;
};

// The red ellipse stays 4 pixels inside the white ground, so the centre pixel is red, which the
// load test checks after decoding.
QImage SamplePicture(int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  QPainter painter(&image);
  painter.fillRect(image.rect(), Qt::white);
  painter.setBrush(Qt::red);
  painter.drawEllipse(image.rect().adjusted(4, 4, -4, -4));
  return image;
}

// ASSERT_TRUE returns from this helper alone; the calling test runs on after a failed open.
void WriteBytes(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(bytes);
}

// Uses EXPECT_TRUE because the ASSERT macros cannot be used in a function that returns a value.
QByteArray ReadBytes(const QString& path) {
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::ReadOnly));
  return file.readAll();
}

// Lowest byte first: 60000 is 0xEA60, stored as 60 EA 00 00.
void PutLe32(QByteArray& bytes, int offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// A PNG whose header claims width x height; its pixel data is a few bytes.
QByteArray PngClaiming(const QString& folder, uint32_t width, uint32_t height) {
  // A real 8 x 8 PNG supplies valid chunks to patch; small.png is left behind in the folder.
  SamplePicture(8, 8).save(folder + QStringLiteral("small.png"), "PNG");
  QByteArray bytes = ReadBytes(folder + QStringLiteral("small.png"));
  auto be32 = [&](int offset, uint32_t value) {
    for (int i = 0; i < 4; ++i)
      bytes[offset + i] = static_cast<char>((value >> (24 - 8 * i)) & 0xFF);
  };
  // Width and height follow the 8-byte signature and the header chunk's 4-byte length and 4-byte
  // type, hence offsets 16 and 20, high byte first.
  be32(16, width);
  be32(20, height);
  // Keep the header chunk valid: its CRC covers type and data (bytes 12..28).
  uint32_t crc = 0xFFFFFFFFu;
  // Bitwise CRC-32 over 17 bytes, 4 of type and 13 of data. Subtracting the low bit from 0 gives a
  // mask of all ones or zero, so the polynomial is applied just when that bit is set. The inverted
  // result goes right after the data, at offset 29.
  for (int i = 12; i < 29; ++i) {
    crc ^= static_cast<uint8_t>(bytes[i]);
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  be32(29, ~crc);
  return bytes;
}

// A BMP whose header claims width x height, with 54 bytes of pixels.
QByteArray BmpClaiming(uint32_t width, uint32_t height) {
  // 54 bytes of headers plus 54 of pixels. At 24 bits a 60000-pixel row alone would take 180000
  // bytes.
  QByteArray bytes(108, '\0');
  bytes[0] = 'B';
  bytes[1] = 'M';
  PutLe32(bytes, 2, 108);
  PutLe32(bytes, 10, 54);
  PutLe32(bytes, 14, 40);
  PutLe32(bytes, 18, width);
  PutLe32(bytes, 22, height);
  bytes[26] = 1;
  bytes[28] = 24;
  return bytes;
}

// Saves good samples, derives damaged ones from them, then runs the files through one stretched,
// proportional image.
TEST(PictureTest, GoodFilesLoadAtBoxSizeAndBadOnesEmptyTheImage) {
  Folder folder;
  const QImage sample = SamplePicture(400, 300);
  ASSERT_TRUE(sample.save(folder.File("good.jpg"), "JPEG"));
  ASSERT_TRUE(sample.save(folder.File("good.png"), "PNG"));
  ASSERT_TRUE(sample.save(folder.File("good.bmp"), "BMP"));
  for (const char* name : {"good.jpg", "good.png", "good.bmp"}) {
    const QByteArray bytes = ReadBytes(folder.File(name));
    // Keeping the first two thirds drops the JPEG and PNG end marks and leaves the BMP shorter
    // than its header promises.
    WriteBytes(folder.File(QStringLiteral("cut_") + QString::fromUtf8(name)),
               bytes.left(bytes.size() * 2 / 3));
  }
  // The fixed seed gives the same garbage on each run.
  std::mt19937 random(7);
  QByteArray garbage(5000, '\0');
  for (char& byte : garbage) byte = static_cast<char>(random());
  WriteBytes(folder.File("garbage.jpg"), garbage);
  WriteBytes(folder.File("huge.png"), PngClaiming(folder.Path(), 60000, 60000));
  WriteBytes(folder.File("huge.bmp"), BmpClaiming(60000, 60000));
  WriteBytes(folder.File("empty.png"), QByteArray());

  struct Case {
    const char* file;
    bool good;
  };
  const std::vector<Case> cases = {
      {"good.jpg", true},      {"good.png", true},      {"good.bmp", true},
      {"cut_good.jpg", false}, {"cut_good.png", false}, {"cut_good.bmp", false},
      {"garbage.jpg", false},  {"huge.png", false},     {"huge.bmp", false},
      {"empty.png", false},    {"missing.jpg", false},
  };
  TImage image(nullptr);
  // The width is the tighter limit: 300 * 212 / 400 = 159 fits in 244, which gives the 212 x 159
  // expected below.
  image.SetBounds(0, 0, 212, 244);
  image.SetStretch(true);
  image.SetProportional(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // Starting from a filled image lets the Empty() check prove that a failed load cleared it.
    image.SetPicture(sample);  // a picture left from before
    const QString path = folder.File(QString::fromUtf8(c.file));
    if (c.good) {
      image.LoadFromFile(path);
      ASSERT_FALSE(image.Empty());
      // Read at the box size, keeping the proportions.
      EXPECT_EQ(image.Picture().size(), QSize(212, 159));
      // Near the middle of 212 x 159. The colour limits are loose because JPEG coding and scaling
      // shift values slightly.
      const QRgb centre = image.Picture().pixel(106, 80);
      EXPECT_GT(qRed(centre), 200);
      EXPECT_LT(qGreen(centre), 60);
    } else {
      // Caught by hand, not with EXPECT_THROW, so that the message can be compared too.
      try {
        image.LoadFromFile(path);
        ADD_FAILURE() << "no error";
      } catch (const EInvalidGraphic& e) {
        EXPECT_EQ(QString::fromUtf8(e.what()),
                  QStringLiteral("No se puede leer la imagen \"%1\"").arg(path));
      }
      EXPECT_TRUE(image.Empty());
    }
  }
}

// Without stretch the 100 x 100 bounds do not limit the read. Turning auto-size on afterwards must
// resize the control to the picture already loaded.
TEST(PictureTest, UnstretchedImageKeepsTheFullPicture) {
  Folder folder;
  ASSERT_TRUE(SamplePicture(400, 300).save(folder.File("logo.png"), "PNG"));
  TImage image(nullptr);
  image.SetBounds(0, 0, 100, 100);
  image.LoadFromFile(folder.File("logo.png"));
  EXPECT_EQ(image.Picture().size(), QSize(400, 300));
  image.SetAutoSize(true);
  EXPECT_EQ(image.Width(), 400);
  EXPECT_EQ(image.Height(), 300);
}

// The first picture fits the list as it is; the second, 64 x 16, is squeezed to 38 x 38 without
// keeping its aspect. Indexes 2 and -1 lie just outside the valid 0..1.
TEST(ImageListTest, PicturesAreKeptAtTheListSize) {
  TImageList list(nullptr, 38, 38);
  EXPECT_EQ(list.Add(SamplePicture(38, 38)), 0);
  EXPECT_EQ(list.Add(SamplePicture(64, 16)), 1);
  EXPECT_EQ(list.Image(1).size(), QSize(38, 38));
  TImage icon(nullptr);
  list.GetBitmap(0, &icon);
  EXPECT_EQ(icon.Picture().size(), QSize(38, 38));
  EXPECT_THROW(list.Image(2), std::out_of_range);
  EXPECT_THROW(list.Image(-1), std::out_of_range);
}

}  // namespace
}  // namespace tk
