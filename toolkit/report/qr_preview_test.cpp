// The preview control on the offscreen platform: zoom, scrolling, pages.

#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include <cmath>

#include "toolkit/data/exception_handler.h"
#include "toolkit/report/qr_preview.h"
#include "toolkit/report/report.h"
#include "toolkit/report/report_error.h"
#include "toolkit/report/report_glyphs.h"
#include "toolkit/report/testing/report_test_support.h"

namespace tk {
namespace {

using test::TReportData;

// Builds a report of 20 tall, grey, framed bands under a page header, enough for four pages. Tests
// take finished pages from Prepare(), or let Preview() make them while the control is watching.
class QRPreviewTest : public test::TReportTest {
 protected:
  void SetUp() override {
    // The base fixture is set up before anything is added to the report.
    TReportTest::SetUp();
    TReportBand* header = report_.AddBand(bkPageHeader);
    header->Height = 70;
    auto* title = header->Add<TReportLabel>();
    title->Caption = QStringLiteral("Vista previa");
    title->Font.Size = 14;
    title->Font.Bold = true;
    TReportBand* detail = report_.AddBand(bkDetail);
    detail->Height = 400;
    detail->Frame = fsAll;
    detail->Color = QColor(0xE0, 0xE0, 0xE0);
    auto* text = detail->Add<TReportDataText>();
    text->FieldName = QStringLiteral("PREGUNTA");
    text->SetBounds(50, 50, 1600, 40);
    std::vector<QStringList> data;
    for (int32_t i = 1; i <= 20; ++i) data.push_back({QStringLiteral("Pregunta %1").arg(i)});
    rows_ = std::make_unique<TReportData>(QStringList{"PREGUNTA"}, data);
    report_.SetDataSet(rows_->DataSet());
  }

  // A shown preview of 800 by 600 pixels.
  std::unique_ptr<TQRPreview> ShownPreview() {
    auto preview = std::make_unique<TQRPreview>();
    preview->resize(800, 600);
    preview->show();
    // Lets the pending show and layout events run, so the viewport has its real size before a test
    // measures it.
    QApplication::processEvents();
    return preview;
  }

  TReport report_;
  std::unique_ptr<TReportData> rows_;
};

TEST_F(QRPreviewTest, ZoomModesFitThePageAndTheScrollRangesFollowTheZoom) {
  // Declared before the preview, so the preview is destroyed first and can still take its callback
  // off the pages.
  auto pages = report_.Prepare();
  auto preview = ShownPreview();
  preview->SetQRPrinter(pages.get());
  // Measured once for the whole loop below. No events are processed there, and the scroll bars
  // show or hide only through queued calls, so the view keeps this size.
  const QSize view = preview->viewport()->size();
  const int gap = TQRPreview::kPageGap;
  const double dpi = preview->logicalDpiX();

  preview->ZoomTo100();
  EXPECT_EQ(preview->Zoom(), 100);
  EXPECT_NEAR(preview->PageSize().width(), 210 / 25.4 * dpi, 1);
  EXPECT_NEAR(preview->PageSize().height(), 297 / 25.4 * preview->logicalDpiY(), 1);

  struct TCase {
    const char* Name;
    std::function<void()> Apply;
    TZoomMode Mode;
  };
  // The order matters: the explicit zooms follow the width and fit modes, so these cases also
  // prove that setting a zoom ends a mode that was on.
  const TCase cases[] = {
      {"width", [&] { preview->ZoomToWidth(); }, zmWidth},
      {"fit", [&] { preview->ZoomToFit(); }, zmFit},
      {"100", [&] { preview->ZoomTo100(); }, zmCustom},
      {"250", [&] { preview->SetZoom(250); }, zmCustom},
      {"50", [&] { preview->SetZoom(50); }, zmCustom},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    c.Apply();
    EXPECT_EQ(preview->ZoomMode(), c.Mode);
    const QSize page = preview->PageSize();
    // Worked out from the zoom reached, not the one asked for, so one formula serves fixed and
    // fitted cases. A pixel is allowed for rounding.
    EXPECT_NEAR(page.width(), 210 / 25.4 * dpi * preview->Zoom() / 100.0, 1);
    // The page with a gap on both sides, less the view; zero when it all fits.
    EXPECT_EQ(preview->horizontalScrollBar()->maximum(),
              std::max(0, page.width() + 2 * gap - view.width()));
    EXPECT_EQ(preview->verticalScrollBar()->maximum(),
              std::max(0, page.height() + 2 * gap - view.height()));
    EXPECT_EQ(preview->verticalScrollBar()->pageStep(), view.height());
    EXPECT_EQ(preview->verticalScrollBar()->singleStep(), TQRPreview::kScrollStep);
    EXPECT_TRUE(preview->verticalScrollBar()->hasTracking());
  }
  preview->ZoomToWidth();
  EXPECT_LE(preview->PageSize().width() + 2 * gap, view.width());
  // The percentage is rounded down, so the page may fall short of the view but not exceed it. For
  // this window size at most two pixels may be left over.
  EXPECT_GT(preview->PageSize().width() + 2 * gap, view.width() - 3);
  EXPECT_EQ(preview->horizontalScrollBar()->maximum(), 0);
  preview->ZoomToFit();
  EXPECT_LE(preview->PageSize().height() + 2 * gap, view.height());
  EXPECT_EQ(preview->verticalScrollBar()->maximum(), 0);
  // Zoom is kept within its bounds; fit and width follow a resize.
  preview->SetZoom(100000);
  EXPECT_EQ(preview->Zoom(), TQRPreview::kMaxZoom);
  // A negative percentage is raised to the lower limit, not refused.
  preview->SetZoom(-5);
  EXPECT_EQ(preview->Zoom(), TQRPreview::kMinZoom);
  preview->ZoomToWidth();
  // Taken at the 800 pixel width. Only the width grows in the resize, so a larger zoom afterwards
  // shows that the width mode was applied again.
  const int32_t narrow = preview->Zoom();
  preview->resize(1200, 600);
  QApplication::processEvents();
  EXPECT_GT(preview->Zoom(), narrow);
  EXPECT_EQ(preview->horizontalScrollBar()->maximum(), 0);
}

TEST_F(QRPreviewTest, PageChangesStayWithinThePagesAndAreDrawn) {
  auto pages = report_.Prepare();
  // Twenty bands on four pages means five or six on a full page. The steps below need the count to
  // be exactly four.
  ASSERT_EQ(pages->PageCount(), 4);
  auto preview = ShownPreview();
  EXPECT_EQ(preview->PageNumber(), 0);
  preview->SetQRPrinter(pages.get());
  EXPECT_EQ(preview->PageNumber(), 1);
  EXPECT_EQ(preview->PageCount(), 4);
  // Pairs of the page asked for and the page expected: 0 and -2 become 1, and 9 becomes the last
  // page, 4. The final pair leaves page 2 showing for the picture.
  const int32_t steps[][2] = {{3, 3}, {0, 1}, {9, 4}, {-2, 1}, {2, 2}};
  for (const auto& step : steps) {
    preview->SetPageNumber(step[0]);
    EXPECT_EQ(preview->PageNumber(), step[1]) << step[0];
  }
  // Page 2 at the page's width, kept as a picture of the control: the page
  // is white (the grey band of a question where it lies), the ground grey.
  preview->ZoomToWidth();
  QApplication::processEvents();  // the horizontal bar hides, queued
  EXPECT_FALSE(preview->horizontalScrollBar()->isVisible());
  const QImage shot = preview->grab().toImage();
  shot.save(test::ArtefactPath(QStringLiteral("vista-previa-pagina-2.png")));
  // At this zoom, scrolled to the top, the page begins about one gap in from the edges. The points
  // sampled lie a few pixels away from the border, so a small shift does not matter.
  const QPoint origin(TQRPreview::kPageGap, TQRPreview::kPageGap);
  EXPECT_EQ(shot.pixelColor(origin + QPoint(5, 5)), QColor(Qt::white));
  EXPECT_EQ(shot.pixelColor(3, 3), QColor(128, 128, 128));
  // Pixels per tenth of a millimetre: the A4 page is 2100 tenths wide.
  const double scale = preview->PageSize().width() / 2100.0;
  // The point 100 mm across and 50 mm down lies inside a question's band, to the right of its
  // short text, so only the band's background can be there.
  const QPoint band = origin + QPoint(std::lround(1000 * scale), std::lround(500 * scale));
  EXPECT_EQ(shot.pixelColor(band), QColor(0xE0, 0xE0, 0xE0));
  // Without pages the control shows none.
  preview->SetQRPrinter(nullptr);
  EXPECT_EQ(preview->PageNumber(), 0);
  EXPECT_EQ(preview->PageCount(), 0);
  // Drawing without pages must get by with the grey ground alone.
  preview->grab();
}

TEST_F(QRPreviewTest, APreviewFollowsThePagesAsTheyAreMadeAndLetsGoWhenTheyGo) {
  auto preview = ShownPreview();
  std::vector<int32_t> announced;
  // Filled alongside announced: the page the control was showing at each announcement.
  std::vector<int32_t> shownPage;
  preview->OnPageAvailable = [&](int32_t number) {
    announced.push_back(number);
    shownPage.push_back(preview->PageNumber());
    if (number == 2) {
      // The window closes on page 2, while the rest is still being made.
      TQRPrinter* pages = preview->QRPrinter();
      // The announcement comes from inside the preparation of the pages, so cancelling and
      // deleting them waits for the event loop. With the pages as context object, the call is
      // dropped if they are gone by then.
      QMetaObject::invokeMethod(
          pages,
          [pages] {
            pages->Cancel();
            pages->deleteLater();
          },
          Qt::QueuedConnection);
    }
  };
  report_.OnPreview = [&](TQRPrinter* pages) {
    // The control is bound while the run is still going, before it has been told of any page.
    EXPECT_EQ(pages->State(), psBusy);
    preview->SetQRPrinter(pages);
    preview->ZoomToWidth();
  };
  report_.Preview();
  // Pages 3 and 4 are not announced: the queued cancel takes effect before the run reaches them.
  EXPECT_EQ(announced, (std::vector<int32_t>{1, 2}));
  // Page 1 was selected before the first announcement was passed on, and the arrival of page 2
  // does not move the control off it.
  EXPECT_EQ(shownPage, (std::vector<int32_t>{1, 1}));
  EXPECT_EQ(preview->QRPrinter(), nullptr);
  // Deleting the pages does not reset the number; only the count, read through the cleared
  // pointer, falls to 0.
  EXPECT_EQ(preview->PageNumber(), 1);
  EXPECT_EQ(preview->PageCount(), 0);
  preview->grab();  // draws nothing, and does not touch the pages that went
  EXPECT_EQ(report_.State(), psFinished);
  EXPECT_EQ(QRPrinter(), nullptr);
}

TEST_F(QRPreviewTest, MouseAndPopupMenuReachTheirHandlers) {
  auto pages = report_.Prepare();
  auto preview = ShownPreview();
  preview->SetQRPrinter(pages.get());
  std::vector<std::string> events;
  preview->OnMouseDown = [&](Qt::MouseButton, QPoint p) {
    events.push_back("down " + std::to_string(p.x()) + "," + std::to_string(p.y()));
  };
  preview->OnMouseMove = [&](Qt::MouseButtons, QPoint p) {
    events.push_back("move " + std::to_string(p.x()));
  };
  preview->OnMouseUp = [&](Qt::MouseButton, QPoint) { events.push_back("up"); };
  preview->OnClick = [&] { events.push_back("click"); };
  QWidget* viewport = preview->viewport();
  // Delivers the event to the viewport at once, through the scroll area, so its effects can be
  // checked right after the call.
  const auto send = [&](QEvent::Type type, QPoint at, Qt::MouseButton button,
                        Qt::MouseButtons buttons) {
    QMouseEvent event(type, at, viewport->mapToGlobal(at), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(viewport, &event);
  };
  send(QEvent::MouseButtonPress, {100, 120}, Qt::LeftButton, Qt::LeftButton);
  send(QEvent::MouseMove, {90, 110}, Qt::NoButton, Qt::LeftButton);
  // Released ten pixels away from the press. It is still a click, because only leaving the
  // viewport rules one out.
  send(QEvent::MouseButtonRelease, {90, 110}, Qt::LeftButton, Qt::NoButton);
  EXPECT_EQ(events, (std::vector<std::string>{"down 100,120", "move 90", "up", "click"}));

  // A handler's exception goes to the application's hook, once, not through Qt.
  std::vector<std::string> caught;
  // Replaces the application-wide hook, so the previous one is put back before the result is
  // checked.
  const TExceptionHandler previous = SetExceptionHandler(
      [&](std::exception_ptr error, TObject*) { caught.push_back(DescribeException(error)); });
  // Only the click handler throws; the press and release handlers set earlier still run without
  // error. One entry is therefore expected.
  preview->OnClick = [] { throw EReportError("fallo al pulsar"); };
  send(QEvent::MouseButtonPress, {100, 120}, Qt::LeftButton, Qt::LeftButton);
  send(QEvent::MouseButtonRelease, {100, 120}, Qt::LeftButton, Qt::NoButton);
  SetExceptionHandler(previous);
  EXPECT_EQ(caught, (std::vector<std::string>{"fallo al pulsar"}));

  QMenu menu;
  menu.addAction(QStringLiteral("Imprimir"));
  preview->SetPopupMenu(&menu);
  QContextMenuEvent context(QContextMenuEvent::Mouse, {50, 50},
                            viewport->mapToGlobal(QPoint(50, 50)));
  // The menu pops up without blocking, so the test goes on and can see it open.
  QApplication::sendEvent(viewport, &context);
  EXPECT_TRUE(menu.isVisible());
  menu.close();
}

TEST_F(QRPreviewTest, EveryPreviewGlyphExistsAndDiffers) {
  const QStringList names = ReportGlyphNames();
  ASSERT_EQ(names.size(), 11);
  std::vector<QImage> images;
  for (const QString& name : names) {
    const QPixmap glyph = ReportGlyph(name);
    ASSERT_FALSE(glyph.isNull()) << name.toStdString();
    EXPECT_EQ(glyph.size(), QSize(kGlyphSize, kGlyphSize));
    images.push_back(glyph.toImage());
  }
  // Compares each pair once, 55 for 11 glyphs, by the pixels of the images.
  for (size_t a = 0; a < images.size(); ++a) {
    for (size_t b = a + 1; b < images.size(); ++b) {
      EXPECT_NE(images[a], images[b]) << names[a].toStdString() << " " << names[b].toStdString();
    }
  }
  // An unknown name gives a null pixmap instead of an error.
  EXPECT_TRUE(ReportGlyph(QStringLiteral("QRNOSUCHBITMAP")).isNull());
  // Kept as one strip, for a look at them.
  QImage strip(kGlyphSize * 11, kGlyphSize, QImage::Format_ARGB32_Premultiplied);
  strip.fill(Qt::white);
  QPainter painter(&strip);
  for (int i = 0; i < 11; ++i) painter.drawImage(i * kGlyphSize, 0, images[i]);
  // The painter has to let go of the strip before it is saved.
  painter.end();
  strip.save(test::ArtefactPath(QStringLiteral("glifos.png")));
}

}  // namespace
}  // namespace tk
