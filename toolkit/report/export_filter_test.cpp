// Exports of prepared pages as text, CSV and HTML, against expected files.

#include <gtest/gtest.h>

#include <QFile>

#include "toolkit/report/export_filter.h"
#include "toolkit/report/report.h"
#include "toolkit/report/report_error.h"
#include "toolkit/report/testing/report_test_support.h"

namespace tk {
namespace {

using test::TReportData;

// AutoSize is turned off so that the given width and the fixed height of 40 stand and the expected
// HTML can name them: a width of 600 gives 60.0mm.
TReportTextElement* Place(TReportTextElement* element, int32_t left, int32_t top, int32_t width) {
  element->AutoSize = false;
  element->SetBounds(left, top, width, 40);
  return element;
}

class ExportFilterTest : public test::TReportTest {
 protected:
  // Two pages, one question each: a grey header, a framed detail band with a
  // label, a number and the question (the second of two lines), a footer.
  std::unique_ptr<TQRPrinter> KnownReport() {
    // Bands are added to the fixture's own report_, so a test calls this once; a second call would
    // add them again.
    report_.Title = QStringLiteral("Examen <final>");
    // The margin moves every element on the page: left 19 in a band becomes 219, which is 21.9mm
    // in the HTML, while the text export takes the margin off again.
    report_.Page.LeftMargin = 200;
    TReportBand* header = report_.AddBand(bkPageHeader);
    header->Height = 70;
    header->Color = QColor(0xC0, 0xC0, 0xC0);
    auto* title = header->Add<TReportLabel>();
    title->Caption = QStringLiteral("Listado");
    Place(title, 0, 10, 600);
    TReportBand* detail = report_.AddBand(bkDetail);
    // High enough for one question per page: top margin 100, header 70 and one detail reach 1570,
    // and a second would reach 2970, past the bottom margin at 2870.
    detail->Height = 1400;
    detail->Frame = fsAll;
    auto* label = detail->Add<TReportLabel>();
    label->Caption = QStringLiteral("Pregunta Nº:");
    Place(label, 19, 17, 200);
    auto* number = detail->Add<TReportDataText>();
    number->FieldName = QStringLiteral("NUM");
    Place(number, 191, 17, 100)->Font.Bold = true;
    auto* text = detail->Add<TReportDataText>();
    text->FieldName = QStringLiteral("TEXTO");
    Place(text, 440, 17, 1331)->Stretch = true;
    TReportBand* footer = report_.AddBand(bkPageFooter);
    footer->Height = 48;
    auto* foot = footer->Add<TReportLabel>();
    foot->Caption = QStringLiteral("Pie");
    Place(foot, 13, 5, 300)->Alignment = raRight;
    // The second question holds quotes, a comma and a line break, so it exercises CSV quoting,
    // HTML escaping and the continuation lines of the text export.
    rows_ = std::make_unique<TReportData>(
        QStringList{"NUM", "TEXTO"},
        std::vector<QStringList>{{"1", "¿Capital de Francia?"},
                                 {"2", "Dice \"hola\", adiós\nsegunda línea"}});
    report_.SetDataSet(rows_->DataSet());
    return report_.Prepare();
  }

  QString Export(const TExportFormat& format, const TQRPrinter& pages, const char* name) {
    const QString file = File(name);
    format.Create(file)->Export(pages);
    // Opened without text mode, so the CR LF of the CSV records reaches the comparison unchanged.
    QFile in(file);
    EXPECT_TRUE(in.open(QIODevice::ReadOnly));
    return QString::fromUtf8(in.readAll());
  }

  TReport report_;
  std::unique_ptr<TReportData> rows_;
};

TEST_F(ExportFilterTest, TheFormatsAreRegisteredInOrderForTheSaveDialog) {
  const auto& formats = ExportFormats();
  ASSERT_EQ(formats.size(), 3u);
  EXPECT_EQ(formats[0]->Extension(), ".txt");
  EXPECT_EQ(formats[1]->Extension(), ".csv");
  EXPECT_EQ(formats[2]->Extension(), ".htm");
  // Addresses are compared, as a Separator set through CSVExportFormat must act on the registered
  // format.
  EXPECT_EQ(formats[1], &CSVExportFormat());
  EXPECT_EQ(CSVExportFormat().Separator, ",");
  EXPECT_EQ(ReportSaveFilter(),
            "Report Files (*.qrp)|*.qrp|Text File (*.txt)|*.txt|CSV File (*.csv)|*.csv|"
            "HTML File (*.htm)|*.htm");
}

TEST_F(ExportFilterTest, TextPlacesEachTextAtTheColumnOfItsLeftEdge) {
  auto pages = KnownReport();
  ASSERT_EQ(pages->PageCount(), 2);
  // The label starts at 19 / 20 = column 0 and is 12 characters long, so the number, whose own
  // column is 191 / 20 = 9, moves to 13. The question starts at 440 / 20 = 22, also on its second
  // line.
  EXPECT_EQ(Export(*ExportFormats()[0], *pages, "examen.txt"),
            "Listado\n"
            "Pregunta Nº: 1        ¿Capital de Francia?\n"
            "Pie\n"
            "\f\n"
            "Listado\n"
            "Pregunta Nº: 2        Dice \"hola\", adiós\n"
            "                      segunda línea\n"
            "Pie\n");
}

TEST_F(ExportFilterTest, CsvWritesARecordPerRowWithTheSeparatorSet) {
  auto pages = KnownReport();
  EXPECT_EQ(Export(CSVExportFormat(), *pages, "examen.csv"),
            "Listado\r\n"
            "Pregunta Nº:,1,¿Capital de Francia?\r\n"
            "Pie\r\n"
            "Listado\r\n"
            "Pregunta Nº:,2,\"Dice \"\"hola\"\", adiós segunda línea\"\r\n"
            "Pie\r\n");
  // A separate format object leaves the shared one's comma in place for other tests.
  TCSVExportFormat semicolons;
  semicolons.Separator = QStringLiteral(";");
  const QString text = Export(semicolons, *pages, "examen2.csv");
  EXPECT_TRUE(text.contains("Pregunta Nº:;1;¿Capital de Francia?\r\n"));
  EXPECT_TRUE(text.contains("Pregunta Nº:;2;\"Dice \"\"hola\"\", adiós segunda línea\"\r\n"));
}

TEST_F(ExportFilterTest, HtmlDrawsEveryPageWithItsBoxesAndTexts) {
  auto pages = KnownReport();
  // Calculated with the filter's own formula, since the value depends on the font; only Bold is
  // changed from the default font in this report.
  const auto lineHeight = [](bool bold) {
    TReportFont font;
    font.Bold = bold;
    return QString::number(LineHeight(font) / 10.0, 'f', 2);
  };
  // A plain font leaves %2 empty and so a blank after the colon, which the last replacement
  // removes.
  const auto text = [&](const char* place, const char* align, bool bold, const char* content) {
    return QStringLiteral(
               "<div class=\"t\" style=\"%1;font:%2 8pt 'Arial';line-height:%3mm;"
               "text-align:%4;color:#000000\">%5</div>\n")
        .arg(QString::fromUtf8(place), bold ? "bold" : "", lineHeight(bold),
             QString::fromUtf8(align), QString::fromUtf8(content))
        .replace(QStringLiteral("font: 8pt"), QStringLiteral("font:8pt"));
  };
  // The sides must be in the filter's order, as the page is compared as one string.
  const QString frame =
      ";border-top:0.2mm solid #000000;border-bottom:0.2mm solid #000000;"
      "border-left:0.2mm solid #000000;border-right:0.2mm solid #000000";
  // The header box starts at the top margin, 10.0mm, and is 7.0mm high, so the detail starts at
  // 17.0mm and its texts 1.7mm lower. The footer ends at the bottom margin, which puts its text at
  // 2870 - 48 + 5 = 2827. It has neither frame nor colour, so no box is expected for it.
  const QString page1 =
      "<div class=\"page\" style=\"width:210.0mm;height:297.0mm\">\n"
      "<div style=\"left:20.0mm;top:10.0mm;width:180.0mm;height:7.0mm;background:#c0c0c0\">"
      "</div>\n" +
      text("left:20.0mm;top:11.0mm;width:60.0mm;height:4.0mm", "left", false, "Listado") +
      "<div style=\"left:20.0mm;top:17.0mm;width:180.0mm;height:140.0mm" + frame + "\"></div>\n" +
      text("left:21.9mm;top:18.7mm;width:20.0mm;height:4.0mm", "left", false, "Pregunta Nº:") +
      text("left:39.1mm;top:18.7mm;width:10.0mm;height:4.0mm", "left", true, "1") +
      text("left:64.0mm;top:18.7mm;width:133.1mm;height:4.0mm", "left", false,
           "¿Capital de Francia?") +
      text("left:21.3mm;top:282.7mm;width:30.0mm;height:4.0mm", "right", false, "Pie") + "</div>\n";
  const QString html = Export(*ExportFormats()[2], *pages, "examen.htm");
  EXPECT_TRUE(
      html.startsWith("<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n"
                      "<title>Examen &lt;final&gt;</title>\n"))
      << html.left(200).toStdString();
  EXPECT_TRUE(html.contains(page1)) << html.toStdString();
  EXPECT_TRUE(html.contains("Dice &quot;hola&quot;, adiós<br>segunda línea</div>"));
  EXPECT_EQ(html.count("<div class=\"page\""), 2);
  EXPECT_TRUE(html.endsWith("</div>\n</body>\n</html>\n"));
}

TEST_F(ExportFilterTest, AFileThatCannotBeWrittenIsAnError) {
  auto pages = KnownReport();
  for (const TExportFormat* format : ExportFormats()) {
    // QSaveFile does not create a missing directory, so opening fails, whatever the format.
    EXPECT_THROW(format->Create(File("no/existe") + format->Extension())->Export(*pages),
                 EReportError);
  }
}

}  // namespace
}  // namespace tk
