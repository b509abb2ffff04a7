// The month grid, the repeat button and the date picker driven as a user
// would: cells and colours of the grid, the repeat timing on the virtual
// clock, the month and year lists by mouse and by keys, double-clicks and the
// "Aceptar" rule.
#include "app/widgets/calendario.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QTest>

#include <stdexcept>

#include "app/widgets/calendario2000.h"
#include "app/widgets/rep_button.h"
#include "platform/testing/fixed_clock.h"
#include "toolkit/ui/button.h"
#include "toolkit/ui/label.h"
#include "toolkit/ui/list_box.h"
#include "toolkit/ui/testing/ui_test_kit.h"

namespace marvolen {
namespace {

// Today stands at the given date while one lives.
using THoyFijo = platform::test::TFixedClock;

tk::TDateTime Fecha(int32_t year, int32_t month, int32_t day) {
  return tk::EncodeDate(year, month, day);
}

// Renders the widget anew at each call, so a test sees the state just set. The point is in widget
// coordinates and matches the image's pixels at a device pixel ratio of 1.
QColor PixelAt(QWidget* widget, QPoint at) {
  return widget->grab().toImage().pixelColor(at);
}

TEST(Calendario2000, WeekStartsOnMondayAndCellsHoldTheDaysOfTheMonth) {
  THoyFijo hoy(Fecha(2004, 3, 5));
  tCalendario2000 grid(nullptr);
  EXPECT_EQ(grid.StartOfWeek(), 1);
  EXPECT_TRUE(grid.fMarcarDiaSelec());
  EXPECT_EQ(grid.CalendarDate(), Fecha(2004, 3, 5));
  // March 2004 starts on a Monday, February 2004 on a Sunday.
  EXPECT_EQ(grid.DayAt(0, 1), 1);
  // Row 0 holds the weekday names, so the days start in row 1. With the 1st in column 0, row 5
  // starts at 1 + 4 * 7 = 29 and column 2 holds the 31st; cells outside the month give 0.
  EXPECT_EQ(grid.DayAt(2, 5), 31);
  EXPECT_EQ(grid.DayAt(3, 5), 0);
  EXPECT_EQ(grid.DayAt(0, 6), 0);
  EXPECT_EQ(grid.DayAt(0, 0), 0);
  grid.SetCalendarDate(Fecha(2004, 2, 10));
  // The 1st falls in column 6, so row 2 starts with the 2nd and column 6 of row 5 is 2 + 3 * 7 + 6
  // = 29, the leap day.
  EXPECT_EQ(grid.DayAt(5, 1), 0);
  EXPECT_EQ(grid.DayAt(6, 1), 1);
  EXPECT_EQ(grid.DayAt(0, 2), 2);
  EXPECT_EQ(grid.DayAt(6, 5), 29);
  EXPECT_EQ(grid.CellText(6, 5), QStringLiteral("29"));
  // The header is compared with the toolkit's own weekday name for a known Monday and, below, a
  // known Sunday, so the test holds whatever the language of those names.
  EXPECT_EQ(grid.CellText(0, 0),
            QString::fromStdString(tk::FormatDateTimeText("ddd", Fecha(2004, 3, 1))));  // a Monday
  EXPECT_EQ(grid.CellText(6, 0),
            QString::fromStdString(tk::FormatDateTimeText("ddd", Fecha(2004, 3, 7))));  // a Sunday
}

TEST(Calendario2000, StepsKeepTheDayWithinTheMonthAndFireOnChange) {
  THoyFijo hoy(Fecha(2004, 3, 5));
  tCalendario2000 grid(nullptr);
  int32_t changes = 0;
  grid.OnChange = [&](tk::TObject*) { ++changes; };
  // January has 31 days and February 2004 has 29, so the next step clamps the day to 29. The 31 is
  // not remembered: going back gives 29 January and then 29 December.
  grid.SetCalendarDate(Fecha(2004, 1, 31));
  grid.NextMonth();
  EXPECT_EQ(grid.CalendarDate(), Fecha(2004, 2, 29));
  grid.PrevMonth();
  grid.PrevMonth();
  EXPECT_EQ(grid.CalendarDate(), Fecha(2003, 12, 29));
  grid.NextYear();
  EXPECT_EQ(grid.CalendarDate(), Fecha(2004, 12, 29));
  grid.PrevYear();
  EXPECT_EQ(grid.CalendarDate(), Fecha(2003, 12, 29));
  // One call for SetCalendarDate and one for each of the five steps. Setting the date already
  // shown, as below, fires nothing, so the count stays at 6.
  EXPECT_EQ(changes, 6);
  grid.SetCalendarDate(Fecha(2003, 12, 29) + 0.75);  // the time of day is dropped
  EXPECT_EQ(changes, 6);
  EXPECT_EQ(grid.CalendarDate(), Fecha(2003, 12, 29));
  // The first and the last year stay the limits.
  grid.SetCalendarDate(Fecha(1, 1, 15));
  grid.PrevMonth();
  grid.PrevYear();
  EXPECT_EQ(grid.CalendarDate(), Fecha(1, 1, 15));
  grid.SetCalendarDate(Fecha(9999, 12, 15));
  grid.NextMonth();
  EXPECT_EQ(grid.CalendarDate(), Fecha(9999, 12, 15));
}

TEST(Calendario2000, DrawsHeaderHolidaysSelectionAndTodaysFrame) {
  THoyFijo hoy(Fecha(2004, 3, 5));
  tCalendario2000 grid(nullptr);
  grid.SetColor(tk::clWhite);
  grid.resize(350, 175);
  // The selection is moved off today, so the 5th shows its frame over the plain white background
  // and not over the highlight.
  grid.SetCalendarDate(Fecha(2004, 3, 10));
  const QRect header = grid.CellRect(0, 0);
  EXPECT_EQ(PixelAt(&grid, header.topLeft() + QPoint(3, 3)), QColor(0xC7, 0xC7, 0xC7));
  // Today (Friday the 5th, column 4, row 1) is framed in red, one pixel inside.
  const QRect today = grid.CellRect(4, 1);
  EXPECT_EQ(PixelAt(&grid, QPoint(today.left() + 1, today.center().y())), QColor(Qt::red));
  EXPECT_EQ(PixelAt(&grid, QPoint(today.left() + 5, today.top() + 5)), QColor(Qt::white));
  // The selected day (Wednesday the 10th) is highlighted, unless told not to be.
  const QPoint selected = grid.CellRect(2, 2).topLeft() + QPoint(3, 3);
  EXPECT_EQ(PixelAt(&grid, selected), tk::ColorToQColor(tk::clHighlight));
  grid.SetfMarcarDiaSelec(false);
  EXPECT_EQ(PixelAt(&grid, selected), QColor(Qt::white));
  // In another month nothing is framed.
  grid.NextMonth();
  // The grid now shows April 2004, which starts on a Thursday: column 3 of row 1 is the 1st. The
  // height can be taken from today's old cell, as both are in row 1.
  EXPECT_EQ(PixelAt(&grid, QPoint(grid.CellRect(3, 1).left() + 1, today.center().y())),
            QColor(Qt::white));
  // Weekend numbers take the holiday colour: a Sunday's cell holds red pixels,
  // a weekday's none.
  auto hasRed = [&](int32_t column, int32_t row) {
    // Trims 3 pixels from each side so that lines drawn at the cell's edge are not counted, only
    // the number.
    const QImage image = grid.grab(grid.CellRect(column, row).adjusted(3, 3, -3, -3)).toImage();
    for (int32_t y = 0; y < image.height(); ++y)
      for (int32_t x = 0; x < image.width(); ++x) {
        const QColor c = image.pixelColor(x, y);
        // A threshold and not an exact colour, since smoothed text blends the holiday red with the
        // background.
        if (c.red() > 200 && c.green() < 80 && c.blue() < 80) return true;
      }
    return false;
  };
  // Still in April 2004, row 2 runs from Monday the 5th to Sunday the 11th, so these cells are the
  // 11th and Tuesday the 6th. Neither is the selected 10th.
  EXPECT_TRUE(hasRed(6, 2));
  EXPECT_FALSE(hasRed(1, 2));
}

TEST(Calendario2000, AClickSelectsADayAndAlwaysFiresOnChange) {
  THoyFijo hoy(Fecha(2004, 3, 5));
  tk::TForm form(nullptr);
  form.SetClientSize(360, 200);
  auto* grid = new tCalendario2000(&form);
  grid->SetBounds(0, 0, 350, 175);
  tk::test::ShowAndActivate(&form);
  int32_t changes = 0;
  grid->OnChange = [&](tk::TObject*) { ++changes; };
  tk::test::ClickOn(grid, grid->CellRect(3, 3).center());  // Thursday the 18th
  EXPECT_EQ(grid->CalendarDate(), Fecha(2004, 3, 18));
  // The new date fires OnChange once and the click itself once more. The empty cell below changes
  // no date, so it adds only the click's own call: 2 + 1 = 3.
  EXPECT_EQ(changes, 2);
  tk::test::ClickOn(grid, grid->CellRect(5, 6).center());  // empty
  EXPECT_EQ(grid->CalendarDate(), Fecha(2004, 3, 18));
  EXPECT_EQ(changes, 3);
}

// ---- tRepButton --------------------------------------------------------------

class RepButtonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    form_.SetClientSize(200, 100);
    button_ = new tRepButton(&form_);
    button_->SetName(QStringLiteral("BtnRepetir"));
    button_->SetBounds(10, 10, 40, 24);
    button_->SetHint(QStringLiteral("Mes siguiente"));
    tk::test::ShowAndActivate(&form_);
  }
  void Press() { QTest::mousePress(button_, Qt::LeftButton, Qt::NoModifier, QPoint(20, 12)); }
  void Release() { QTest::mouseRelease(button_, Qt::LeftButton, Qt::NoModifier, QPoint(20, 12)); }

  // Declared before the form, so it is in place before the button makes its timer and is destroyed
  // after the button and timer are gone.
  tk::test::VirtualClock clock_;
  tk::TForm form_{nullptr};
  tRepButton* button_ = nullptr;
};

TEST_F(RepButtonTest, RepeatsAfterTheFirstPauseThenEveryRepeatPauseUntilReleased) {
  EXPECT_FALSE(button_->fRepeticion());
  EXPECT_EQ(button_->InitRepeatPause(), 400);
  EXPECT_EQ(button_->RepeatPause(), 50);
  button_->SetfRepeticion(true);
  // Differs from the default 50, so the timings below show that the property is used: clicks at
  // 400, 500, 600 and 700 ms after the press.
  button_->SetRepeatPause(100);
  int32_t clicks = 0;
  button_->OnClick = [&](tk::TObject*) { ++clicks; };
  Press();
  EXPECT_EQ(button_->Hint(), QString());
  clock_.Advance(399);
  EXPECT_EQ(clicks, 0);
  clock_.Advance(1);
  EXPECT_EQ(clicks, 1);
  clock_.Advance(99);
  EXPECT_EQ(clicks, 1);
  clock_.Advance(1);
  EXPECT_EQ(clicks, 2);
  clock_.Advance(250);  // 600 and 700
  EXPECT_EQ(clicks, 4);
  Release();  // the release is the ordinary click
  EXPECT_EQ(clicks, 5);
  EXPECT_FALSE(button_->Repeating());
  EXPECT_EQ(button_->Hint(), QStringLiteral("Mes siguiente"));
  clock_.Advance(2000);
  EXPECT_EQ(clicks, 5);
  // A second press starts again with the first pause.
  Press();
  // The last expiry left the timer at the 100 ms interval, so the press has to set the first pause
  // again; otherwise a click would come after 100 ms.
  clock_.Advance(399);
  EXPECT_EQ(clicks, 5);
  clock_.Advance(1);
  EXPECT_EQ(clicks, 6);
  Release();
}

TEST_F(RepButtonTest, WithoutRepetitionAHeldButtonClicksOnce) {
  int32_t clicks = 0;
  button_->OnClick = [&](tk::TObject*) { ++clicks; };
  Press();
  clock_.Advance(2000);
  EXPECT_EQ(clicks, 0);
  EXPECT_EQ(clock_.RunningTimers(), 0);
  EXPECT_EQ(button_->Hint(), QStringLiteral("Mes siguiente"));
  Release();
  EXPECT_EQ(clicks, 1);
}

TEST_F(RepButtonTest, AClickThatRaisesStopsTheRepetitionAndReachesTheHandler) {
  button_->SetfRepeticion(true);
  int32_t clicks = 0;
  button_->OnClick = [&](tk::TObject*) {
    // Only the second call raises: the first repetition at 400 ms passes and the one at 450 ms
    // fails. The release makes call 3, which runs normally.
    if (++clicks == 2) throw std::runtime_error("fallo al repetir");
  };
  tk::test::RecordingHook hook;
  Press();
  clock_.Advance(400 + 50);
  EXPECT_EQ(clicks, 2);
  ASSERT_EQ(hook.Count(), 1);
  EXPECT_EQ(hook.Entries()[0].message, "fallo al repetir");
  EXPECT_FALSE(button_->Repeating());
  EXPECT_EQ(clock_.RunningTimers(), 0);
  clock_.Advance(1000);
  EXPECT_EQ(clicks, 2);
  Release();
  EXPECT_EQ(clicks, 3);
  EXPECT_EQ(hook.Count(), 1);
}

// ---- TFmCalendario -------------------------------------------------------------

class SelectorFechaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    picker_ = tk::CreateForm<TFmCalendario>(&owner_);
    picker_->SetCalendarDate(Fecha(2004, 1, 5));
    tk::test::ShowAndActivate(picker_);
  }
  void TearDown() override {
    delete picker_;
    tk::test::ProcessEvents();
  }
  QString Lbl() const { return picker_->LblFecha->Caption(); }

  THoyFijo hoy_{Fecha(2004, 3, 5)};
  tk::TForm owner_{nullptr};
  TFmCalendario* picker_ = nullptr;
};

TEST_F(SelectorFechaTest, BuildsTheWindowWithItsTextsAndLists) {
  EXPECT_EQ(picker_->Caption(), QStringLiteral("Seleccionar una fecha"));
  EXPECT_EQ(picker_->ClientWidth(), 382);
  EXPECT_EQ(picker_->ClientHeight(), 330);
  EXPECT_EQ(picker_->BtnFechaHoy->Caption(), QStringLiteral("Fecha de Hoy: 05/03/2004"));
  const QStringList meses = picker_->lbMeses->Items();
  ASSERT_EQ(meses.size(), 12);
  EXPECT_EQ(meses.front(), QStringLiteral("Enero"));
  EXPECT_EQ(meses[2], QStringLiteral("Marzo"));
  EXPECT_EQ(meses.back(), QStringLiteral("Diciembre"));
  const QStringList anios = picker_->lbAnios->Items();
  // Row i stands for the year 1900 + i, the mapping the later tests count on: 2004 is row 104 and
  // 2008 is row 108.
  ASSERT_EQ(anios.size(), 200);
  EXPECT_EQ(anios.front(), QStringLiteral("1900"));
  EXPECT_EQ(anios.back(), QStringLiteral("2099"));
  EXPECT_FALSE(picker_->lbMeses->Visible());
  EXPECT_FALSE(picker_->lbAnios->Visible());
  for (tRepButton* arrow :
       {picker_->BtnMesAnt, picker_->BtnMesSig, picker_->BtnAnoAnt, picker_->BtnAnoSig}) {
    EXPECT_TRUE(arrow->fRepeticion());
    EXPECT_EQ(arrow->RepeatPause(), 100);
  }
  EXPECT_EQ(Lbl(), QStringLiteral("5 de Enero de 2004"));
  picker_->SetCalendarDate(Fecha(2004, 3, 5));
  EXPECT_EQ(Lbl(), QStringLiteral("5 de Marzo de 2004"));
  // The year lies outside the list's 1900 to 2099, yet the label shows it, padded to four digits.
  picker_->SetCalendarDate(Fecha(987, 9, 21));
  EXPECT_EQ(Lbl(), QStringLiteral("21 de Septiembre de 0987"));
  tk::test::Screenshot(QStringLiteral("selector_fecha"));
}

TEST_F(SelectorFechaTest, ArrowsStepMonthsAndYearsAndRepeatWhileHeld) {
  // Set up before any arrow is pressed, because an arrow makes and starts its timer in the press.
  // Each click below presses and releases with the clock at rest, so it steps just once, by the
  // release.
  tk::test::VirtualClock clock;
  tk::test::ClickOn(picker_->BtnMesSig);
  EXPECT_EQ(picker_->GetCalendarDate(), Fecha(2004, 2, 5));
  tk::test::ClickOn(picker_->BtnAnoAnt);
  EXPECT_EQ(picker_->GetCalendarDate(), Fecha(2003, 2, 5));
  tk::test::ClickOn(picker_->BtnAnoSig);
  tk::test::ClickOn(picker_->BtnMesAnt);
  EXPECT_EQ(picker_->GetCalendarDate(), Fecha(2004, 1, 5));
  EXPECT_EQ(Lbl(), QStringLiteral("5 de Enero de 2004"));
  // Held: one step at 400 ms, then one every 100 ms, and the release's own.
  QTest::mousePress(picker_->BtnMesSig, Qt::LeftButton);
  clock.Advance(400);
  EXPECT_EQ(picker_->GetCalendarDate(), Fecha(2004, 2, 5));
  clock.Advance(200);
  EXPECT_EQ(picker_->GetCalendarDate(), Fecha(2004, 4, 5));
  QTest::mouseRelease(picker_->BtnMesSig, Qt::LeftButton);
  EXPECT_EQ(picker_->GetCalendarDate(), Fecha(2004, 5, 5));
  // The today button closes an open list and shows today.
  tk::test::ClickOn(picker_->BtnMes);
  EXPECT_TRUE(picker_->lbMeses->Visible());
  tk::test::ClickOn(picker_->BtnFechaHoy);
  EXPECT_FALSE(picker_->lbMeses->Visible());
  EXPECT_FALSE(picker_->BtnMes->Down());
  EXPECT_EQ(picker_->GetCalendarDate(), Fecha(2004, 3, 5));
}

TEST_F(SelectorFechaTest, TheMouseChoosesInTheListsAtOnce) {
  // The 31st is chosen because some months on the way are shorter, which shows whether the list
  // steps or jumps: a jump to May would keep the 31.
  picker_->SetCalendarDate(Fecha(2004, 8, 31));
  tk::test::ClickOn(picker_->BtnMes);
  ASSERT_TRUE(picker_->BtnMes->Down());
  ASSERT_TRUE(picker_->lbMeses->Visible());
  EXPECT_EQ(picker_->lbMeses->ItemIndex(), 7);
  EXPECT_TRUE(picker_->lbMeses->hasFocus());
  const int32_t row = picker_->lbMeses->sizeHintForRow(0);
  // Room for twelve and a half rows plus the frame at top and bottom, with 1 pixel allowed for
  // rounding.
  EXPECT_NEAR(picker_->lbMeses->Height(), 12.5 * row + 2 * picker_->lbMeses->frameWidth(), 1);
  // Stepping back month by month from 31 August: 31 July, 30 June, 30 May.
  auto* lista = picker_->lbMeses;
  // The rows' rectangles are in viewport coordinates and the viewport receives the mouse events,
  // so the click goes there and not to the list box itself.
  tk::test::ClickOn(lista->viewport(), lista->visualItemRect(lista->item(4)).center());
  EXPECT_EQ(picker_->GetCalendarDate(), Fecha(2004, 5, 30));
  EXPECT_FALSE(picker_->lbMeses->Visible());
  EXPECT_FALSE(picker_->BtnMes->Down());
  // Opening the year list closes the month list; a year chosen steps there.
  tk::test::ClickOn(picker_->BtnMes);
  tk::test::ClickOn(picker_->BtnAnio);
  EXPECT_FALSE(picker_->lbMeses->Visible());
  EXPECT_FALSE(picker_->BtnMes->Down());
  ASSERT_TRUE(picker_->lbAnios->Visible());
  EXPECT_EQ(picker_->lbAnios->ItemIndex(), 104);
  auto* anios = picker_->lbAnios;
  // Row 108 is brought into view first: visualItemRect gives a position that depends on the
  // scrolling, and a row out of sight could not be clicked.
  anios->scrollToItem(anios->item(108));
  tk::test::ClickOn(anios->viewport(), anios->visualItemRect(anios->item(108)).center());
  EXPECT_EQ(picker_->GetCalendarDate(), Fecha(2008, 5, 30));
  EXPECT_FALSE(anios->Visible());
  // A second press of the toggle button closes its list.
  tk::test::ClickOn(picker_->BtnAnio);
  ASSERT_TRUE(anios->Visible());
  tk::test::ClickOn(picker_->BtnAnio);
  EXPECT_FALSE(anios->Visible());
  EXPECT_EQ(picker_->GetCalendarDate(), Fecha(2008, 5, 30));
}

TEST_F(SelectorFechaTest, KeysMAndOOpenTheListsAndAKeyChoiceAppliesOnLeaving) {
  picker_->Cal2000->SetFocus();
  tk::test::PressKey(Qt::Key_M);
  ASSERT_TRUE(picker_->lbMeses->Visible());
  EXPECT_TRUE(picker_->BtnMes->Down());
  EXPECT_EQ(picker_->lbMeses->ItemIndex(), 0);
  tk::test::PressKey(Qt::Key_Down);
  tk::test::PressKey(Qt::Key_Down);
  // Moving through the list with the keys applies nothing yet.
  EXPECT_EQ(picker_->lbMeses->ItemIndex(), 2);
  EXPECT_EQ(picker_->GetCalendarDate(), Fecha(2004, 1, 5));
  EXPECT_TRUE(picker_->lbMeses->Visible());
  // Leaving the list is what applies the row: index 2 is March, reached from January with the day
  // kept at 5.
  tk::test::PressKey(Qt::Key_Tab);
  EXPECT_EQ(picker_->GetCalendarDate(), Fecha(2004, 3, 5));
  EXPECT_EQ(Lbl(), QStringLiteral("5 de Marzo de 2004"));
  EXPECT_FALSE(picker_->lbMeses->Visible());
  EXPECT_FALSE(picker_->BtnMes->Down());
  EXPECT_TRUE(picker_->Cal2000->hasFocus());

  tk::test::PressKey(Qt::Key_O);
  ASSERT_TRUE(picker_->lbAnios->Visible());
  EXPECT_EQ(picker_->lbAnios->ItemIndex(), 104);
  // Three rows up from 104 is 101, the year 2001; the date still reads 2004 until Tab leaves the
  // list.
  tk::test::PressKey(Qt::Key_Up);
  tk::test::PressKey(Qt::Key_Up);
  tk::test::PressKey(Qt::Key_Up);
  EXPECT_EQ(picker_->GetCalendarDate(), Fecha(2004, 3, 5));
  tk::test::PressKey(Qt::Key_Tab);
  EXPECT_EQ(picker_->GetCalendarDate(), Fecha(2001, 3, 5));
  EXPECT_FALSE(picker_->lbAnios->Visible());
}

TEST_F(SelectorFechaTest, AceptarClosesOnlyWhenItHoldsTheFocus) {
  tk::test::PressKey(Qt::Key_M);
  ASSERT_TRUE(picker_->lbMeses->hasFocus());
  tk::test::PressKey(Qt::Key_Down);
  // The first "Aceptar" takes the focus from the list, which applies its
  // choice and gives the focus to the grid: the window stays.
  picker_->BtnAceptar->Click();
  EXPECT_EQ(picker_->ModalResult(), tk::mrNone);
  EXPECT_EQ(picker_->GetCalendarDate(), Fecha(2004, 2, 5));
  // No list is open now to take the focus back, so the button keeps it and the result becomes
  // mrOk.
  picker_->BtnAceptar->Click();
  EXPECT_EQ(picker_->ModalResult(), tk::mrOk);
}

TEST_F(SelectorFechaTest, DoubleClickAcceptsADayAndIgnoresEmptyCells) {
  auto* grid = picker_->Cal2000;
  // January 2004 starts on a Thursday: row 1's first three cells are empty.
  tk::test::DoubleClickOn(grid, grid->CellRect(1, 1).center());
  EXPECT_EQ(picker_->ModalResult(), tk::mrNone);
  tk::test::DoubleClickOn(grid, grid->CellRect(3, 0).center());
  EXPECT_EQ(picker_->ModalResult(), tk::mrNone);
  EXPECT_EQ(picker_->GetCalendarDate(), Fecha(2004, 1, 5));
  // The 1st is in column 3, so row 2 starts with the 5th and row 3 with the 12th; column 4 is 12 +
  // 4 = 16. The double-click selects the day and accepts at once.
  tk::test::DoubleClickOn(grid, grid->CellRect(4, 3).center());  // Friday the 16th
  EXPECT_EQ(picker_->GetCalendarDate(), Fecha(2004, 1, 16));
  EXPECT_EQ(Lbl(), QStringLiteral("16 de Enero de 2004"));
  EXPECT_EQ(picker_->ModalResult(), tk::mrOk);
}

}  // namespace
}  // namespace marvolen
