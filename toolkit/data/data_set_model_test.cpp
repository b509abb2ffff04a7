// Model test of the dataset contract over the in-memory double: random
// sequences of moves, edits, inserts, deletes, filter changes, bookmarks and
// disabled controls, each step checked against a plain model of the rows and
// the position, and of the ordered notices (before and after events, and what
// a recording data link hears).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "toolkit/data/data_set.h"
#include "toolkit/data/data_source.h"
#include "toolkit/data/testing/memory_data_set.h"
#include "toolkit/data/testing/recording_link.h"

namespace tk {
namespace {

using test::TMemoryDataSet;
using test::TMemoryTable;
using test::TRecordingLink;

// A row of the model: its code (unique), its text and the table's id of
// the row (what a bookmark holds).
struct TModelRow {
  int32_t Code;
  std::string Text;
  // Zero until the row is stored: AddRow takes the id AppendValues returns, and a modelled post of
  // an insert takes the next lastId_.
  uint32_t Id = 0;
};

// How the model filters: a lower bound on the code (the Filter text
// "CODIGO >= n") and/or a divisor the code must not be a multiple of (the
// OnFilterRecord handler).
struct TModelFilter {
  // While this is false the two limits below are kept but not applied, so switching it back on
  // brings them into force again.
  bool Filtered = false;
  int32_t MinCode = 0;  // 0: no filter text
  int32_t Divisor = 0;  // 0: no handler
  // With MinCode 5 and Divisor 3, code 4 fails the bound, 6 fails the divisor and 7 passes. Both
  // conditions must hold when both are set.
  bool Passes(int32_t code) const {
    if (!Filtered) return true;
    if (MinCode != 0 && code < MinCode) return false;
    if (Divisor != 0 && code % Divisor == 0) return false;
    return true;
  }
};

// The position is an index among the rows that pass the filter, while edits and deletes work on
// physical indexes. Nothing is cached, so after a change to Rows or Filter the value of Current is
// stale until First or ResyncAt sets it again.
class TModel {
 public:
  std::vector<TModelRow> Rows;  // physical order
  TModelFilter Filter;
  TDataSetState State = dsBrowse;
  int32_t Current = -1;  // index in Visible(), -1 when none
  bool Bof = true;
  bool Eof = true;
  // While editing or inserting: the record being changed.
  TModelRow Pending{0, ""};
  // Decides what a move does to an open record: true makes browseMode post it, false makes it
  // cancel.
  bool PendingModified = false;
  // Stays valid for the whole edit, because no step run between the start of an edit and its end
  // adds or removes rows.
  int32_t PendingRow = -1;    // physical index of the edited row
  // startInsert stores a row's code for an insert before that row, -2 for an append and -3 for an
  // insert with no visible row. Cancel reads it to find where the cursor goes back to.
  int32_t InsertBefore = -1;  // code of the row an insert left (-1: append)

  std::vector<int32_t> Visible() const {
    std::vector<int32_t> out;
    for (const auto& row : Rows)
      if (Filter.Passes(row.Code)) out.push_back(row.Code);
    return out;
  }
  // Codes are unique because each new one comes from ++lastCode_, so the first match is the only
  // one.
  int32_t PhysicalIndex(int32_t code) const {
    for (size_t i = 0; i < Rows.size(); ++i)
      if (Rows[i].Code == code) return static_cast<int32_t>(i);
    return -1;
  }
  // Codes start at 1, so the 0 returned without a current row matches no row, and PhysicalIndex
  // turns it into -1.
  int32_t CurrentCode() const {
    const auto v = Visible();
    return Current >= 0 && Current < static_cast<int32_t>(v.size())
               ? v[static_cast<size_t>(Current)]
               : 0;
  }

  // The dataset re-reads its window around the cursor: on the row at
  // physical index `at` (onRow), or in the crack before it (the row is
  // gone). The row itself when visible, else the next visible one, else the
  // one before.
  void ResyncAt(int32_t at, bool onRow) {
    const auto visible = Visible();
    // A resync clears both end flags unless nothing is visible, even when the cursor lands on the
    // first or last row.
    Bof = Eof = visible.empty();
    Current = -1;
    if (visible.empty()) return;
    const auto size = static_cast<int32_t>(Rows.size());
    // Turns a physical index into an index in the visible list. It is called only for rows that
    // pass the filter, so the search always finds its code.
    auto indexOf = [&](int32_t physical) {
      const auto it =
          std::find(visible.begin(), visible.end(), Rows[static_cast<size_t>(physical)].Code);
      return static_cast<int32_t>(it - visible.begin());
    };
    // Walks the physical rows from a start in one direction to the first that passes the filter. A
    // start outside the rows gives -1 at once, which callers rely on at both ends.
    auto find = [&](int32_t from, int32_t step) -> int32_t {
      for (int32_t p = from; p >= 0 && p < size; p += step)
        if (Filter.Passes(Rows[static_cast<size_t>(p)].Code)) return indexOf(p);
      return -1;
    };
    if (onRow && at >= 0 && at < size && Filter.Passes(Rows[static_cast<size_t>(at)].Code)) {
      Current = indexOf(at);
      return;
    }
    // After a delete, the follower has moved into the gap, so the search starts at `at` itself.
    // Deleting index 1 of codes 1, 2, 3, 4 leaves 1, 3, 4 and finds 3. With onRow the row at `at`
    // has already been refused, so the search starts one further.
    Current = find(onRow ? at + 1 : at, 1);
    if (Current < 0) Current = find(at - 1, -1);
  }

  // Only Bof is set when rows exist, even if the single visible row is also the last one.
  void First() {
    const auto visible = Visible();
    Current = visible.empty() ? -1 : 0;
    Bof = true;
    Eof = visible.empty();
  }
  void Last() {
    const auto visible = Visible();
    Current = visible.empty() ? -1 : static_cast<int32_t>(visible.size()) - 1;
    Eof = true;
    Bof = visible.empty();
  }
  // Returns whether a move was attempted (the after-scroll event fires).
  bool MoveBy(int32_t distance) {
    // A distance of zero, or a move towards an end whose flag is already set, does nothing and
    // fires no after-scroll event.
    if (!((distance > 0 && !Eof) || (distance < 0 && !Bof))) return false;
    const auto n = static_cast<int32_t>(Visible().size());
    Bof = Eof = false;
    if (distance > 0) {
      // The move stops at the last row and sets Eof only if distance is left over. With 12 rows
      // and Current 10, a move of 5 goes one row to 11 and sets Eof; a move of 1 reaches 11 with
      // Eof still false.
      const int32_t moved = std::min(distance, n - 1 - Current);
      Current += moved;
      if (moved < distance) Eof = true;
    } else {
      const int32_t moved = std::min(-distance, Current);
      Current -= moved;
      if (moved < -distance) Bof = true;
    }
    return true;
  }
};

// Runs the same test for several window sizes, the parameter being the link's buffer count. Event
// handlers and link notices write to the one link_.Log, so a single comparison checks the order
// between the two kinds.
class ModelTest : public ::testing::TestWithParam<int32_t> {
 protected:
  void SetUp() override {
    table_ = std::make_shared<TMemoryTable>();
    table_->AddField("CODIGO", ftInteger, 0, true);
    table_->AddField("TEXTO", ftString, 20);
    data_ = new TMemoryDataSet(&owner_, table_);
    source_ = new TDataSource(&owner_);
    source_->SetDataSet(data_);
    link_.SetBufferCount(GetParam());
    link_.SetDataSource(source_);
    for (const char* event :
         {"BeforeScroll", "AfterScroll", "BeforeEdit", "AfterEdit", "BeforeInsert", "AfterInsert",
          "BeforePost", "AfterPost", "BeforeCancel", "AfterCancel", "BeforeDelete", "AfterDelete"})
      Hook(event);
    for (int32_t i = 0; i < 12; ++i) AddRow();
    // The twelve rows above have used the ids so far; the first posted insert is then modelled
    // with id 13.
    lastId_ = 12;
  }
  // Runs before the members are destroyed, so the link lets go of the source while both still
  // exist.
  void TearDown() override { link_.SetDataSource(nullptr); }

  void Hook(const std::string& name) {
    // The name is captured by value, because the handler runs long after the caller's string is
    // gone.
    TDataSetNotifyEvent handler = [this, name](TDataSet*) { link_.Log.push_back(name); };
    if (name == "BeforeScroll") data_->BeforeScroll = handler;
    if (name == "AfterScroll") data_->AfterScroll = handler;
    if (name == "BeforeEdit") data_->BeforeEdit = handler;
    if (name == "AfterEdit") data_->AfterEdit = handler;
    if (name == "BeforeInsert") data_->BeforeInsert = handler;
    if (name == "AfterInsert") data_->AfterInsert = handler;
    if (name == "BeforePost") data_->BeforePost = handler;
    if (name == "AfterPost") data_->AfterPost = handler;
    if (name == "BeforeCancel") data_->BeforeCancel = handler;
    if (name == "AfterCancel") data_->AfterCancel = handler;
    if (name == "BeforeDelete") data_->BeforeDelete = handler;
    if (name == "AfterDelete") data_->AfterDelete = handler;
  }

  // Adds the same row to the table and to the model, which keeps their physical order equal. The
  // id comes from the table rather than from a guess.
  void AddRow() {
    const int32_t code = ++lastCode_;
    const std::string text = "T" + std::to_string(code);
    model_.Rows.push_back({code, text, table_->AppendValues({code, text})});
  }

  // The codes of the window's rows, read as a grid reads them.
  std::vector<int32_t> Window() {
    std::vector<int32_t> codes;
    // Field reads follow the link's active record, so the loop moves it through the window. It has
    // to be put back afterwards, or the later field checks would read the window's last row.
    const int32_t active = link_.ActiveRecord();
    for (int32_t i = 0; i < link_.RecordCount(); ++i) {
      link_.SetActiveRecord(i);
      codes.push_back(data_->FieldByName("CODIGO")->AsInteger());
    }
    link_.SetActiveRecord(active);
    return codes;
  }

  // Controls that are disabled hear nothing; the dataset's events go on.
  void ExpectLink(std::vector<std::string>& expected, const std::string& notice) {
    if (disabled_ == 0) expected.push_back(notice);
  }

  // State is asserted first because the checks below depend on it. A failed ASSERT returns only
  // from this helper, so the test loop has to look for failures itself.
  void CheckAgainstModel(const std::string& step) {
    SCOPED_TRACE(step);
    ASSERT_EQ(data_->State(), model_.State);
    EXPECT_EQ(data_->Bof(), model_.Bof);
    EXPECT_EQ(data_->Eof(), model_.Eof);
    const auto visible = model_.Visible();
    EXPECT_EQ(data_->RecordCount(), static_cast<int32_t>(visible.size()));
    // A record being inserted has no number and no row in the model, so only its RecNo and pending
    // text are compared, and the window is left out.
    if (model_.State == dsInsert) {
      EXPECT_EQ(data_->RecNo(), -1);
      EXPECT_EQ(data_->FieldByName("TEXTO")->AsString(), model_.Pending.Text);
      return;
    }
    if (visible.empty()) {
      EXPECT_EQ(data_->WindowRecordCount(), 0);
      EXPECT_EQ(data_->RecNo(), 0);
      return;
    }
    EXPECT_EQ(data_->RecNo(), model_.Current + 1);
    const auto window = Window();
    const auto bufferCount = static_cast<size_t>(GetParam());
    // The window must be as full as the rows allow: with a buffer count of 3, twelve visible rows
    // give 3 and two give 2.
    ASSERT_EQ(window.size(), std::min(bufferCount, visible.size()));
    const int32_t active = data_->ActiveRecord();
    // The model does not predict where the window lies. It takes the active row from the dataset
    // and derives the top: Current 7 with active 2 means the window starts at visible index 5. A
    // negative top would wrap around in the size_t cast below.
    ASSERT_GE(model_.Current - active, 0);
    for (size_t i = 0; i < window.size(); ++i) {
      // The record being edited shows its pending values.
      const bool edited = model_.State == dsEdit && static_cast<int32_t>(i) == active;
      EXPECT_EQ(window[i], edited ? model_.Pending.Code
                                  : visible[static_cast<size_t>(model_.Current - active) + i])
          << i;
    }
    const int32_t code = model_.State == dsEdit ? model_.Pending.Code : model_.CurrentCode();
    EXPECT_EQ(data_->FieldByName("CODIGO")->AsInteger(), code);
    // The pending code may not be in Rows yet, so the lookup by code is made only outside an edit.
    const auto& text = model_.State == dsEdit
                           ? model_.Pending.Text
                           : model_.Rows[static_cast<size_t>(model_.PhysicalIndex(code))].Text;
    EXPECT_EQ(data_->FieldByName("TEXTO")->AsString(), text);
  }

  TComponent owner_{nullptr};
  std::shared_ptr<TMemoryTable> table_;
  TMemoryDataSet* data_ = nullptr;
  TDataSource* source_ = nullptr;
  TRecordingLink link_;
  TModel model_;
  // Codes are never reused, and those of cancelled inserts are used up too, which keeps codes
  // unique.
  int32_t lastCode_ = 0;
  uint32_t lastId_ = 0;  // the table's last row id
  // Nesting depth of DisableControls: the link hears notices again only when it is back at zero.
  int32_t disabled_ = 0;
  TDataSetState disabledState_ = dsInactive;
};

TEST_P(ModelTest, RandomSequencesFollowTheModel) {
  int32_t steps = 400;
  // Text that is not a number gives 0 from atoi, which max raises to one step.
  if (const char* env = std::getenv("MARVOLEN_MODEL_STEPS")) steps = std::max(1, std::atoi(env));
  // The seed depends only on the buffer count, so a failing sequence repeats on the next run. For
  // a buffer count of 1 it is 7932.
  std::mt19937 rng(static_cast<uint32_t>(GetParam()) * 7919u + 13u);
  auto pick = [&](int32_t n) { return static_cast<int32_t>(rng() % static_cast<uint32_t>(n)); };

  data_->Open();
  model_.First();
  // Drops the notices of opening itself, so the first step compares only its own.
  link_.Log.clear();
  CheckAgainstModel("open");
  std::optional<TBookmark> saved;
  // The row is remembered by id, since an edit may change its code while the bookmark still points
  // to it.
  uint32_t savedId = 0;

  // Adds the notices of a post to the expectation and applies it to the model only; the caller
  // must still make the matching call on the dataset.
  auto post = [&](std::vector<std::string>& expected) {
    ExpectLink(expected, "update");
    ExpectLink(expected, "check");
    expected.push_back("BeforePost");
    ExpectLink(expected, "browsing");
    ExpectLink(expected, "changed");
    expected.push_back("AfterPost");
    if (model_.State == dsEdit) {
      model_.Rows[static_cast<size_t>(model_.PendingRow)] = model_.Pending;
      model_.State = dsBrowse;
      // The row keeps its physical place. If its new code no longer passes the filter, the resync
      // goes on to a neighbour.
      model_.ResyncAt(model_.PendingRow, true);
    } else {
      model_.Pending.Id = ++lastId_;
      // A new row goes to the physical end wherever the insert began: with 12 rows, an insert
      // before code 3 still lands at index 12.
      model_.Rows.push_back(model_.Pending);
      model_.State = dsBrowse;
      model_.ResyncAt(static_cast<int32_t>(model_.Rows.size()) - 1, true);
    }
  };
  auto cancel = [&](std::vector<std::string>& expected) {
    // Must be read before State goes back to dsBrowse below. Only a cancelled insert leaves a
    // position, so only it brings the scroll events.
    const bool inserting = model_.State == dsInsert;
    ExpectLink(expected, "check");
    expected.push_back("BeforeCancel");
    if (inserting) expected.push_back("BeforeScroll");
    ExpectLink(expected, "browsing");
    ExpectLink(expected, "changed");
    expected.push_back("AfterCancel");
    if (inserting) expected.push_back("AfterScroll");
    model_.State = dsBrowse;
    if (!inserting) {
      // Edits live in Pending, so Rows needs no undo.
      model_.ResyncAt(model_.PendingRow, true);
    } else if (model_.InsertBefore > 0) {
      model_.ResyncAt(model_.PhysicalIndex(model_.InsertBefore), true);
    } else if (model_.InsertBefore == -2) {  // appended: the cursor was after the last row
      model_.ResyncAt(static_cast<int32_t>(model_.Rows.size()), false);
    } else {  // inserted into an empty window: before the first row
      model_.ResyncAt(0, false);
    }
  };
  // What CheckBrowseMode does first in every move.
  auto browseMode = [&](std::vector<std::string>& expected) {
    ExpectLink(expected, "check");
    if (model_.State == dsEdit || model_.State == dsInsert) {
      ExpectLink(expected, "update");
      // Posting adds its own update and check, so a move away from a changed record expects check,
      // update, update, check before BeforePost.
      if (model_.PendingModified)
        post(expected);
      else
        cancel(expected);
    }
  };
  auto startInsert = [&](std::vector<std::string>& expected, bool append) {
    browseMode(expected);
    expected.push_back("BeforeInsert");
    ExpectLink(expected, "editing");
    ExpectLink(expected, "changed");
    expected.push_back("AfterInsert");
    const bool empty = model_.Visible().empty();
    // Read before State changes, while the row the insert leaves is still the current one.
    model_.InsertBefore = append ? -2 : (empty ? -3 : model_.CurrentCode());
    // An append puts the cursor at the end and changes the flags; a plain insert leaves them as
    // they were.
    if (append) {
      model_.Bof = false;
      model_.Eof = true;
    }
    model_.State = dsInsert;
    model_.Pending = {++lastCode_, ""};
    // Callers write CODIGO straight after starting the insert, so the record counts as modified,
    // and the notice of that write is expected last.
    model_.PendingModified = true;
    ExpectLink(expected, "record CODIGO");
  };
  auto first = [&](std::vector<std::string>& expected) {
    ExpectLink(expected, "check");
    expected.push_back("BeforeScroll");
    ExpectLink(expected, "changed");
    expected.push_back("AfterScroll");
    model_.First();
  };

  for (int32_t step = 0; step < steps; ++step) {
    std::vector<std::string> expected;
    std::string name;
    const bool editing = model_.State == dsEdit || model_.State == dsInsert;
    // Browsing draws from 0 to 18 and an open record from 100 to 105, so filters, bookmarks and
    // refreshes never meet a pending record.
    const int32_t op = editing ? 100 + pick(6) : pick(19);
    std::vector<int32_t> windowBefore = Window();
    std::vector<int32_t> visibleBefore = model_.Visible();
    bool scrolled = false;
    switch (op) {
      case 0:
      case 1:
      case 2:
      case 105: {
        // Ops 2 and 105 draw from -25 to 25, which covers no move at all and moves well past
        // either end.
        const int32_t distance = op == 0 ? 1 : (op == 1 ? -1 : pick(51) - 25);
        name = "MoveBy " + std::to_string(distance);
        browseMode(expected);
        if (editing) {
          windowBefore = {};  // the window was read again by the post or cancel
        }
        expected.push_back("BeforeScroll");
        TModel after = model_;
        scrolled = after.MoveBy(distance);
        model_ = after;
        data_->MoveBy(distance);
        if (scrolled) {
          // The notice tells how far the window's rows moved.
          const auto window = Window();
          const auto visible = model_.Visible();
          auto indexOf = [&](int32_t code) {
            return static_cast<int32_t>(std::find(visible.begin(), visible.end(), code) -
                                        visible.begin());
          };
          // The old top row is looked up by code in the visible rows. If it stood at index 2 and
          // the new top is at 5, the notice must say 3.
          const int32_t before = windowBefore.empty() || editing ? -1 : indexOf(windowBefore[0]);
          const int32_t moved = before < 0 || window.empty() ? 0 : indexOf(window[0]) - before;
          if (before >= 0) {
            ExpectLink(expected, "scrolled " + std::to_string(moved));
          } else if (disabled_ == 0) {
            // The window the move started from was laid out by the post or
            // cancel just before it: take the distance the link reports.
            const size_t at = expected.size();
            // Here the distance is not checked, only that a scroll notice stands at this place in
            // the log; the text with the question mark makes the comparison fail otherwise.
            const bool isScroll = at < link_.Log.size() && link_.Log[at].rfind("scrolled ", 0) == 0;
            expected.push_back(isScroll ? link_.Log[at] : "scrolled ?");
          }
          expected.push_back("AfterScroll");
        }
        break;
      }
      case 3: {
        name = "First";
        first(expected);
        data_->First();
        break;
      }
      case 4: {
        name = "Last";
        ExpectLink(expected, "check");
        expected.push_back("BeforeScroll");
        ExpectLink(expected, "changed");
        expected.push_back("AfterScroll");
        model_.Last();
        data_->Last();
        break;
      }
      case 5: {
        name = "Edit";
        if (model_.Visible().empty()) {
          // Edit without a visible row turns into an insert, so the notices of an insert are
          // expected.
          startInsert(expected, false);
          data_->Edit();
          data_->FieldByName("CODIGO")->SetAsInteger(model_.Pending.Code);
          break;
        }
        ExpectLink(expected, "check");
        expected.push_back("BeforeEdit");
        ExpectLink(expected, "editing");
        ExpectLink(expected, "record -");
        expected.push_back("AfterEdit");
        model_.State = dsEdit;
        model_.PendingRow = model_.PhysicalIndex(model_.CurrentCode());
        // The copy carries the row's id along, so a bookmark still finds the row after the post.
        model_.Pending = model_.Rows[static_cast<size_t>(model_.PendingRow)];
        model_.PendingModified = false;
        data_->Edit();
        break;
      }
      case 6:
      case 7: {
        name = op == 6 ? "Insert" : "Append";
        startInsert(expected, op == 7);
        if (op == 6)
          data_->Insert();
        else
          data_->Append();
        // CODIGO is a required field, so without this write a later post would be refused.
        data_->FieldByName("CODIGO")->SetAsInteger(model_.Pending.Code);
        break;
      }
      case 8: {
        name = "Delete";
        // Nothing has touched the dataset yet, so the step can be dropped without a comparison.
        if (model_.Visible().empty()) continue;
        ExpectLink(expected, "check");
        expected.push_back("BeforeDelete");
        expected.push_back("BeforeScroll");
        ExpectLink(expected, "changed");
        expected.push_back("AfterDelete");
        expected.push_back("AfterScroll");
        // Found before the erase; afterwards it marks the gap in which the cursor stands.
        const int32_t at = model_.PhysicalIndex(model_.CurrentCode());
        model_.Rows.erase(model_.Rows.begin() + at);
        model_.ResyncAt(at, false);
        data_->Delete();
        break;
      }
      case 9: {
        name = "Filtered";
        ExpectLink(expected, "check");
        first(expected);
        model_.Filter.Filtered = !model_.Filter.Filtered;
        // The call above placed the model under the old filter, so the position is worked out
        // again for the rows now visible.
        model_.First();
        data_->SetFiltered(!data_->Filtered());
        break;
      }
      case 10: {
        // With lastCode_ at 12 the bound goes up to 13, which hides every row, so empty views come
        // up as well.
        const int32_t minCode = pick(3) == 0 ? 0 : pick(lastCode_ + 2);
        name = "Filter >= " + std::to_string(minCode);
        ExpectLink(expected, "check");
        model_.Filter.MinCode = minCode;
        // A filter text set while filtering is off moves nothing, and only the check notice is
        // expected.
        if (model_.Filter.Filtered) first(expected);
        data_->SetFilter(minCode == 0 ? std::string() : "CODIGO >= " + std::to_string(minCode));
        break;
      }
      case 11: {
        const int32_t divisor = pick(3) == 0 ? 0 : 2 + pick(3);
        name = "OnFilterRecord % " + std::to_string(divisor);
        ExpectLink(expected, "check");
        model_.Filter.Divisor = divisor;
        if (model_.Filter.Filtered) first(expected);
        if (divisor == 0)
          data_->SetOnFilterRecord(nullptr);
        else
          data_->SetOnFilterRecord([divisor](TDataSet* d, bool& accept) {
            accept = d->FieldByName("CODIGO")->AsInteger() % divisor != 0;
          });
        break;
      }
      case 12:
      case 13: {
        // Refresh puts the cursor on the active record and resynchronises
        // the window around it.
        name = "Refresh";
        ExpectLink(expected, "check");
        ExpectLink(expected, "changed");
        // With nothing visible the index is -1, and the resync returns early with both flags set.
        model_.ResyncAt(model_.PhysicalIndex(model_.CurrentCode()), true);
        data_->Refresh();
        break;
      }
      case 14: {
        name = "GetBookmark";
        if (model_.Visible().empty()) continue;
        saved = data_->GetBookmark();
        savedId = model_.Rows[static_cast<size_t>(model_.PhysicalIndex(model_.CurrentCode()))].Id;
        break;
      }
      case 15: {
        name = "GotoBookmark";
        if (!saved) continue;
        ExpectLink(expected, "check");
        expected.push_back("BeforeScroll");
        const auto visible = model_.Visible();
        // Stays -1 if the bookmarked row was deleted. That matches no code, so the jump is then
        // expected to throw, just as for a row the filter hides.
        int32_t savedCode = -1;
        for (const auto& row : model_.Rows)
          if (row.Id == savedId) savedCode = row.Code;
        const auto it = std::find(visible.begin(), visible.end(), savedCode);
        if (it == visible.end()) {
          EXPECT_THROW(data_->GotoBookmark(*saved), EDatabaseError);
          break;
        }
        ExpectLink(expected, "changed");
        expected.push_back("AfterScroll");
        model_.Current = static_cast<int32_t>(it - visible.begin());
        // A jump to a bookmark clears both flags, even on the first or last row.
        model_.Bof = model_.Eof = false;
        data_->GotoBookmark(*saved);
        break;
      }
      case 16: {
        name = "DisableControls";
        if (disabled_ == 0) disabledState_ = model_.State;
        ++disabled_;
        data_->DisableControls();
        break;
      }
      case 17:
      case 18: {
        name = "EnableControls";
        // Keeps enables from outnumbering disables. Enabling is drawn twice as often as disabling,
        // so the depth tends back to zero.
        if (disabled_ == 0) continue;
        --disabled_;
        if (disabled_ == 0) {
          if (IsEditState(disabledState_) != IsEditState(model_.State))
            expected.push_back(IsEditState(model_.State) ? "editing" : "browsing");
          // The link heard nothing while disabled, so the last enable gives it one notice to catch
          // up.
          expected.push_back("changed");
        }
        data_->EnableControls();
        break;
      }
      case 100:
      case 101: {
        name = "Set TEXTO";
        const std::string text = "x" + std::to_string(pick(1000));
        ExpectLink(expected, "record TEXTO");
        model_.Pending.Text = text;
        model_.PendingModified = true;
        data_->FieldByName("TEXTO")->SetAsString(text);
        break;
      }
      case 102: {
        name = "Set CODIGO";
        ExpectLink(expected, "record CODIGO");
        // A fresh code keeps the rows distinct after the post, and also when the record edited is
        // an existing row.
        model_.Pending.Code = ++lastCode_;
        model_.PendingModified = true;
        data_->FieldByName("CODIGO")->SetAsInteger(model_.Pending.Code);
        break;
      }
      case 103: {
        name = "Post";
        // An explicit post does not look at PendingModified, so an unchanged edit is posted too.
        post(expected);
        data_->Post();
        break;
      }
      case 104: {
        name = model_.State == dsInsert ? "Delete (cancels the insert)" : "Delete while editing";
        if (model_.State == dsInsert) {
          // Deleting a record that is still being inserted only cancels it, so no delete events
          // are expected.
          cancel(expected);
        } else {
          ExpectLink(expected, "check");
          expected.push_back("BeforeDelete");
          expected.push_back("BeforeScroll");
          ExpectLink(expected, "browsing");
          ExpectLink(expected, "changed");
          expected.push_back("AfterDelete");
          expected.push_back("AfterScroll");
          model_.Rows.erase(model_.Rows.begin() + model_.PendingRow);
          model_.State = dsBrowse;
          model_.ResyncAt(model_.PendingRow, false);
        }
        data_->Delete();
        break;
      }
      default:
        continue;
    }
    const std::string label = "step " + std::to_string(step) + ": " + name;
    EXPECT_EQ(link_.Log, expected) << label;
    link_.Log.clear();
    CheckAgainstModel(label);
    // Stops at the first step that differs, because every later one would start from a position
    // the model no longer shares.
    if (HasFatalFailure() || HasFailure()) return;
  }
}

// One row, a window smaller than the twelve starting rows, and one larger than them.
INSTANTIATE_TEST_SUITE_P(BufferCounts, ModelTest, ::testing::Values(1, 3, 20));

}  // namespace
}  // namespace tk
