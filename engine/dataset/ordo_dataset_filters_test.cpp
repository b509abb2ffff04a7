/*
 * These tests drive the filters of a table component over the twelve sample questions and compare
 * the rows it shows with rows picked directly from the sample data. A filter can come from a text
 * handed to the engine, from a record callback, or from both at once, and the cursor's own filter
 * list is inspected to see which filters exist and which are active. Most checks rely on order:
 * the table is moved off its first record before a change, so that a kept or a reset position can
 * be told apart.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/dataset/engine_services.h"
#include "engine/dataset/ordo_table.h"
#include "engine/dataset/testing/components_fixture.h"
#include "engine/dataset/testing/error_text.h"
#include "engine/dataset/testing/question_bank.h"
#include "platform/code_page.h"
#include "platform/testing/os_faults.h"
#include "toolkit/data/exception_handler.h"

namespace ordo::test {
namespace {

// The sample questions passing a condition, in CODIGO order.
template <class Pred>
std::vector<int32_t> CodesWhere(Pred pred) {
  std::vector<int32_t> codes;
  for (const TQuestion& q : SampleQuestions())
    if (pred(q)) codes.push_back(q.Codigo);
  return codes;
}

// Counts active and inactive filters alike; ActiveFilterCount tells whether they are switched on.
size_t FilterCount(TOrdoTable& table) {
  return table.Handle()->GetFilters().size();
}

size_t ActiveFilterCount(TOrdoTable& table) {
  const auto& filters = table.Handle()->GetFilters();
  return static_cast<size_t>(
      std::count_if(filters.begin(), filters.end(), [](const auto& f) { return f->GetActive(); }));
}

class DataSetFilterTest : public ::testing::Test, protected TQuestionBankFixture {
 protected:
  // The table is opened before it has any filter, so later filter calls act on a live cursor.
  // Tests about filters set while closed call NewTable themselves.
  TOrdoTable* OpenQuestions() {
    auto* table = NewTable("Preguntas");
    table->Open();
    return table;
  }
};

TEST_F(DataSetFilterTest, FilterTextsAreAnsweredByTheEngine) {
  const TQuestion& dated = SampleQuestions()[6];
  const std::string date = DateToFixedText(dated.Fecha - 693594.0);
  // The pairs with equal text isolate the options: 'ESPAÑOL' finds nothing until foCaseInsensitive
  // is set, and the star in 'Suma*' finds question 4 until foNoPartialCompare is set.
  const struct {
    std::string text;
    tk::TFilterOptions options;
    std::vector<int32_t> codes;
  } cases[] = {
      {"CodTema = 3", {}, CodesWhere([](const TQuestion& q) { return q.CodTema == 3; })},
      {"CodTema = 3 and CodNivel = 2", {}, {7}},
      {"Tema = 'Español'", {}, CodesWhere([](const TQuestion& q) { return q.CodTema == 1; })},
      {"Tema = 'ESPAÑOL'", {}, {}},
      {"Tema = 'ESPAÑOL'", tk::TFilterOptions{tk::foCaseInsensitive},
       CodesWhere([](const TQuestion& q) { return q.CodTema == 1; })},
      {"Pregunta = 'Suma*'", {}, {4}},
      {"Pregunta = 'Suma*'", tk::TFilterOptions{tk::foNoPartialCompare}, {}},
      {"Fecha = '" + date + "'", {}, {dated.Codigo}},
  };
  auto* table = OpenQuestions();
  table->SetFiltered(true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Until the next line runs, the previous text stands under the new options, so nothing is
    // checked between the two calls.
    table->SetFilterOptions(c.options);
    table->SetFilter(c.text);
    EXPECT_EQ(table->RecordCount(), static_cast<int32_t>(c.codes.size()));
    EXPECT_FALSE(table->IsSequenced());
    std::vector<int32_t> codes;
    int32_t recNo = 0;
    for (table->First(); !table->Eof(); table->Next()) {
      codes.push_back(table->FieldByName("CODIGO")->AsInteger());
      // RecNo counts only the rows that pass. For CodTema = 3 the codes are 6, 7 and 10, numbered
      // 1, 2 and 3, although the table says it is not sequenced.
      EXPECT_EQ(table->RecNo(), ++recNo);
    }
    EXPECT_EQ(codes, c.codes);
    // Each new text must replace the filter of the case before it, not add to it.
    EXPECT_EQ(FilterCount(*table), 1u);
  }
  table->SetFilter("");
  EXPECT_EQ(FilterCount(*table), 0u);
  EXPECT_EQ(table->RecordCount(), 12);
}

TEST_F(DataSetFilterTest, ARefusedTextKeepsTheOldFilter) {
  auto* table = OpenQuestions();
  table->SetFilter("CodTema = 2");
  table->SetFiltered(true);
  // The filter shows codes 4, 5, 9 and 12, so this step lands on 5. A refused text that sent the
  // table back to its first record would show 4 and be noticed.
  table->Next();
  const int32_t current = table->FieldByName("CODIGO")->AsInteger();
  // The first two texts are refused by the engine, for an incomplete expression and an unknown
  // field. The third fails earlier, because Ω has no place in the table's code page.
  const struct {
    const char* text;
    std::string error;
  } cases[] = {
      {"CodTema = ", "engine " + std::to_string(ORDO_INVALIDFILTER)},
      {"NoHay = 1", "engine " + std::to_string(ORDO_INVALIDFILTER)},
      {"Tema = 'Ω'", "code page"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string error;
    try {
      table->SetFilter(c.text);
      error = "";
    } catch (const platform::ECodePageError&) {
      error = "code page";
    } catch (const EOrdoEngineError& e) {
      error = "engine " + std::to_string(e.ErrorCode);
    }
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(table->Filter(), "CodTema = 2");
    EXPECT_TRUE(table->Filtered());
    EXPECT_EQ(table->RecordCount(), 4);
    EXPECT_EQ(FilterCount(*table), 1u);
    EXPECT_EQ(table->FieldByName("CODIGO")->AsInteger(), current);
  }
}

TEST_F(DataSetFilterTest, FilteredTogglesAndGoesToTheFirstRecord) {
  auto* table = NewTable("Preguntas");
  table->SetFilter("CodNivel = 3");
  table->Open();  // not filtered yet: the filter exists, inactive
  EXPECT_EQ(FilterCount(*table), 1u);
  EXPECT_EQ(table->RecordCount(), 12);
  // Leaving the first record here, and again with Last below, is what gives the RecNo checks
  // meaning.
  table->MoveBy(6);
  table->SetFiltered(true);
  EXPECT_EQ(table->RecNo(), 1);
  EXPECT_EQ(Codes(*table), CodesWhere([](const TQuestion& q) { return q.CodNivel == 3; }));
  table->Last();
  table->SetFiltered(false);
  EXPECT_EQ(table->RecNo(), 1);
  EXPECT_EQ(table->RecordCount(), 12);
  // Switching Filtered off only deactivates the filter.
  EXPECT_EQ(ActiveFilterCount(*table), 0u);
  // Closed: the filter text and Filtered apply when the table opens; a
  // text the engine refuses makes the open fail and leaves nothing held.
  table->Close();
  table->SetFiltered(true);
  table->Open();
  EXPECT_EQ(table->RecordCount(), 3);
  table->Close();
  // On a closed table a bad text is accepted without complaint; the engine first sees it when the
  // table opens.
  table->SetFilter("CodNivel = ");
  EXPECT_EQ(ErrorText([&] { table->Open(); }), "engine " + std::to_string(ORDO_INVALIDFILTER));
  EXPECT_FALSE(table->Active());
  EXPECT_EQ(table->DBFlags(), 0);
  EXPECT_EQ(Database().GetReferenceCount(), 0);
}

TEST_F(DataSetFilterTest, OnFilterRecordAcceptsRejectsAndSurvivesAnException) {
  std::vector<std::string> handled;
  // The new handler holds a reference to the local list, so the previous one has to be put back
  // before this function returns.
  const tk::TExceptionHandler previous =
      tk::SetExceptionHandler([&](std::exception_ptr error, tk::TObject*) {
        handled.push_back(tk::DescribeException(error));
      });
  auto* table = OpenQuestions();
  table->SetFiltered(true);
  int32_t calls = 0;
  table->SetOnFilterRecord([&](tk::TDataSet* data, bool& accept) {
    ++calls;
    // During the callback the fields read the row being judged, not the table's current record,
    // and the dsFilter state marks that.
    EXPECT_EQ(data->State(), tk::dsFilter);
    const int32_t code = data->FieldByName("CODIGO")->AsInteger();
    accept = data->FieldByName("CODNIVEL")->AsInteger() == 1;
    // Code 6 refuses and then fails; code 11 fails before deciding.
    if (code == 6) {
      accept = false;
      throw std::runtime_error("fallo 6");
    }
    if (code == 11) throw std::runtime_error("fallo 11");
  });
  // Assigning the callback to an open, filtered table already reads rows, before any walk starts.
  EXPECT_GT(calls, 0);
  // Codes 1, 4, 6, 11 and 12 have level 1. Code 6 is missing because accept was false when it
  // threw; code 11 stays because accept was already true.
  EXPECT_EQ(Codes(*table), (std::vector<int32_t>{1, 4, 11, 12}));
  const auto handledText = [&](const std::string& text) {
    return std::any_of(handled.begin(), handled.end(),
                       [&](const std::string& h) { return h.find(text) != std::string::npos; });
  };
  EXPECT_TRUE(handledText("fallo 6"));
  EXPECT_TRUE(handledText("fallo 11"));
  // With a filter text both must pass.
  table->SetFilter("CodTema = 2");
  // The callback leaves 1, 4, 11 and 12 and the text leaves 4, 5, 9 and 12; only 4 and 12 are in
  // both. Each source has its own filter object, hence the count of 2.
  EXPECT_EQ(Codes(*table), (std::vector<int32_t>{4, 12}));
  EXPECT_EQ(FilterCount(*table), 2u);
  table->SetOnFilterRecord(nullptr);
  EXPECT_EQ(FilterCount(*table), 1u);
  EXPECT_EQ(Codes(*table), (std::vector<int32_t>{4, 5, 9, 12}));
  tk::SetExceptionHandler(previous);
}

TEST_F(DataSetFilterTest, FindOnAnUnfilteredTableHonoursTheFilter) {
  auto* table = OpenQuestions();
  table->SetFilter("CodTema = 2");
  // Filtered stays false throughout. A step past either end returns false and stays put: next from
  // 12 remains on 12, prior from 4 remains on 4.
  const struct {
    const char* step;
    bool found;
    int32_t code;
  } steps[] = {{"first", true, 4}, {"next", true, 5},   {"next", true, 9},
               {"next", true, 12}, {"next", false, 12}, {"last", true, 12},
               {"prior", true, 9}, {"first", true, 4},  {"prior", false, 4}};
  int32_t scrolls = 0;
  table->AfterScroll = [&](tk::TDataSet*) { ++scrolls; };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.step);
    const int32_t before = scrolls;
    const std::string step = s.step;
    const bool found = step == "first"  ? table->FindFirst()
                       : step == "last" ? table->FindLast()
                       : step == "next" ? table->FindNext()
                                        : table->FindPrior();
    EXPECT_EQ(found, s.found);
    EXPECT_EQ(table->Found(), s.found);
    EXPECT_EQ(table->FieldByName("CODIGO")->AsInteger(), s.code);
    // A search that finds nothing must not fire AfterScroll.
    EXPECT_EQ(scrolls, before + (s.found ? 1 : 0));
    EXPECT_EQ(ActiveFilterCount(*table), 0u);
    EXPECT_EQ(table->RecordCount(), 12);
  }
  // Browsing after a search still sees every record.
  table->MoveBy(3);
  EXPECT_EQ(table->FieldByName("CODIGO")->AsInteger(), 7);
}

// A filter change reads under one read lock; a failure at any of its lock
// calls leaves no lock behind once the next change succeeds, and that change
// shows its rows.
TEST_F(DataSetFilterTest, AFilterChangeThatFailsLeavesNoLock) {
  using platform::test::TOsCall;
  DefaultSession().SetStrictChangeDetection(true);
  auto* table = OpenQuestions();
  table->SetFilter("CodTema = 1");
  table->SetFiltered(true);
  int32_t failed = 0;
  // Each round lets skip lock calls through and fails the next one once, so the failure moves one
  // call deeper every time. Late rounds may run out of lock calls and succeed.
  for (int32_t skip = 0; skip < 10; ++skip) {
    SCOPED_TRACE(skip);
    {
      // The fault ends with this block, so the change that follows runs with working locks.
      platform::test::TScopedOsFaults faults;
      faults.Add({TOsCall::FcntlLock, EIO, skip, 1});
      try {
        table->SetFilter(skip % 2 == 0 ? "CodTema = 2" : "CodTema = 3");
      } catch (const EOrdoEngineError&) {
        ++failed;
      }
    }
    // The level cycles through 1, 2 and 3, for example 2 when skip is 4, so the text always
    // differs from the one before it.
    table->SetFilter("CodNivel = " + std::to_string(skip % 3 + 1));
    EXPECT_EQ(Codes(*table),
              CodesWhere([&](const TQuestion& q) { return q.CodNivel == skip % 3 + 1; }));
    EXPECT_EQ(ActiveFilterCount(*table), 1u);
    EXPECT_FALSE(table->Handle()->GetTable()->GetHoldReadLocked());
    EXPECT_FALSE(table->Handle()->GetTable()->GetReadLocked());
  }
  // Without this the test would pass even if no fault had ever reached a lock call.
  EXPECT_GT(failed, 0);
}

}  // namespace
}  // namespace ordo::test
