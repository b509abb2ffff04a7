// Layout of banded reports: where bands and texts land on the prepared pages.

#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <cmath>

#include "toolkit/data/database_error.h"
#include "toolkit/report/report.h"
#include "toolkit/report/report_error.h"
#include "toolkit/report/testing/report_test_support.h"

namespace tk {
namespace {

using test::FindTexts;
using test::Items;
using test::Texts;
using test::TReportData;

// The page of every report of the program: A4, margins 10 mm top and bottom,
// 20 mm left, 10 mm right (bands 180 mm wide).
TPageSetup ProgramPage() {
  TPageSetup page;
  page.TopMargin = 100;
  page.BottomMargin = 100;
  page.LeftMargin = 200;
  page.RightMargin = 100;
  return page;
}

struct TBoxAt {
  TBandKind Band;
  int32_t Top;
  int32_t Height;
  bool operator==(const TBoxAt&) const = default;
};

std::ostream& operator<<(std::ostream& out, const TBoxAt& box) {
  return out << "{band " << int(box.Band) << ", top " << box.Top << ", height " << box.Height
             << "}";
}

std::vector<TBoxAt> Boxes(const TQRPrinter& pages, int32_t page) {
  std::vector<TBoxAt> boxes;
  for (const TPreparedItem& item : Items(pages, page, ikBox)) {
    boxes.push_back({item.Band, item.Top, item.Height});
  }
  return boxes;
}

TReportDataText* AddField(TReportBand* band, const char* field, int32_t left, int32_t top,
                          int32_t width, int32_t height) {
  auto* text = band->Add<TReportDataText>();
  text->FieldName = QString::fromLatin1(field);
  text->SetBounds(left, top, width, height);
  return text;
}

TReportLabel* AddLabel(TReportBand* band, const QString& caption, int32_t left, int32_t top) {
  auto* label = band->Add<TReportLabel>();
  label->Caption = caption;
  label->SetBounds(left, top, 0, 40);
  return label;
}

// Rows of one text column "PREGUNTA": "p1", "p2", ...
TReportData NumberedRows(int32_t count) {
  std::vector<QStringList> rows;
  for (int32_t i = 1; i <= count; ++i) rows.push_back({QStringLiteral("p%1").arg(i)});
  return TReportData({"PREGUNTA"}, rows);
}

// A report with a 7 mm page header, a 4.8 mm footer with the page number
// ("Pág. N") and a detail band of the given height showing PREGUNTA.
struct TSimpleReport {
  explicit TSimpleReport(int32_t detailHeight) {
    report.Page = ProgramPage();
    header = report.AddBand(bkPageHeader);
    header->Height = 70;
    AddLabel(header, QStringLiteral("CABECERA"), 0, 10);
    footer = test::AddPageNumberFooter(report, raCenter);
    detail = report.AddBand(bkDetail);
    detail->Height = detailHeight;
    AddField(detail, "PREGUNTA", 20, 10, 1000, 40);
  }
  TReport report;
  TReportBand* header;
  TReportBand* footer;
  TReportBand* detail;
};

class ReportLayoutTest : public test::TReportTest {};

TEST_F(ReportLayoutTest, BandsFollowEachOtherDownThePageAndTheFooterSitsAtTheBottom) {
  TReport report;
  report.Page = ProgramPage();
  AddLabel(report.AddBand(bkPageHeader), QStringLiteral("CABECERA"), 0, 10)->Font.Bold = true;
  report.Band(bkPageHeader)->Height = 70;
  TReportBand* topic = report.AddGroupHeader(QStringLiteral("TEMA"));
  topic->Height = 85;
  topic->Frame = fsAll;
  AddField(topic, "TEMA", 20, 20, 1000, 40);
  topic->AddChild()->Height = 37;
  TReportBand* detail = report.AddBand(bkDetail);
  detail->Height = 72;
  AddField(detail, "PREGUNTA", 20, 10, 1000, 40);
  TReportBand* answer = detail->AddChild();
  answer->Height = 58;
  AddField(answer, "RESPUESTA", 20, 10, 1000, 40);
  report.AddBand(bkPageFooter)->Height = 48;

  TReportData rows({"TEMA", "PREGUNTA", "RESPUESTA"},
                   {{"T1", "P1", "R1"}, {"T1", "P2", "R2"}, {"T2", "P3", "R3"}});
  report.SetDataSet(rows.DataSet());
  auto pages = report.Prepare();

  ASSERT_EQ(pages->PageCount(), 1);
  const std::vector<TBoxAt> expected = {
      {bkPageHeader, 100, 70}, {bkGroupHeader, 170, 85}, {bkChild, 255, 37},
      {bkDetail, 292, 72},     {bkChild, 364, 58},       {bkDetail, 422, 72},
      {bkChild, 494, 58},      {bkGroupHeader, 552, 85}, {bkChild, 637, 37},
      {bkDetail, 674, 72},     {bkChild, 746, 58},       {bkPageFooter, 2822, 48}};
  EXPECT_EQ(Boxes(*pages, 0), expected);
  EXPECT_EQ(Texts(*pages, 0),
            QStringList({"CABECERA", "T1", "P1", "R1", "P2", "R2", "T2", "P3", "R3"}));
  // Elements sit at their band-relative places, from the left margin.
  const auto p3 = FindTexts(*pages, QStringLiteral("P3"));
  ASSERT_EQ(p3.size(), 1u);
  EXPECT_EQ(p3[0].Item.Left, 200 + 20);
  EXPECT_EQ(p3[0].Item.Top, 674 + 10);
  EXPECT_EQ(p3[0].Item.Band, bkDetail);
  // Every box spans the band width between the margins.
  for (const TPreparedItem& box : Items(*pages, 0, ikBox)) {
    EXPECT_EQ(box.Left, 200);
    EXPECT_EQ(box.Width, 1800);
  }
  EXPECT_EQ(Items(*pages, 0, ikBox)[1].Frame, fsAll);
}

TEST_F(ReportLayoutTest, GroupHeadersPrintWheneverTheirValueChangesAndOpenTheGroupsInside) {
  struct TCase {
    const char* Name;
    std::vector<QStringList> Rows;  // TEMA, NIVEL, PREGUNTA
    QStringList Printed;
    int32_t GroupBands;
  };
  const TCase cases[] = {
      {"first row included, inner changes alone",
       {{"A", "1", "p1"}, {"A", "1", "p2"}, {"A", "2", "p3"}},
       {"A", "1", "p1", "p2", "2", "p3"},
       3},
      {"an outer change reopens the inner group with the same value",
       {{"A", "2", "p1"}, {"B", "2", "p2"}, {"B", "2", "p3"}},
       {"A", "2", "p1", "B", "2", "p2", "p3"},
       4},
      {"a value coming back after another is a new group",
       {{"A", "1", "p1"}, {"B", "1", "p2"}, {"A", "1", "p3"}},
       {"A", "1", "p1", "B", "1", "p2", "A", "1", "p3"},
       6},
      {"an empty value is a value", {{"", "", "p1"}, {"", "", "p2"}}, {"p1", "p2"}, 2},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TReport report;
    report.Page = ProgramPage();
    AddField(report.AddGroupHeader(QStringLiteral("TEMA")), "TEMA", 0, 0, 500, 40)->AutoSize =
        false;
    report.GroupHeaders()[0]->Height = 50;
    AddField(report.AddGroupHeader(QStringLiteral("NIVEL")), "NIVEL", 0, 0, 500, 40);
    report.GroupHeaders()[1]->Height = 50;
    AddField(report.AddBand(bkDetail), "PREGUNTA", 0, 0, 500, 40);
    report.Band(bkDetail)->Height = 50;
    TReportData rows({"TEMA", "NIVEL", "PREGUNTA"}, c.Rows);
    report.SetDataSet(rows.DataSet());
    auto pages = report.Prepare();
    ASSERT_EQ(pages->PageCount(), 1);
    EXPECT_EQ(Texts(*pages, 0), c.Printed);
    int32_t groupBands = 0;
    for (const TPreparedItem& box : Items(*pages, 0, ikBox)) {
      groupBands += box.Band == bkGroupHeader;
    }
    EXPECT_EQ(groupBands, c.GroupBands);
  }
}

TEST_F(ReportLayoutTest, ABandThatDoesNotFitMovesToTheNextPageAboveTheFooter) {
  TSimpleReport r(500);  // 50 mm: five fit between the header and the footer
  TReportData rows = NumberedRows(12);
  r.report.SetDataSet(rows.DataSet());
  auto pages = r.report.Prepare();

  ASSERT_EQ(pages->PageCount(), 3);
  const int32_t footerTop = 2970 - 100 - 48;
  const int32_t perPage[] = {5, 5, 2};
  int32_t row = 1;
  for (int32_t page = 0; page < 3; ++page) {
    SCOPED_TRACE(page);
    std::vector<TBoxAt> expected = {{bkPageHeader, 100, 70}};
    for (int32_t i = 0; i < perPage[page]; ++i) expected.push_back({bkDetail, 170 + i * 500, 500});
    expected.push_back({bkPageFooter, footerTop, 48});
    EXPECT_EQ(Boxes(*pages, page), expected);
    QStringList texts = {"CABECERA"};
    for (int32_t i = 0; i < perPage[page]; ++i) texts << QStringLiteral("p%1").arg(row++);
    texts << QStringLiteral("Pág. %1").arg(page + 1);
    EXPECT_EQ(Texts(*pages, page), texts);
  }
}

// The space between the header and the footer is 2822 - 170 = 2652. The
// first row's band takes 2000 of it; the second row's band is as tall as the
// rest plus `excess`: it stays on the page while it fits to the last tenth of
// a millimetre and goes whole to the next page when it is one tenth taller.
// The second band is the detail itself, a child of it, or a detail that a
// memo stretches to that height.
TEST_F(ReportLayoutTest, ABandThatExactlyFillsThePageStaysAndOneATenthTallerMoves) {
  const int32_t footerTop = 2970 - 100 - 48;
  const int32_t rest = footerTop - 170 - 2000;
  enum TShape { kDetail, kChild, kStretched };
  struct Case {
    TShape shape;
    int32_t excess;
    int32_t pages;
  };
  const Case cases[] = {
      {kDetail, -1, 1}, {kDetail, 0, 1},     {kDetail, 1, 2},    {kChild, -1, 1},    {kChild, 0, 1},
      {kChild, 1, 2},   {kStretched, -1, 1}, {kStretched, 0, 1}, {kStretched, 1, 2},
  };
  // Memo lines for the stretched band: as many as fit the rest, the band's
  // own height making up the difference.
  const TReportFont memoFont;
  const double lineHeight = std::max(1.0, LineHeight(memoFont));
  int32_t lines = 1;
  while (static_cast<int32_t>(std::ceil((lines + 1) * lineHeight - 1e-6)) <= rest - 2) ++lines;
  const int32_t memoHeight = static_cast<int32_t>(std::ceil(lines * lineHeight - 1e-6));
  ASSERT_GT(lines, 10);
  QStringList memoLines;
  for (int32_t i = 1; i <= lines; ++i) memoLines << QStringLiteral("línea %1").arg(i);

  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "shape " << c.shape << ", excess " << c.excess);
    const bool stretched = c.shape == kStretched;
    TSimpleReport r(100);
    TReportData rows({"PREGUNTA", "MEMO"},
                     {{"p1", QString()}, {"p2", stretched ? memoLines.join('\n') : QString()}});
    auto isFirstRow = [&] {
      return rows.FieldText(QStringLiteral("PREGUNTA")) == QStringLiteral("p1");
    };
    const int32_t secondHeight = rest + c.excess;
    if (c.shape == kChild) {
      TReportBand* child = r.detail->AddChild();
      r.detail->BeforePrint = [&](TReportBand& band, bool&) {
        band.Height = isFirstRow() ? 2000 : 0;
      };
      child->BeforePrint = [&](TReportBand& band, bool&) {
        band.Height = isFirstRow() ? 0 : secondHeight;
      };
    } else {
      if (stretched) {
        TReportDataText* memo = AddField(r.detail, "MEMO", 400, 0, 1000, 1);
        memo->Font = memoFont;
        memo->Stretch = true;
      }
      // A stretched band grows by what its memo needs beyond its 1-unit box.
      const int32_t design = stretched ? secondHeight - (memoHeight - 1) : secondHeight;
      r.detail->BeforePrint = [&, design](TReportBand& band, bool&) {
        band.Height = isFirstRow() ? 2000 : design;
      };
    }
    r.report.SetDataSet(rows.DataSet());
    auto pages = r.report.Prepare();

    ASSERT_EQ(pages->PageCount(), c.pages);
    for (int32_t page = 0; page < c.pages; ++page)
      EXPECT_EQ(Boxes(*pages, page).back(), (TBoxAt{bkPageFooter, footerTop, 48})) << page;
    // The second row's band, whole, at the top of what was left or of the
    // next page.
    const std::vector<TBoxAt> last = Boxes(*pages, c.pages - 1);
    const TBoxAt expected{c.shape == kChild ? bkChild : bkDetail, c.pages == 1 ? 170 + 2000 : 170,
                          secondHeight};
    EXPECT_NE(std::find(last.begin(), last.end(), expected), last.end());
    // The second row's detail shows "p2": with the child band it is the
    // empty detail that stays on the first page.
    EXPECT_EQ(FindTexts(*pages, QStringLiteral("p2")).at(0).Page,
              c.shape == kChild ? 0 : c.pages - 1);
    if (stretched) {
      EXPECT_EQ(Texts(*pages, c.pages - 1).join('\n').count(QStringLiteral("línea")), lines);
    }
  }
}

TEST_F(ReportLayoutTest, PageNumbersDatesAndTimesComeFromTheRun) {
  TSimpleReport r(100);
  auto* stamp = r.footer->Add<TReportSystemData>();
  stamp->Data = sdDateTime;
  stamp->AlignToBand = true;
  stamp->Alignment = raRight;
  auto* date = r.header->Add<TReportSystemData>();
  date->Data = sdDate;
  date->SetBounds(1000, 10, 0, 40);
  auto* time = r.header->Add<TReportSystemData>();
  time->Data = sdTime;
  time->Prefix = QStringLiteral("Hora: ");
  time->SetBounds(1400, 10, 0, 40);
  r.report.Clock = [] { return 45356.0 + (9 * 3600 + 7 * 60 + 3) / 86400.0; };  // 5/3/2024 9:07:03
  TReportData rows = NumberedRows(60);
  r.report.SetDataSet(rows.DataSet());
  auto pages = r.report.Prepare();

  ASSERT_EQ(pages->PageCount(), 3);
  for (int32_t page = 0; page < 3; ++page) {
    SCOPED_TRACE(page);
    const QStringList texts = Texts(*pages, page);
    EXPECT_TRUE(texts.contains(QStringLiteral("Pág. %1").arg(page + 1)));
    EXPECT_TRUE(texts.contains(QStringLiteral("05/03/2024 9:07:03")));
    EXPECT_TRUE(texts.contains(QStringLiteral("05/03/2024")));
    EXPECT_TRUE(texts.contains(QStringLiteral("Hora: 9:07:03")));
  }
  // The page number is centred on the band, the stamp on its right edge.
  const auto number = FindTexts(*pages, QStringLiteral("Pág. 2"))[0].Item;
  EXPECT_NEAR(number.Left + number.Width / 2.0, 200 + 900, 1);
  const auto when = FindTexts(*pages, QStringLiteral("05/03/2024 9:07:03"))[0].Item;
  EXPECT_EQ(when.Left + when.Width, 200 + 1800);
}

TEST_F(ReportLayoutTest, ElementsAlignInTheirBoxOrOnTheBand) {
  TReport report;
  report.Page = ProgramPage();
  TReportBand* band = report.AddBand(bkDetail);
  band->Height = 100;
  auto* centred = AddLabel(band, QStringLiteral("RESPUESTAS CORRECTAS"), 0, 10);
  centred->AlignToBand = true;
  centred->Alignment = raCenter;
  auto* wide = AddLabel(band, QStringLiteral("ancho"), 500, 10);
  wide->FullBandWidth = true;
  auto* right = AddLabel(band, QStringLiteral("Nivel:"), 1000, 50);
  right->Width = 300;
  right->Alignment = raRight;
  auto* fixed = band->Add<TReportLabel>();
  fixed->Caption = QStringLiteral("fijo");
  fixed->AutoSize = false;
  fixed->SetBounds(300, 50, 250, 40);
  fixed->Alignment = raCenter;
  TReportData rows = NumberedRows(1);
  report.SetDataSet(rows.DataSet());
  auto pages = report.Prepare();

  const auto item = [&](const char* text) {
    const auto found = FindTexts(*pages, QString::fromUtf8(text));
    EXPECT_EQ(found.size(), 1u) << text;
    return found.empty() ? TPreparedItem() : found[0].Item;
  };
  const TPreparedItem c = item("RESPUESTAS CORRECTAS");
  EXPECT_GT(c.Width, 0);
  EXPECT_NEAR(c.Left - 200, (1800 - c.Width) / 2.0, 1);
  const TPreparedItem w = item("ancho");
  EXPECT_EQ(w.Left, 200);
  EXPECT_EQ(w.Width, 1800);
  const TPreparedItem r = item("Nivel:");
  EXPECT_LT(r.Width, 300);
  EXPECT_EQ(r.Left + r.Width, 200 + 1000 + 300);  // an auto-sized box keeps its right edge
  const TPreparedItem f = item("fijo");
  EXPECT_EQ(f.Left, 200 + 300);
  EXPECT_EQ(f.Width, 250);
  EXPECT_EQ(f.Alignment, raCenter);
}

TEST_F(ReportLayoutTest, StretchingTextsPushTheirBandDown) {
  TSimpleReport r(100);
  TReportDataText* memo = AddField(r.detail, "MEMO", 400, 20, 1000, 40);
  memo->Stretch = true;
  TReportData rows({"PREGUNTA", "MEMO"},
                   {{"p1", "uno\ndos\ntres\ncuatro\ncinco"}, {"p2", "corto"}, {"p3", QString()}});
  r.report.SetDataSet(rows.DataSet());
  auto pages = r.report.Prepare();

  const int32_t five = static_cast<int32_t>(std::ceil(5 * LineHeight(memo->Font) - 1e-6));
  ASSERT_GT(five, 40);
  const std::vector<TBoxAt> boxes = Boxes(*pages, 0);
  ASSERT_EQ(boxes.size(), 5u);
  EXPECT_EQ(boxes[1], (TBoxAt{bkDetail, 170, 100 + five - 40}));
  EXPECT_EQ(boxes[2], (TBoxAt{bkDetail, 170 + 100 + five - 40, 100}));
  EXPECT_EQ(boxes[3], (TBoxAt{bkDetail, 170 + 100 + five - 40 + 100, 100}));
  const auto memoItem = FindTexts(*pages, QStringLiteral("uno\ndos\ntres\ncuatro\ncinco"));
  ASSERT_EQ(memoItem.size(), 1u);
  EXPECT_EQ(memoItem[0].Item.Height, five);
  // A long paragraph breaks into lines that each fit the box's width.
  TReport wrap;
  wrap.Page = ProgramPage();
  wrap.AddBand(bkDetail)->Height = 50;
  auto* label = wrap.Band(bkDetail)->Add<TReportLabel>();
  label->AutoSize = false;
  label->Stretch = true;
  label->SetBounds(0, 5, 300, 40);
  label->Caption = QStringLiteral("El examen final tendrá lugar en el aula magna del edificio");
  TReportData one = NumberedRows(1);
  wrap.SetDataSet(one.DataSet());
  auto wrapped = wrap.Prepare();
  const QStringList lines = Texts(*wrapped, 0).at(0).split('\n');
  EXPECT_GT(lines.size(), 2);
  EXPECT_EQ(lines.join(' '), label->Caption);
  for (const QString& line : lines)
    EXPECT_LE(TextWidth(label->Font, line), 300.0) << line.toStdString();
}

TEST_F(ReportLayoutTest, AMemoTallerThanAPageBreaksAcrossPagesWithoutLosingALine) {
  TSimpleReport r(100);
  r.detail->Frame = fsAll;
  TReportDataText* memo = AddField(r.detail, "MEMO", 400, 20, 1000, 40);
  memo->Stretch = true;
  QStringList lines;
  for (int32_t i = 1; i <= 200; ++i) lines << QStringLiteral("línea %1").arg(i);
  TReportData rows({"PREGUNTA", "MEMO"},
                   {{"p1", "corto"}, {"p2", lines.join('\n')}, {"p3", "fin"}});
  r.report.SetDataSet(rows.DataSet());
  auto pages = r.report.Prepare();

  // 200 lines of about 3.2 mm: the band needs three pages.
  ASSERT_EQ(pages->PageCount(), 3);
  const int32_t footerTop = 2970 - 100 - 48;
  QStringList shown;
  for (int32_t page = 0; page < pages->PageCount(); ++page) {
    SCOPED_TRACE(page);
    for (const TPreparedItem& item : Items(*pages, page)) {
      if (item.Band == bkPageFooter) continue;
      EXPECT_LE(item.Top + item.Height, footerTop);
      if (item.Kind == ikText && item.Text.startsWith(QStringLiteral("línea"))) {
        shown << item.Text.split('\n');
      }
    }
    // Each fragment of the band is a framed box starting under the header.
    const std::vector<TBoxAt> boxes = Boxes(*pages, page);
    EXPECT_EQ(boxes.front().Band, bkPageHeader);
    EXPECT_EQ(boxes.back().Band, bkPageFooter);
  }
  EXPECT_EQ(shown, lines);
  // The band fits no page: it fills page 1 after p1 and continues at the top
  // of pages 2 and 3, where "p3" follows it.
  EXPECT_EQ(Texts(*pages, 0).mid(0, 4), QStringList({"CABECERA", "p1", "corto", "p2"}));
  const std::vector<TBoxAt> second = Boxes(*pages, 1);
  ASSERT_EQ(second.size(), 3u);
  EXPECT_EQ(second[1], (TBoxAt{bkDetail, 170, footerTop - 170}));
  const auto p3 = FindTexts(*pages, QStringLiteral("fin"));
  ASSERT_EQ(p3.size(), 1u);
  EXPECT_EQ(p3[0].Page, 2);
}

TEST_F(ReportLayoutTest, BandsTallerThanAPageAreCutAndTheRunEnds) {
  struct TCase {
    const char* Name;
    int32_t HeaderHeight;
    int32_t DetailHeight;
    int32_t LabelTop;
  };
  const TCase cases[] = {
      {"a detail of 40 cm", 70, 4000, 3500},
      {"a header filling the page", 2900, 100, 10},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TSimpleReport r(c.DetailHeight);
    r.header->Height = c.HeaderHeight;
    AddLabel(r.detail, QStringLiteral("abajo"), 0, c.LabelTop);
    TReportDataText* memo = AddField(r.detail, "MEMO", 400, 20, 1000, 40);
    memo->Stretch = true;
    TReportData rows({"PREGUNTA", "MEMO"}, {{"p1", "a\nb\nc"}, {"p2", "d"}, {"p3", "e"}});
    r.report.SetDataSet(rows.DataSet());
    auto pages = r.report.Prepare();
    EXPECT_EQ(pages->State(), psFinished);
    EXPECT_GE(pages->PageCount(), 3);
    EXPECT_LE(pages->PageCount(), 6);
    // Nothing is drawn below the footer's top.
    for (int32_t page = 0; page < pages->PageCount(); ++page) {
      for (const TPreparedItem& item : Items(*pages, page)) {
        if (item.Band != bkPageFooter) {
          EXPECT_LE(item.Top + item.Height, 2970 - 100 - 48);
        }
      }
    }
    EXPECT_TRUE(FindTexts(*pages, QStringLiteral("abajo")).empty());
  }
}

TEST_F(ReportLayoutTest, GroupsStartingANewPageNeverLeaveAnEmptyPageAndReprintAtTheTop) {
  TSimpleReport r(500);
  TReportBand* topic = r.report.AddGroupHeader(QStringLiteral("TEMA"));
  topic->Height = 85;
  topic->ForceNewPage = true;
  AddField(topic, "TEMA", 0, 20, 1000, 40);
  topic->AddChild()->Height = 37;
  TReportBand* level = r.report.AddGroupHeader(QStringLiteral("NIVEL"));
  level->Height = 58;
  level->ReprintOnNewPage = true;
  AddField(level, "NIVEL", 100, 10, 500, 40);
  std::vector<QStringList> data;
  for (int32_t i = 1; i <= 7; ++i)
    data.push_back({"Tema A", "Nivel 1", QStringLiteral("a%1").arg(i)});
  data.push_back({"Tema A", "Nivel 2", "a8"});
  data.push_back({"Tema B", "Nivel 2", "b1"});
  TReportData rows({"TEMA", "NIVEL", "PREGUNTA"}, data);
  r.report.SetDataSet(rows.DataSet());
  auto pages = r.report.Prepare();

  ASSERT_EQ(pages->PageCount(), 3);
  EXPECT_EQ(Texts(*pages, 0),
            QStringList({"CABECERA", "Tema A", "Nivel 1", "a1", "a2", "a3", "a4", "Pág. 1"}));
  // The level group goes on: its header is printed again under the page
  // header; the topic header, not marked for it, is not.
  EXPECT_EQ(Texts(*pages, 1),
            QStringList({"CABECERA", "Nivel 1", "a5", "a6", "a7", "Nivel 2", "a8", "Pág. 2"}));
  EXPECT_EQ(Texts(*pages, 2), QStringList({"CABECERA", "Tema B", "Nivel 2", "b1", "Pág. 3"}));
  const std::vector<TBoxAt> second = Boxes(*pages, 1);
  EXPECT_EQ(second[1], (TBoxAt{bkGroupHeader, 170, 58}));
}

TEST_F(ReportLayoutTest, BeforePrintSuppressesBandsAndSetsLabelsAndPictures) {
  TReport report;
  report.Page = ProgramPage();
  int32_t counter = -1;
  int32_t runs = 0;
  report.BeforePrint = [&](TReport&) {
    counter = 0;
    ++runs;
  };
  TReportBand* level = report.AddGroupHeader(QStringLiteral("NIVEL"));
  level->Height = 50;
  AddField(level, "NIVEL", 0, 5, 500, 40);
  level->AddChild()->Height = 20;
  TReportData rows({"NIVEL", "PREGUNTA", "IMAGEN"},
                   {{"", "p1", "si"}, {"", "p2", ""}, {"N2", "p3", "si"}, {"N2", "p4", ""}});
  level->BeforePrint = [&](TReportBand&, bool& print) {
    print = !rows.FieldText(QStringLiteral("NIVEL")).isEmpty();
  };
  TReportBand* detail = report.AddBand(bkDetail);
  detail->Height = 100;
  auto* number = AddLabel(detail, QString(), 10, 10);
  auto* picture = detail->Add<TReportPicture>();
  picture->SetBounds(300, 5, 333, 90);
  AddField(detail, "PREGUNTA", 700, 10, 1000, 40);
  QImage image(64, 48, QImage::Format_RGB32);
  image.fill(Qt::red);
  detail->BeforePrint = [&](TReportBand&, bool& print) {
    ++counter;
    number->Caption = QString::number(counter);
    if (rows.FieldText(QStringLiteral("IMAGEN")).isEmpty()) {
      picture->Clear();
    } else {
      picture->Picture = image;
    }
    print = rows.FieldText(QStringLiteral("PREGUNTA")) != QStringLiteral("p2");
  };
  report.SetDataSet(rows.DataSet());

  for (int32_t run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    auto pages = report.Prepare();
    EXPECT_EQ(runs, run);
    // p2's band is left out, yet it was counted; the level header and its
    // child are left out while NIVEL is empty.
    EXPECT_EQ(Texts(*pages, 0), QStringList({"1", "p1", "N2", "3", "p3", "4", "p4"}));
    int32_t groupBoxes = 0;
    int32_t childBoxes = 0;
    for (const TPreparedItem& box : Items(*pages, 0, ikBox)) {
      groupBoxes += box.Band == bkGroupHeader;
      childBoxes += box.Band == bkChild;
    }
    EXPECT_EQ(groupBoxes, 1);
    EXPECT_EQ(childBoxes, 1);
    // Pictures: p1 and p3 have one, p4 none (not p3's picture left over).
    const auto pictures = Items(*pages, 0, ikPicture);
    ASSERT_EQ(pictures.size(), 2u);
    EXPECT_EQ(pictures[0].Top, FindTexts(*pages, QStringLiteral("p1"))[0].Item.Top - 10 + 5);
    EXPECT_EQ(pictures[1].Top, FindTexts(*pages, QStringLiteral("p3"))[0].Item.Top - 10 + 5);
    EXPECT_EQ(pictures[0].Picture, pictures[1].Picture);  // one picture, stored once
    EXPECT_EQ(pages->Pictures().Count(), 1);
    EXPECT_EQ(pictures[0].Width, 333);
    EXPECT_EQ(pictures[0].Height, 90);
  }
}

TEST_F(ReportLayoutTest, EmptyReportsAndTheFirstHeaderAndLastFooterOptions) {
  struct TCase {
    const char* Name;
    int32_t Rows;
    bool PrintIfEmpty;
    bool FirstHeader;
    bool LastFooter;
    std::vector<QStringList> Pages;
  };
  const TCase cases[] = {
      {"empty, printed", 0, true, true, true, {{"CABECERA", "Pág. 1"}}},
      {"empty, not printed", 0, false, true, true, {}},
      {"empty, one page is first and last", 0, true, false, false, {{}}},
      {"no header on the first page",
       7,
       true,
       false,
       true,
       {{"p1", "p2", "p3", "p4", "p5", "Pág. 1"}, {"CABECERA", "p6", "p7", "Pág. 2"}}},
      {"no footer on the last page",
       7,
       true,
       true,
       false,
       {{"CABECERA", "p1", "p2", "p3", "p4", "p5", "Pág. 1"}, {"CABECERA", "p6", "p7"}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TSimpleReport r(500);
    r.report.PrintIfEmpty = c.PrintIfEmpty;
    r.report.PrintFirstPageHeader = c.FirstHeader;
    r.report.PrintLastPageFooter = c.LastFooter;
    TReportData rows = NumberedRows(c.Rows);
    r.report.SetDataSet(rows.DataSet());
    auto pages = r.report.Prepare();
    ASSERT_EQ(pages->PageCount(), static_cast<int32_t>(c.Pages.size()));
    EXPECT_EQ(pages->State(), psFinished);
    for (size_t page = 0; page < c.Pages.size(); ++page) {
      EXPECT_EQ(Texts(*pages, static_cast<int32_t>(page)), c.Pages[page]);
    }
  }
  // A report without rows at all prints like an empty one.
  TSimpleReport none(100);
  auto pages = none.report.Prepare();
  ASSERT_EQ(pages->PageCount(), 1);
  EXPECT_EQ(Texts(*pages, 0), QStringList({"CABECERA", "Pág. 1"}));
}

TEST_F(ReportLayoutTest, AThousandRowReportLaysOutTheSameOnEveryRun) {
  TSimpleReport r(100);
  TReportDataText* memo = AddField(r.detail, "MEMO", 400, 20, 1000, 40);
  memo->Stretch = true;
  std::vector<QStringList> data;
  for (int32_t i = 1; i <= 1000; ++i) {
    data.push_back({QStringLiteral("p%1").arg(i),
                    QStringLiteral("Pregunta número %1: ").arg(i).repeated(1 + i % 7)});
  }
  TReportData rows({"PREGUNTA", "MEMO"}, data);
  r.report.SetDataSet(rows.DataSet());
  auto first = r.report.Prepare();
  auto second = r.report.Prepare();
  EXPECT_GT(first->PageCount(), 30);
  ASSERT_EQ(first->PageCount(), second->PageCount());
  EXPECT_TRUE(first->Pages() == second->Pages());
  EXPECT_EQ(FindTexts(*first, QStringLiteral("p1000")).size(), 1u);
}

TEST_F(ReportLayoutTest, PagesAreAnnouncedOneByOneAndTheLastFindsTheRunFinished) {
  TSimpleReport r(500);
  TReportData rows = NumberedRows(12);
  r.report.SetDataSet(rows.DataSet());
  std::vector<std::pair<int32_t, TPreparedState>> seen;
  TQRPrinter* watched = nullptr;
  r.report.OnPreview = [&](TQRPrinter* pages) {
    watched = pages;
    pages->OnPageAvailable = [&seen, pages](int32_t number) {
      seen.emplace_back(number, pages->State());
      EXPECT_EQ(pages->PageCount(), number);  // the page exists when announced
      EXPECT_EQ(QRPrinter(), pages);          // the process's printer object
      // Let go of the pages from inside the preview's loop, as a window
      // closing does.
      if (pages->State() == psFinished) {
        QMetaObject::invokeMethod(
            pages, [pages] { pages->deleteLater(); }, Qt::QueuedConnection);
      }
    };
  };
  r.report.Preview();
  EXPECT_EQ(seen, (std::vector<std::pair<int32_t, TPreparedState>>{
                      {1, psBusy}, {2, psBusy}, {3, psFinished}}));
  EXPECT_NE(watched, nullptr);
  EXPECT_EQ(QRPrinter(), nullptr);
  EXPECT_EQ(r.report.State(), psFinished);
}

TEST_F(ReportLayoutTest, CancelStopsTheRunAtTheNextBand) {
  TSimpleReport r(500);
  TReportData rows = NumberedRows(40);
  rows.OnMove = [&](int32_t row) {
    if (row == 10) r.report.Cancel();
  };
  r.report.SetDataSet(rows.DataSet());
  auto pages = r.report.Prepare();
  EXPECT_EQ(pages->State(), psFinished);
  EXPECT_TRUE(pages->Cancelled());
  // Rows p1..p9 printed (the cancel came on reaching p10); the last page ends with
  // its footer.
  ASSERT_EQ(pages->PageCount(), 2);
  EXPECT_EQ(Texts(*pages, 1), QStringList({"CABECERA", "p6", "p7", "p8", "p9", "Pág. 2"}));
  // The next run is not cancelled.
  rows.OnMove = nullptr;
  EXPECT_EQ(r.report.Prepare()->PageCount(), 8);
}

TEST_F(ReportLayoutTest, AFailingRunReportsItsErrorAndFailedState) {
  TSimpleReport r(100);
  AddField(r.detail, "NO_EXISTE", 0, 0, 100, 40);
  TReportData rows = NumberedRows(3);
  r.report.SetDataSet(rows.DataSet());
  EXPECT_THROW(r.report.Prepare(), EDatabaseError);
  EXPECT_EQ(r.report.State(), psFailed);

  // Through a preview: the pages show the failure, Preview raises it once the
  // preview has let the pages go.
  TPreparedState seen = psReady;
  int32_t failures = 0;
  r.report.OnPreview = [&](TQRPrinter* pages) {
    // The window hears of the failure at once, while it still has the pages.
    pages->OnFailed = [&failures, pages] {
      ++failures;
      EXPECT_EQ(pages->State(), psFailed);
      EXPECT_TRUE(pages->Error());
    };
    QMetaObject::invokeMethod(
        pages,
        [pages, &seen] {
          seen = pages->State();
          pages->deleteLater();
        },
        Qt::QueuedConnection);
  };
  EXPECT_THROW(r.report.Preview(), EDatabaseError);
  EXPECT_EQ(seen, psFailed);
  EXPECT_EQ(failures, 1);
  EXPECT_EQ(QRPrinter(), nullptr);
  // A run that fails does not keep the report busy.
  EXPECT_THROW(r.report.Prepare(), EDatabaseError);
}

TEST_F(ReportLayoutTest, TheReportWalksItsDatasetAsFilteredAndReadsMemosWhole) {
  TSimpleReport r(100);
  AddField(r.detail, "TEMA", 1200, 10, 400, 40);
  TReportDataText* memo = AddField(r.detail, "MEMO", 400, 50, 1000, 40);
  memo->Stretch = true;
  TReportData rows(
      {"PREGUNTA", "TEMA", "MEMO"},
      {{"p1", "A", "uno\ndos"}, {"p2", "B", "tres"}, {"p3", "A", QString("x").repeated(300)}});
  rows.DataSet()->SetFilter("TEMA = 'A'");
  rows.DataSet()->SetFiltered(true);
  rows.DataSet()->Last();
  r.report.SetDataSet(rows.DataSet());
  auto pages = r.report.Prepare();
  QStringList texts = Texts(*pages, 0);
  ASSERT_GE(texts.size(), 7);
  EXPECT_EQ(texts.mid(1, 5), QStringList({"p1", "A", "uno\ndos", "p3", "A"}));
  EXPECT_EQ(texts[6].remove('\n'), QString("x").repeated(300));
  EXPECT_TRUE(rows.DataSet()->Eof());
  // A closed dataset is the dataset's error.
  rows.DataSet()->Close();
  EXPECT_THROW(r.report.Prepare(), EDatabaseError);
}

TEST_F(ReportLayoutTest, ReportsRefuseMisuse) {
  TReport report;
  report.AddBand(bkDetail);
  EXPECT_THROW(report.AddBand(bkDetail), EReportError);
  EXPECT_THROW(report.AddBand(bkChild), EReportError);
  EXPECT_THROW(report.Preview(), EReportError);  // no preview handler
  // A report cannot run inside its own run.
  TReportData rows = NumberedRows(2);
  bool refused = false;
  bool tried = false;
  rows.OnMove = [&](int32_t) {
    if (!tried) {
      tried = true;
      try {
        report.Prepare();
      } catch (const EReportError&) {
        refused = true;
      }
    }
  };
  report.SetDataSet(rows.DataSet());
  report.Prepare();
  EXPECT_TRUE(refused);
}

}  // namespace
}  // namespace tk
