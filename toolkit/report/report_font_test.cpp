// Report fonts: the Windows families the reports name, and line breaking.

#include <gtest/gtest.h>

#include <QFontInfo>
#include <QImage>

#include "toolkit/report/report_font.h"
#include "toolkit/report/testing/report_test_support.h"

namespace tk {
namespace {

class ReportFontTest : public test::TReportTest {};

TEST_F(ReportFontTest, WindowsFamiliesUseTheirMetricCompatibleFaces) {
  const char* table[][2] = {{"Arial", "Liberation Sans"},
                            {"arial", "Liberation Sans"},
                            {"Times New Roman", "Liberation Serif"},
                            {"Courier New", "Liberation Mono"},
                            {"DejaVu Sans", "DejaVu Sans"}};
  QImage device(1, 1, QImage::Format_RGB32);
  for (const auto& row : table) {
    SCOPED_TRACE(row[0]);
    EXPECT_EQ(ResolveFontFamily(QString::fromLatin1(row[0])), QString::fromLatin1(row[1]));
    TReportFont font;
    font.Family = QString::fromLatin1(row[0]);
    // The face is installed: the font database gives it, not a fallback.
    EXPECT_EQ(QFontInfo(DeviceFont(font, device)).family(), QString::fromLatin1(row[1]));
  }
  // Arial's proportions: 8 points take about 3.2 mm a line, and the capital
  // alphabet in bold 17.89 em (its advance widths), 50.5 mm.
  TReportFont bold;
  bold.Bold = true;
  EXPECT_NEAR(LineHeight(bold), 32.2, 0.6);
  EXPECT_NEAR(TextWidth(bold, QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ")), 505, 8);
}

TEST_F(ReportFontTest, TextBreaksIntoLinesThatFitTheWidth) {
  TReportFont font;
  struct TCase {
    const char* Name;
    QString Text;
    int32_t Width;
    QStringList Lines;
  };
  const TCase cases[] = {
      {"empty", QString(), 500, {}},
      {"one line", QStringLiteral("Pregunta"), 500, {"Pregunta"}},
      {"paragraphs", QStringLiteral("uno\r\ndos\n\ntres"), 500, {"uno", "dos", "", "tres"}},
      {"a trailing line feed", QStringLiteral("uno\n"), 500, {"uno", ""}},
      {"words wrap at blanks",
       QStringLiteral("uno dos tres cuatro"),
       130,
       {"uno dos", "tres", "cuatro"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(WrapText(font, c.Text, c.Width), c.Lines);
  }
  // A word longer than the width breaks anywhere; nothing is lost.
  const QString word = QStringLiteral("Supercalifragilísticoespialidoso");
  const QStringList pieces = WrapText(font, word, 60);
  EXPECT_GT(pieces.size(), 2);
  EXPECT_EQ(pieces.join(QString()), word);
  for (const QString& piece : pieces) EXPECT_LE(TextWidth(font, piece), 60.0);
}

}  // namespace
}  // namespace tk
