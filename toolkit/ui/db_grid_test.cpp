// The data grid: a model test of random keys, wheel turns, clicks and scroll
// bar drags against the rows a table really holds, and a real window paged
// through 50,000 rows.
#include "toolkit/ui/db_grid.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>

#include <algorithm>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "toolkit/ui/data_scroll_bar.h"
#include "toolkit/ui/form.h"
#include "toolkit/ui/testing/db_test_kit.h"
#include "toolkit/ui/testing/ui_test_kit.h"

namespace tk {
namespace {

using test::TBoundData;

// Expected repeats this condition in code on the third value of a row, so the two must change
// together.
constexpr const char* kFilter = "CODTEMA <> 1";

// A form with a grid of `rows` rows over the data.
struct GridWindow {
  GridWindow(TDataSource* source, int32_t rows) {
    form.reset(CreateForm<TForm>(nullptr));
    form->SetCaption(QStringLiteral("Temas"));
    grid = new TDBGrid(form.get());
    grid->SetName(QStringLiteral("GridTemas"));
    // Selects whole rows, which the model test relies on when it asks for selectedRows().
    grid->SetOptions(grid->Options().Include(dgRowSelect));
    grid->SetDataSource(source);
    const int32_t rowHeight = grid->View()->verticalHeader()->defaultSectionSize();
    // The spare 200 pixels leave room for the titles and frame as the grid grows in the loop
    // below.
    form->SetClientSize(416, rows * rowHeight + 200);
    test::ShowAndActivate(form.get());
    // As high as the rows need.
    for (int32_t height = rows * rowHeight; grid->VisibleRowCount() < rows; ++height) {
      // The titles and the frame take part of the height, so the loop adds a pixel at a time and
      // stops at the first height with room for the rows.
      grid->SetBounds(8, 8, 400, height);
      test::ProcessEvents();
    }
    // The focus goes on to the view through the grid's focus proxy, so key presses arrive there.
    grid->SetFocus();
    test::ProcessEvents();
  }
  int32_t ShownRows() const { return grid->View()->model()->rowCount(); }
  // CODIGO of each row shown (the first column).
  std::vector<int32_t> Shown() const {
    std::vector<int32_t> codes;
    QAbstractItemModel* model = grid->View()->model();
    // Reads through the model, so the codes come by the same path as the painted cells.
    for (int32_t row = 0; row < model->rowCount(); ++row)
      codes.push_back(model->data(model->index(row, 0)).toInt());
    return codes;
  }
  QRect RowRect(int32_t row) const {
    return grid->View()->visualRect(grid->View()->model()->index(row, 1));
  }
  // The form is the parent of the grid and destroys it. The tests declare the window after the
  // data, so the grid goes first.
  std::unique_ptr<TForm> form;
  TDBGrid* grid = nullptr;
};

// The CODIGO values the dataset must show, in order.
std::vector<int32_t> Expected(const test::TMemoryTable& table, bool filtered) {
  // Worked out from the table's own rows and not through a dataset, so an error in moving or
  // filtering cannot show on both sides of the comparison.
  std::vector<int32_t> codes;
  for (test::TRowId id : table.PhysicalOrder()) {
    const std::vector<Variant> values = table.RowValues(id);
    if (filtered && values[2].AsInteger() == 1) continue;
    codes.push_back(values[0].AsInteger());
  }
  return codes;
}

// The test casts random() % 6 to this type, so the divisor must follow the number of steps.
enum class Step { Key, Wheel, Click, Drag, Filter, Change };

TEST(DataGrid, RowsShownAreTheRecordsAroundTheCurrentOneAfterEveryMove) {
  const std::vector<Qt::Key> keys = {Qt::Key_Down,   Qt::Key_Up,   Qt::Key_PageDown,
                                     Qt::Key_PageUp, Qt::Key_Home, Qt::Key_End};
  // Covers no rows, a single one, fewer than the window's 10, a few windows' worth, and a table
  // far larger than the window.
  for (const int32_t size : {0, 1, 7, 30, 50000}) {
    SCOPED_TRACE("rows " + std::to_string(size));
    auto table = test::MakeTopicTable(size);
    TBoundData bound(table);
    TBoundData other(table);
    // Gives the condition here; the Filter step later switches it on and off.
    bound.data->SetFilter(kFilter);
    bound.data->Open();
    other.data->Open();
    GridWindow window(bound.source, 10);
    ASSERT_EQ(window.grid->VisibleRowCount(), 10);
    // Seeded from the size, so a failing run repeats with the same steps.
    std::mt19937 random(size + 7);
    // New rows take codes above the initial ones. Codes must stay unique, since the test uses them
    // to tell which rows are new in the window.
    int32_t nextCode = size + 1;
    for (int32_t stepNo = 0; stepNo < 160; ++stepNo) {
      const std::vector<int32_t> before = window.Shown();
      const Step step = static_cast<Step>(random() % 6);
      bool jump = false;  // the whole window may be read again
      // Reset after the rows before the step were taken, so the count covers this step alone.
      bound.data->ResetReads();
      switch (step) {
        case Step::Key: {
          const Qt::Key key = keys[random() % keys.size()];
          jump = key == Qt::Key_Home || key == Qt::Key_End;
          test::PressKey(key);
          break;
        }
        case Step::Wheel: {
          // Gives -3 to 3, with 0 as a turn that must move nothing. The cast comes before the
          // subtraction, which would wrap round in unsigned arithmetic.
          const int32_t notches = static_cast<int32_t>(random() % 7) - 3;
          const QPointF at(50, 30);
          QWheelEvent wheel(at, window.grid->View()->viewport()->mapToGlobal(at), QPoint(),
                            QPoint(0, notches * 120), Qt::NoButton, Qt::NoModifier,
                            Qt::NoScrollPhase, false);
          QApplication::sendEvent(window.grid->View()->viewport(), &wheel);
          break;
        }
        case Step::Click:
          // An empty window has no row to click, and a remainder by 0 must not be taken.
          if (window.ShownRows() > 0) {
            const int32_t row = static_cast<int32_t>(random() % window.ShownRows());
            QTest::mouseClick(window.grid->View()->viewport(), Qt::LeftButton, {},
                              window.RowRect(row).center());
          }
          break;
        case Step::Drag: {
          QScrollBar* bar = window.grid->ScrollBar();
          jump = true;
          // The + 1 lets the maximum be drawn too and keeps the divisor at 1 when the bar has a
          // single position.
          bar->setSliderPosition(
              bar->minimum() +
              static_cast<int32_t>(random() % (bar->maximum() - bar->minimum() + 1)));
          break;
        }
        case Step::Filter:
          jump = true;
          bound.data->SetFiltered(!bound.data->Filtered());
          break;
        case Step::Change:
          jump = true;
          // Another dataset on the table adds or deletes a row.
          if (random() % 2 == 0 || other.data->IsEmpty()) {
            // The other dataset writes to the same table, so the grid's dataset has to cope with
            // rows it did not change itself.
            other.data->Append();
            other.data->FieldByName("CODIGO")->SetAsInteger(nextCode);
            other.data->FieldByName("TEMA")->SetAsString("Tema nuevo");
            // Codes leaving a remainder of 1 are hidden by the filter: 31 gives 1 and is left out,
            // 32 gives 2 and is shown.
            other.data->FieldByName("CODTEMA")->SetAsInteger(nextCode % 3);
            other.data->Post();
            ++nextCode;
          } else {
            other.data->First();
            other.data->MoveBy(static_cast<int32_t>(random() % 40));
            other.data->Delete();
          }
          // The bound dataset must read the changed table before its window is compared with it.
          bound.data->Refresh();
          break;
      }
      test::ProcessEvents();
      SCOPED_TRACE("step " + std::to_string(stepNo) + " kind " + std::to_string(int(step)));

      const std::vector<int32_t> expected = Expected(*table, bound.data->Filtered());
      const std::vector<int32_t> shown = window.Shown();
      // Without records there is no current one, so the checks of highlight, scroll bar and reads
      // are skipped.
      if (expected.empty()) {
        ASSERT_TRUE(shown.empty());
        continue;
      }
      ASSERT_EQ(shown.size(), std::min<size_t>(10, expected.size()));
      // The rows shown are consecutive records of the table, in order.
      const auto first = std::find(expected.begin(), expected.end(), shown.front());
      ASSERT_NE(first, expected.end());
      // Must come before std::equal, which would otherwise read past the end. With 30 records and
      // 10 shown, the first may stand at 20 at the latest.
      ASSERT_LE(static_cast<size_t>(first - expected.begin()) + shown.size(), expected.size());
      ASSERT_TRUE(std::equal(shown.begin(), shown.end(), first));
      // The highlighted row is the current record.
      const int32_t current = bound.data->FieldByName("CODIGO")->AsInteger();
      const QModelIndexList selected = window.grid->View()->selectionModel()->selectedRows();
      ASSERT_EQ(selected.size(), 1);
      // Compares codes and not positions, so it fails if the highlight is right but the row shows
      // another record.
      ASSERT_EQ(shown[static_cast<size_t>(selected.front().row())], current);
      ASSERT_EQ(window.grid->View()->currentIndex().row(), window.grid->Row());
      // The scroll bar: the record number, or three positions.
      QScrollBar* bar = window.grid->ScrollBar();
      if (bound.data->IsSequenced()) {
        // RecNo counts from 1 and the bar from 0: with 30 records the maximum is 29, and record 1
        // stands at 0.
        ASSERT_EQ(bar->maximum(), static_cast<int32_t>(expected.size()) - 1);
        ASSERT_EQ(bar->value(), bound.data->RecNo() - 1);
      } else {
        ASSERT_EQ(bar->maximum(), 2);
        // Bof is asked first, so a dataset at both ends at once counts as standing at the start.
        ASSERT_EQ(bar->value(), bound.data->Bof() ? 0 : bound.data->Eof() ? 2 : 1);
      }
      // Reads: one per row that came into view; a jump (First, Last, a
      // record number, a filter, Refresh) reads the window again, plus the
      // read that finds the record to stand on.
      const std::set<int32_t> old(before.begin(), before.end());
      const int64_t newRows =
          std::count_if(shown.begin(), shown.end(), [&](int32_t code) { return !old.count(code); });
      // If the window goes from codes 1 to 10 to codes 6 to 15, five are new and five reads are
      // allowed. After a jump the limit for 10 rows is 11, whatever was shown before.
      ASSERT_LE(bound.data->Reads(), jump ? static_cast<int64_t>(shown.size()) + 1 : newRows);
    }
  }
}

TEST(DataGrid, ColumnsTakeTitlesAlignmentAndDisplayTextOfTheirFields) {
  TBoundData bound(test::MakeTopicTable(3));
  bound.data->Open();
  // Wraps the text in marks, so a cell that showed the plain value would be told apart from one
  // using the display text.
  bound.data->FieldByName("TEMA")->OnGetText = [](TField* field, std::string& text, bool) {
    text = "«" + field->AsString() + "»";
  };
  GridWindow window(bound.source, 5);
  // The dataset is already open and shown by its fields, so this also tests the change to
  // persistent columns.
  TColumn* column = window.grid->AddColumn();
  column->SetFieldName("TEMA");
  column->SetTitleCaption(QStringLiteral("Tema"));
  column->SetTitleAlignment(taCenter);
  TColumn* code = window.grid->AddColumn();
  code->SetFieldName("CODIGO");
  test::ProcessEvents();
  QAbstractItemModel* model = window.grid->View()->model();
  ASSERT_EQ(model->columnCount(), 2);
  EXPECT_EQ(model->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Tema"));
  // No caption was set for this column, so the title falls back to the field's label.
  EXPECT_EQ(model->headerData(1, Qt::Horizontal).toString(), QStringLiteral("CODIGO"));
  EXPECT_EQ(model->headerData(0, Qt::Horizontal, Qt::TextAlignmentRole).value<Qt::Alignment>(),
            Qt::AlignHCenter | Qt::AlignVCenter);
  // Row 1 is not the current record, so this also checks that the cell is read from its own
  // buffer.
  EXPECT_EQ(model->data(model->index(1, 0)).toString(), QStringLiteral("«Tema 2»"));
  // Numbers sit on the right, as their field says.
  EXPECT_EQ(model->data(model->index(0, 1), Qt::TextAlignmentRole).value<Qt::Alignment>(),
            Qt::AlignRight | Qt::AlignVCenter);
  // Closing the dataset empties the grid; opening fills it again.
  bound.data->Close();
  // Read without processing events in between: the link's notice must have updated the model by
  // the time Close returns.
  EXPECT_EQ(model->rowCount(), 0);
  bound.data->Open();
  EXPECT_EQ(model->rowCount(), 3);
}

TEST(DataGridWindow, PagesThroughFiftyThousandRowsToTheEndAndBack) {
  TBoundData bound(test::MakeTopicTable(50000));
  bound.data->Open();
  GridWindow window(bound.source, 30);
  window.grid->SetColor(BGR(0xDAD3DC));
  ASSERT_EQ(window.grid->VisibleRowCount(), 30);
  int32_t pages = 0;
  // Some 1,667 pages of 30 cover 50,000 rows. The limit of 3000 ends the loop if the end is never
  // reached, and the checks below then fail.
  while (!bound.data->Eof() && pages < 3000) {
    test::PressKey(Qt::Key_PageDown);
    ++pages;
  }
  test::ProcessEvents();
  EXPECT_EQ(bound.data->FieldByName("CODIGO")->AsInteger(), 50000);
  EXPECT_EQ(window.Shown().back(), 50000);
  EXPECT_EQ(window.grid->ScrollBar()->value(), 49999);
  test::Screenshot(QStringLiteral("db_grid_end"));
  // The counter runs on from the first loop, so the way back has at least 3000 presses.
  while (!bound.data->Bof() && pages < 6000) {
    test::PressKey(Qt::Key_PageUp);
    ++pages;
  }
  test::ProcessEvents();
  EXPECT_EQ(bound.data->FieldByName("CODIGO")->AsInteger(), 1);
  EXPECT_EQ(window.Shown().front(), 1);
  EXPECT_EQ(window.grid->ScrollBar()->value(), 0);
  test::Screenshot(QStringLiteral("db_grid_start"));
}

TEST(DataGridWindow, DoubleClickFiresAfterTheClickMovedTheDataset) {
  TBoundData bound(test::MakeTopicTable(20));
  bound.data->Open();
  GridWindow window(bound.source, 8);
  int32_t codeAtDoubleClick = 0;
  window.grid->OnDblClick = [&](TObject*) {
    // The code is taken inside the handler, so it shows where the dataset stood at that moment and
    // not after all events.
    codeAtDoubleClick = bound.data->FieldByName("CODIGO")->AsInteger();
  };
  QTest::mouseDClick(window.grid->View()->viewport(), Qt::LeftButton, {},
                     window.RowRect(4).center());
  // Row 4 is the fifth, with code 5. A value of 0 would mean the handler never ran, and 1 that it
  // ran before the move.
  EXPECT_EQ(codeAtDoubleClick, 5);
}

// The grid's own vertical scroll bar ends above the table's horizontal one
// when the columns are wider than the grid, leaving the corner to a square of
// its own; without a horizontal bar it reaches the bottom.
TEST(DataGridWindow, TheVerticalScrollBarLeavesTheCornerToTheHorizontalOne) {
  TBoundData bound(test::MakeTopicTable(40));
  bound.data->Open();
  for (const bool wide : {false, true}) {
    SCOPED_TRACE(wide);
    std::unique_ptr<TForm> form(CreateForm<TForm>(nullptr));
    form->SetClientSize(420, 220);
    auto* grid = new TDBGrid(form.get());
    grid->SetName(QStringLiteral("GridTemas"));
    grid->SetBounds(10, 10, 400, 200);
    grid->AddColumn()->SetFieldName("CODIGO");
    if (wide) {
      TColumn* topic = grid->AddColumn();
      topic->SetFieldName("TEMA");
      // Wider than the whole grid of 400 pixels, which forces the horizontal bar to appear.
      topic->SetWidth(600);
    }
    grid->AddColumn()->SetFieldName("CODTEMA");
    grid->SetDataSource(bound.source);
    test::ShowAndActivate(form.get());
    test::ProcessEvents(50);
    QScrollBar* across = grid->View()->horizontalScrollBar();
    const QRect down = grid->ScrollBar()->geometry();
    const QRect inside = grid->contentsRect();
    EXPECT_EQ(down.right(), inside.right());
    EXPECT_EQ(down.top(), inside.top());
    // Confirms the setup first: the geometry below means something only if the horizontal bar is
    // there in the wide case and absent in the other.
    ASSERT_EQ(across->isVisibleTo(grid), wide);
    if (wide) {
      const QRect acrossRect(across->mapTo(grid, QPoint(0, 0)), across->size());
      // bottom() and right() are the last pixels inside a rectangle, so bars that touch without
      // overlapping differ by 1.
      EXPECT_EQ(down.bottom(), acrossRect.top() - 1);
      EXPECT_EQ(acrossRect.right(), down.left() - 1);
      // The corner below the vertical bar is covered, in the bars' colour.
      QWidget* corner = grid->findChild<QWidget*>(QStringLiteral("Corner"));
      ASSERT_NE(corner, nullptr);
      EXPECT_TRUE(corner->isVisible());
      // The height runs from the top of the horizontal bar to the last line of the contents, both
      // included, hence the + 1.
      EXPECT_EQ(corner->geometry(), QRect(down.left(), acrossRect.top(), down.width(),
                                          inside.bottom() + 1 - acrossRect.top()));
      test::Screenshot(QStringLiteral("grid_scroll_bars_corner"));
    } else {
      EXPECT_EQ(down.bottom(), inside.bottom());
    }
  }
}

}  // namespace
}  // namespace tk
