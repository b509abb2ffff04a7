// Prepared-report files: save and load, and what a damaged file does.

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>

#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <random>

#include "toolkit/report/qr_printer.h"
#include "toolkit/report/qrp_file.h"
#include "toolkit/report/report.h"
#include "toolkit/report/report_error.h"
#include "toolkit/report/testing/report_test_support.h"

namespace tk {
namespace {

using test::TReportData;

// SamplePages adds its bands to report_, so a test calls it once. The detail band's callback reads
// rows_ through this, so rows_ has to be filled before Prepare and must stay in place while the
// report can run.
class QrpFileTest : public test::TReportTest {
 protected:
  // Three pages with every kind of item: framed and filled boxes, texts in
  // several fonts and alignments (accents, a euro sign, quotes, several
  // lines), two pictures of which one repeats, a picture cut at a page end.
  std::unique_ptr<TQRPrinter> SamplePages() {
    report_.Title = QStringLiteral("Tema Seleccionado (Sólo Preguntas)");
    report_.Page.LeftMargin = 200;
    TReportBand* header = report_.AddBand(bkPageHeader);
    header->Height = 69;
    header->Frame = fsTop | fsBottom;
    header->Color = QColor(0xC0, 0xC0, 0xC0);
    auto* title = header->Add<TReportLabel>();
    title->Caption = QStringLiteral("Título «común» € \"1\"");
    title->FullBandWidth = true;
    title->Alignment = raCenter;
    title->Font.Bold = true;
    title->Font.Size = 9;
    TReportBand* detail = report_.AddBand(bkDetail);
    detail->Height = 386;
    detail->Frame = fsAll;
    auto* picture = detail->Add<TReportPicture>();
    picture->SetBounds(21, 16, 357, 349);
    auto* text = detail->Add<TReportDataText>();
    text->FieldName = QStringLiteral("PREGUNTA");
    text->SetBounds(439, 69, 1265, 291);
    text->Stretch = true;
    text->Font.Family = QStringLiteral("Times New Roman");
    text->Font.Italic = true;
    text->Font.Underline = true;
    text->Font.Color = qRgb(0x20, 0x40, 0x80);
    test::AddPageNumberFooter(report_, raRight);

    QImage red(300, 200, QImage::Format_RGB32);
    red.fill(Qt::red);
    QImage gradient(50, 40, QImage::Format_ARGB32);
    for (int y = 0; y < 40; ++y) {
      // The largest values are 49 * 5 = 245 and 39 * 6 = 234, so no colour wraps. The alpha of 200
      // brings a translucent picture into the file.
      for (int x = 0; x < 50; ++x) gradient.setPixel(x, y, qRgba(x * 5, y * 6, 128, 200));
    }
    std::vector<QStringList> rows;
    // Rows whose number divides by 3 have no picture, other odd ones take the red and other even
    // ones the gradient: r, g, none, g, r, none, and so on.
    for (int32_t i = 1; i <= 14; ++i) {
      rows.push_back(
          {QStringLiteral("Pregunta %1: ¿qué es «esto»?\nSegunda línea").arg(i),
           i % 3 == 0 ? QString() : (i % 2 ? QStringLiteral("r") : QStringLiteral("g"))});
    }
    // 6 characters 2000 times make 12,000, far more than the text's box holds, so it has to
    // stretch.
    rows.push_back({QStringLiteral("larga ").repeated(2000), QStringLiteral("r")});
    rows_ = std::make_unique<TReportData>(QStringList{"PREGUNTA", "IMAGEN"}, rows);
    detail->BeforePrint = [=, this](TReportBand&, bool&) {
      const QString kind = rows_->FieldText(QStringLiteral("IMAGEN"));
      // The callback holds copies of both images, because report_ outlives this function's locals.
      picture->Picture = kind == "r" ? red : kind == "g" ? gradient : QImage();
    };
    report_.SetDataSet(rows_->DataSet());
    return report_.Prepare();
  }

  TReport report_;
  std::unique_ptr<TReportData> rows_;
};

TEST_F(QrpFileTest, SavedPagesLoadBackItemForItem) {
  auto pages = SamplePages();
  ASSERT_GE(pages->PageCount(), 3);
  // Eleven of the fifteen rows show a picture, yet only the two different ones are stored.
  ASSERT_EQ(pages->Pictures().Count(), 2);
  const QString file = File("examen.qrp");
  pages->Save(file);

  TQRPrinter loaded;
  loaded.Load(file);
  EXPECT_EQ(loaded.State(), psFinished);
  EXPECT_EQ(loaded.Title(), pages->Title());
  EXPECT_EQ(loaded.PageSetup(), pages->PageSetup());
  ASSERT_EQ(loaded.PageCount(), pages->PageCount());
  for (int32_t page = 0; page < pages->PageCount(); ++page) {
    SCOPED_TRACE(page);
    EXPECT_TRUE(loaded.Page(page) == pages->Page(page));
  }
  // Items name their pictures by index, so the order must survive as well as the number.
  ASSERT_EQ(loaded.Pictures().Count(), pages->Pictures().Count());
  for (int32_t i = 0; i < pages->Pictures().Count(); ++i) {
    EXPECT_EQ(loaded.Pictures().At(i), pages->Pictures().At(i));
  }
  // The pages draw the same, pixel for pixel.
  EXPECT_EQ(loaded.RenderPage(0, 72), pages->RenderPage(0, 72));
  // Saving what was loaded gives the same bytes.
  loaded.Save(File("copia.qrp"));
  // This holds because nothing is lost on the way: a size of 9 is stored as 900 and read as 9
  // again, and the fonts are listed in the same order of first use.
  QFile a(file), b(File("copia.qrp"));
  ASSERT_TRUE(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
  EXPECT_EQ(a.readAll(), b.readAll());
}

// The header's body size (offset 24) and checksum (offset 28) made to match
// the bytes, so that a changed body reaches the checks behind them.
QByteArray Restamped(QByteArray bytes) {
  // Too short to hold the two fields; such bytes go back unchanged.
  if (bytes.size() < 32) return bytes;
  const uint32_t size = static_cast<uint32_t>(bytes.size() - 32);
  // Starting from 0 is the same as starting from zlib's initial value, so this agrees with the
  // checksum DecodeQrp works out.
  const uint32_t crc =
      static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(bytes.constData() + 32), size));
  for (int i = 0; i < 4; ++i) {
    bytes[24 + i] = static_cast<char>((size >> (8 * i)) & 0xFF);
    bytes[28 + i] = static_cast<char>((crc >> (8 * i)) & 0xFF);
  }
  return bytes;
}

// Returns void because the ASSERT macros need it; a failed one leaves only this function. The file
// is closed on return, so a Load that follows sees all the bytes.
void WriteBytes(const QString& file, const QByteArray& bytes) {
  QFile out(file);
  ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
  ASSERT_EQ(out.write(bytes), bytes.size());
}

// Works on its own copy, so the caller's bytes stay as they were. All four bytes must lie inside
// the array.
QByteArray SetU32(QByteArray bytes, qsizetype offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  return bytes;
}

// One printer keeps the good report through all the cases. Each bad file must raise an error that
// names it and tells the expected reason, and the pages must be the same afterwards.
TEST_F(QrpFileTest, ABadFileIsAClearErrorAndLeavesTheLoadedReport) {
  auto pages = SamplePages();
  const QByteArray good =
      EncodeQrp({pages->Title(), pages->PageSetup(), pages->Pages(), pages->Pictures().Images()});
  // Offsets: header 32 bytes, page setup 32, title length 4.
  const qsizetype titleLength = 64;
  struct TCase {
    const char* Name;
    QByteArray Bytes;
    // A part of the error text that tells which check refused the file, so a case stopped by a
    // different check fails.
    const char* Message;
  };
  const TCase cases[] = {
      {"empty", QByteArray(), "is not a prepared report"},
      {"text", QByteArray("Tema;Nivel;Pregunta\n"), "is not a prepared report"},
      {"truncated", good.left(good.size() / 2), "its size does not match"},
      {"a byte more", good + 'x', "its size does not match"},
      {"a flipped bit",
       [&] {
         QByteArray b = good;
         // Not restamped, so the size still matches and the checksum is what fails.
         b[b.size() / 2] = static_cast<char>(b[b.size() / 2] ^ 0x10);
         return b;
       }(),
       "checksum"},
      {"a newer version",
       [&] {
         QByteArray b = good;
         // The low byte of the version, right after the 8 magic bytes. The header is outside the
         // checksum, so no restamping is needed.
         b[8] = 2;
         return b;
       }(),
       "version 2"},
      {"a page count of four billion", Restamped(SetU32(good, 12, 0xFFFFFFFF)), "beyond the end"},
      {"a title longer than the file", Restamped(SetU32(good, titleLength, 0x7FFFFFFF)),
       "beyond the end"},
      {"a title that is not UTF-8",
       [&] {
         QByteArray b = good;
         // The first byte of the title. 0xFF does not occur in UTF-8.
         b[titleLength + 4] = static_cast<char>(0xFF);
         return Restamped(b);
       }(),
       "not UTF-8"},
      {"a huge picture from a few bytes",
       [&] {
         // Skips the title and two font names, each behind its 2 length bytes. This depends on the
         // families SamplePages uses, so a change of fonts there must be followed here.
         const qsizetype pictures = titleLength + 4 + pages->Title().toUtf8().size() + 2 +
                                    QByteArray("Arial").size() + 2 +
                                    QByteArray("Times New Roman").size();
         // 4096 by 4096 pixels are 67,108,864 bytes, which would need at least 65,028 packed ones.
         QByteArray b = SetU32(good, pictures, 4096);
         return Restamped(SetU32(b, pictures + 4, 4096));
       }(),
       "picture data"},
  };
  TQRPrinter loaded;
  // The good file stays on disk, as the printer that is being filled tries to load it further
  // down.
  loaded.Load([&] {
    const QString file = File("bueno.qrp");
    WriteBytes(file, good);
    return file;
  }());
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const QString file = File("malo.qrp");
    WriteBytes(file, c.Bytes);
    try {
      loaded.Load(file);
      ADD_FAILURE() << "loaded";
    } catch (const EReportError& error) {
      EXPECT_NE(std::string(error.what()).find(c.Message), std::string::npos) << error.what();
      EXPECT_NE(std::string(error.what()).find("malo.qrp"), std::string::npos) << error.what();
    }
    EXPECT_EQ(loaded.PageCount(), pages->PageCount());
    EXPECT_TRUE(loaded.Pages() == pages->Pages());
  }
  EXPECT_THROW(loaded.Load(File("no existe.qrp")), EReportError);
  TQRPrinter filling;
  // A run is now in progress, so even a good file must be refused and no page may appear.
  filling.BeginPreparation();
  EXPECT_THROW(filling.Load(File("bueno.qrp")), EReportError);
  EXPECT_EQ(filling.PageCount(), 0);
  EXPECT_THROW(pages->Save(File("no/existe.qrp")), EReportError);
  EXPECT_TRUE(loaded.Pages() == pages->Pages());
}

// Each round damages a good file in one to eight places and loads it. An exception of another type
// is not caught and fails the test.
TEST_F(QrpFileTest, MutatedFilesGiveTheErrorOrAValidReport) {
  auto pages = SamplePages();
  const QByteArray good =
      EncodeQrp({pages->Title(), pages->PageSetup(), pages->Pages(), pages->Pictures().Images()});
  // MARVOLEN_FUZZ_ITERATIONS runs more mutations than the 400 of a test run.
  int32_t iterations = 400;
  // A value that is not a number gives 0 rounds, and then the two checks at the end fail.
  if (const char* more = std::getenv("MARVOLEN_FUZZ_ITERATIONS")) iterations = std::atoi(more);
  // The fixed seed lets a failing round be repeated.
  std::mt19937 random(20240305);
  int32_t loadedCount = 0;
  int32_t refused = 0;
  for (int32_t i = 0; i < iterations; ++i) {
    QByteArray bytes = good;
    const int32_t edits = 1 + static_cast<int32_t>(random() % 8);
    for (int32_t e = 0; e < edits; ++e) {
      const qsizetype at = static_cast<qsizetype>(random() % static_cast<uint32_t>(bytes.size()));
      switch (random() % 5) {
        case 0:
          bytes[at] = static_cast<char>(random());
          break;
        case 1:
          bytes[at] = static_cast<char>(bytes[at] ^ (1 << (random() % 8)));
          break;
        case 2:
          bytes.remove(at, 1 + static_cast<qsizetype>(random() % 64));
          break;
        case 3:
          bytes.insert(at, QByteArray(1 + static_cast<qsizetype>(random() % 16),
                                      static_cast<char>(random())));
          break;
        default:  // a count or length field set to an extreme
          // Skipped within the last three bytes, where a whole field does not fit.
          if (at + 4 <= bytes.size()) {
            bytes = SetU32(bytes, at, random() % 2 ? 0xFFFFFFFFu : random() % 70000);
          }
          break;
      }
      // Starting over from the good bytes keeps the array from running empty, which would make the
      // choice of a position divide by zero.
      if (bytes.size() < 40) bytes = good;
    }
    // Most mutations are re-stamped so they get past the checksum.
    if (random() % 8 != 0) bytes = Restamped(bytes);
    const QString file = File("fuzz.qrp");
    WriteBytes(file, bytes);
    TQRPrinter loaded;
    try {
      loaded.Load(file);
      ++loadedCount;
      // A file that loads is a report that can be drawn.
      for (int32_t page = 0; page < std::min(loaded.PageCount(), 3); ++page) {
        // At 12 dots per inch the pictures are tiny, which keeps many rounds quick.
        loaded.RenderPage(page, 12);
      }
    } catch (const EReportError&) {
      ++refused;
    }
  }
  // A file that loads but raises the report error while being drawn is counted on both sides, so
  // the sum would be too high and show it.
  EXPECT_EQ(loadedCount + refused, iterations);
  // Both outcomes occur: mutations reach past the checks into what is read.
  EXPECT_GT(refused, 0);
  EXPECT_GT(loadedCount, 0);
}

}  // namespace
}  // namespace tk
