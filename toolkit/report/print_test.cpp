// Printing prepared pages through QPrinter, checked in the PDF it writes.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QImage>
#include <QPrinter>
#include <QProcess>
#include <QRegularExpression>
#include <QTimer>
#include <QWidget>

#include "toolkit/report/report.h"
#include "toolkit/report/report_error.h"
#include "toolkit/report/testing/report_test_support.h"

namespace tk {
namespace {

using test::TReportData;

// Runs a program of poppler-utils; its standard output.
QString RunTool(const QString& program, const QStringList& arguments) {
  // Neither check below stops the test: when the program is missing or fails, a failure is
  // recorded and the caller gets whatever output there was, possibly an empty string.
  QProcess process;
  process.start(program, arguments);
  EXPECT_TRUE(process.waitForFinished(60000)) << program.toStdString();
  EXPECT_EQ(process.exitCode(), 0)
      << program.toStdString() << ": " << process.readAllStandardError().toStdString();
  return QString::fromUtf8(process.readAllStandardOutput());
}

// The smallest rectangle holding every pixel darker than light grey.
QRect InkBounds(const QImage& image) {
  // Starts as a null rectangle, which a union ignores, so the first dark pixel sets the bounds
  // alone. An image without ink returns it still null.
  QRect bounds;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (qGray(image.pixel(x, y)) < 160) bounds |= QRect(x, y, 1, 1);
    }
  }
  return bounds;
}

// Holds the report, its rows and a count of its runs. A test calls Build() once, then prints or
// previews; runs_ tells whether a print reused pages or ran the report again.
class PrintTest : public test::TReportTest {
 protected:
  // A listing of 30 questions in framed bands, "Pág. N" in the footer.
  void Build() {
    report_.Title = QStringLiteral("Todos los Temas (Sólo Preguntas)");
    report_.Page.LeftMargin = 200;
    // Counts the runs themselves, not the prints, so printing from an open preview must leave the
    // number alone.
    report_.BeforePrint = [this](TReport&) { ++runs_; };
    TReportBand* header = report_.AddBand(bkPageHeader);
    header->Height = 69;
    auto* title = header->Add<TReportLabel>();
    title->Caption = report_.Title;
    title->FullBandWidth = true;
    title->Font.Bold = true;
    TReportBand* detail = report_.AddBand(bkDetail);
    detail->Height = 386;
    detail->Frame = fsAll;
    auto* text = detail->Add<TReportDataText>();
    text->FieldName = QStringLiteral("PREGUNTA");
    text->SetBounds(439, 69, 1265, 291);
    text->Stretch = true;
    test::AddPageNumberFooter(report_, raCenter);
    std::vector<QStringList> rows;
    for (int32_t i = 1; i <= 30; ++i) {
      rows.push_back({QStringLiteral("¿Pregunta número %1 del examen?").arg(i)});
    }
    rows_ = std::make_unique<TReportData>(QStringList{"PREGUNTA"}, rows);
    report_.SetDataSet(rows_->DataSet());
  }

  void PrintTo(const QString& pdf) {
    report_.Printer().setOutputFormat(QPrinter::PdfFormat);
    report_.Printer().setOutputFileName(pdf);
    report_.Print();
  }

  TReport report_;
  std::unique_ptr<TReportData> rows_;
  int32_t runs_ = 0;
};

TEST_F(PrintTest, APrintedReportIsAPdfWithItsPagesAndTexts) {
  Build();
  const QString pdf = test::ArtefactPath(QStringLiteral("listado.pdf"));
  // A file left by an earlier run must not satisfy the checks below.
  QFile::remove(pdf);
  PrintTo(pdf);
  const auto pages = report_.Prepare();
  // Thirty bands on five pages means six or seven on a full page. The number 5 is used again in
  // the checks of the PDF.
  ASSERT_EQ(pages->PageCount(), 5);

  const QString info = RunTool(QStringLiteral("pdfinfo"), {pdf});
  EXPECT_TRUE(info.contains(QRegularExpression("Pages:\\s+5\\n"))) << info.toStdString();
  // A4 in points: 210 / 25.4 * 72 is about 595.3 and 297 / 25.4 * 72 about 841.9.
  EXPECT_TRUE(info.contains(QRegularExpression("Page size:\\s+595(\\.\\d+)? x 842(\\.\\d+)? pts")))
      << info.toStdString();
  EXPECT_TRUE(info.contains(QStringLiteral("Todos los Temas (Sólo Preguntas)")));
  const QString text = RunTool(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
  for (int32_t page = 1; page <= 5; ++page) {
    EXPECT_TRUE(text.contains(QStringLiteral("Pág. %1").arg(page))) << page;
  }
  EXPECT_TRUE(text.contains(QStringLiteral("¿Pregunta número 30 del examen?")));
  // The page header prints the title once on each page, so five pages give five matches.
  EXPECT_EQ(text.count(QStringLiteral("Todos los Temas (Sólo Preguntas)")), 5);

  // The PDF's first page drawn back at 50 dpi puts its ink where the page
  // drawn on the screen does: same paper, margins and scale.
  const QString prefix = test::ArtefactPath(QStringLiteral("listado-pdf"));
  // With -singlefile the picture is named after the prefix plus .png, without a page number, which
  // is the name loaded next.
  RunTool(QStringLiteral("pdftoppm"),
          {"-r", "50", "-png", "-f", "1", "-l", "1", "-singlefile", pdf, prefix});
  const QImage fromPdf(prefix + ".png");
  ASSERT_FALSE(fromPdf.isNull());
  // Page indexes start at 0 here. At 50 dpi the paper is 2100 * 50 / 254 = 413 pixels wide and 585
  // high.
  const QImage onScreen = pages->RenderPage(0, 50);
  onScreen.save(test::ArtefactPath(QStringLiteral("listado-pantalla.png")));
  EXPECT_NEAR(fromPdf.width(), onScreen.width(), 1);
  EXPECT_NEAR(fromPdf.height(), onScreen.height(), 1);
  const QRect pdfInk = InkBounds(fromPdf);
  const QRect screenInk = InkBounds(onScreen);
  EXPECT_NEAR(pdfInk.left(), screenInk.left(), 2);
  EXPECT_NEAR(pdfInk.top(), screenInk.top(), 2);
  EXPECT_NEAR(pdfInk.right(), screenInk.right(), 2);
  EXPECT_NEAR(pdfInk.bottom(), screenInk.bottom(), 2);
  // The band frames start at the 20 mm left margin (39 pixels at 50 dpi).
  EXPECT_NEAR(pdfInk.left(), 20 / 25.4 * 50, 2);
}

TEST_F(PrintTest, PrintingFromAPreviewPrintsThePagesShownWithoutRunningAgain) {
  Build();
  const QString pdf = File("desde-vista.pdf");
  int32_t shownPages = 0;
  report_.OnPreview = [&](TQRPrinter* pages) {
    pages->OnPageAvailable = [&, pages](int32_t) {
      // Earlier pages are passed over. The test relies on the state being psFinished by the time
      // the last page is announced.
      if (pages->State() != psFinished) return;
      // Queued, so that printing and deleting the pages happen after this callback has returned to
      // the code that made the call.
      QMetaObject::invokeMethod(
          pages,
          [&, pages] {
            shownPages = pages->PageCount();
            const int32_t visits = rows_->Visits();
            PrintTo(pdf);
            EXPECT_EQ(rows_->Visits(), visits);  // the rows were not read again
            // Deleting the pages is what closes the preview here; the second print further down
            // depends on it.
            pages->deleteLater();
          },
          Qt::QueuedConnection);
    };
  };
  report_.Preview();
  // The print made inside the preview would have raised this to 2 had it run the report.
  EXPECT_EQ(runs_, 1);
  EXPECT_EQ(shownPages, 5);
  EXPECT_TRUE(
      RunTool(QStringLiteral("pdfinfo"), {pdf}).contains(QRegularExpression("Pages:\\s+5\\n")));

  // Once the preview is closed, printing runs the report for the printer.
  QFile::remove(pdf);
  PrintTo(pdf);
  EXPECT_EQ(runs_, 2);
  EXPECT_TRUE(QFile::exists(pdf));
}

TEST_F(PrintTest, ThePrinterSetupReportsConfirmOrCancelInTheTag) {
  Build();
  for (const bool confirm : {true, false}) {
    SCOPED_TRACE(confirm);
    // A value neither outcome leaves behind, so the check below proves that the setup wrote the
    // tag.
    report_.Tag = -1;
    // Armed before PrinterSetup(), which blocks in its modal dialog; the timer then fires from the
    // dialog's own event loop and closes it.
    QTimer::singleShot(0, [confirm] {
      auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      ASSERT_NE(dialog, nullptr);
      if (confirm) {
        dialog->accept();
      } else {
        dialog->reject();
      }
    });
    EXPECT_EQ(report_.PrinterSetup(), confirm);
    EXPECT_EQ(report_.Tag, confirm ? 0 : 1);
  }
  // The printer keeps the page the report is laid out for.
  EXPECT_EQ(report_.Printer().pageLayout().pageSize().id(), QPageSize::A4);
}

TEST_F(PrintTest, PagesWithoutAnyPageAreNotPrinted) {
  TQRPrinter empty;
  QPrinter printer(QPrinter::HighResolution);
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(File("vacio.pdf"));
  // Print() checks for pages before it sets up or starts the printer.
  EXPECT_THROW(empty.Print(printer), EReportError);
}

}  // namespace
}  // namespace tk
