#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "engine/dataset/ordo_table.h"
#include "engine/dataset/testing/components_fixture.h"
#include "engine/dataset/testing/error_text.h"
#include "engine/dataset/testing/question_bank.h"
#include "toolkit/data/data_link.h"
#include "toolkit/data/data_source.h"

namespace ordo::test {
namespace {

// The sample questions of a topic, in CODIGO order.
std::vector<int32_t> CodesOfTopic(int32_t topic) {
  std::vector<int32_t> codes;
  for (const TQuestion& q : SampleQuestions())
    if (q.CodTema == topic) codes.push_back(q.Codigo);
  return codes;
}

// TblTemas -> DSTemas -> TblPreguntas on "Orden_Tema" (led by CODTEMA),
// MasterFields "CODIGO", as the program's data module links them.
class MasterDetailTest : public ::testing::Test, protected TQuestionBankFixture {
 protected:
  void SetUp() override {
    topics_ = NewTable("Temas");
    topicsSource_ = new tk::TDataSource(&Owner());
    topicsSource_->SetDataSet(topics_);
    questions_ = NewTable<TSpyTable>("Preguntas", "Orden_Tema");
    questions_->SetMasterSource(topicsSource_);
    questions_->SetMasterFields("CODIGO");
  }
  void OpenBoth() {
    topics_->Open();
    questions_->Open();
  }
  int32_t Code(tk::TDataSet& table) { return table.FieldByName("CODIGO")->AsInteger(); }

  TOrdoTable* topics_ = nullptr;
  tk::TDataSource* topicsSource_ = nullptr;
  TSpyTable* questions_ = nullptr;
};

TEST_F(MasterDetailTest, TheDetailShowsOnlyTheRowsOfTheMasterRecord) {
  OpenBoth();
  EXPECT_EQ(questions_->GetDataSource(), topicsSource_);
  EXPECT_TRUE(questions_->Handle()->GetRangeActive());
  EXPECT_EQ(questions_->RecordCount(), 5);
  EXPECT_EQ(Codes(*questions_), CodesOfTopic(1));
  std::vector<tk::TField*> masterFields;
  std::vector<tk::TField*> detailFields;
  questions_->GetDetailLinkFields(masterFields, detailFields);
  ASSERT_EQ(masterFields.size(), 1u);
  ASSERT_EQ(detailFields.size(), 1u);
  EXPECT_EQ(masterFields[0], topics_->FieldByName("CODIGO"));
  EXPECT_EQ(detailFields[0], questions_->FieldByName("CODTEMA"));
}

TEST_F(MasterDetailTest, AMasterScrollReRangesOnceAndGoesToTheFirstDetailRow) {
  OpenBoth();
  questions_->Last();
  for (const int32_t topic : {2, 3}) {
    SCOPED_TRACE(topic);
    const int32_t ranges = questions_->LookupDrops;
    topics_->Next();
    ASSERT_EQ(Code(*topics_), topic);
    // One range handed to the cursor per master move.
    EXPECT_EQ(questions_->LookupDrops, ranges + 1);
    EXPECT_TRUE(questions_->Bof());
    EXPECT_EQ(Code(*questions_), CodesOfTopic(topic).front());
    EXPECT_EQ(questions_->RecNo(), 1);
    EXPECT_EQ(Codes(*questions_), CodesOfTopic(topic));
    questions_->Last();
  }
  topics_->First();
  EXPECT_EQ(Code(*questions_), CodesOfTopic(1).front());
  // A master change that keeps the link value leaves the range alone.
  const int32_t ranges = questions_->LookupDrops;
  topics_->Refresh();
  EXPECT_EQ(questions_->LookupDrops, ranges);
}

TEST_F(MasterDetailTest, ANewDetailRowGetsTheLinkValue) {
  OpenBoth();
  topics_->Next();
  questions_->Append();
  EXPECT_EQ(questions_->FieldByName("CODTEMA")->AsInteger(), 2);
  questions_->FieldByName("PREGUNTA")->SetAsString("¿Cuánto es dos por tres?");
  questions_->Post();
  EXPECT_EQ(questions_->FieldByName("PREGUNTA")->AsString(), "¿Cuánto es dos por tres?");
  EXPECT_EQ(questions_->FieldByName("CODTEMA")->AsInteger(), 2);
  std::vector<int32_t> expected = CodesOfTopic(2);
  expected.push_back(13);
  EXPECT_EQ(Codes(*questions_), expected);
}

TEST_F(MasterDetailTest, ADisabledLinkCancelsTheRange) {
  OpenBoth();
  topics_->Next();
  questions_->Next();
  const int32_t current = Code(*questions_);
  topicsSource_->SetEnabled(false);
  EXPECT_FALSE(questions_->Handle()->GetRangeActive());
  EXPECT_EQ(questions_->RecordCount(), 12);
  EXPECT_EQ(Code(*questions_), current);
  topicsSource_->SetEnabled(true);
  EXPECT_EQ(Codes(*questions_), CodesOfTopic(2));
  // A master that closes disables the link too.
  topics_->Close();
  EXPECT_EQ(questions_->RecordCount(), 12);
  topics_->Open();
  EXPECT_EQ(Codes(*questions_), CodesOfTopic(1));
}

TEST_F(MasterDetailTest, TheRangeFollowsAnIndexSwitchAndAnOpenWithTheMasterOpen) {
  OpenBoth();
  topics_->Next();
  questions_->SetIndexName("Por_Tema_Nivel");
  EXPECT_EQ(Codes(*questions_), (std::vector<int32_t>{4, 12, 9, 5}));
  questions_->Close();
  questions_->SetIndexName("Orden_Tema");
  questions_->Open();
  EXPECT_EQ(Codes(*questions_), CodesOfTopic(2));
}

// A detail shown in a window of 20 rows reads its rows ahead in runs under
// its range. Rows of a topic lie apart in the file (topics take turns);
// each master move, made after the detail was scrolled past its window to
// some row in the middle of a run, shows the new topic's rows from its
// first, every one in order; a row another component moves to another topic
// between the rounds shows under its new topic.
TEST_F(MasterDetailTest, AWindowedDetailShowsEveryTopicsRowsAfterEachMasterMove) {
  const auto topicCount = static_cast<int32_t>(SampleTopics().size());
  ASSERT_GE(topicCount, 3);
  std::map<int32_t, std::vector<int32_t>> codesOf;
  for (int32_t topic = 1; topic <= topicCount; ++topic) codesOf[topic] = CodesOfTopic(topic);
  TOrdoTable* writer = NewTable("Preguntas");
  writer->Open();
  for (int32_t i = 0; i < 100 * topicCount; ++i) {
    const int32_t topic = 1 + i % topicCount;
    writer->Append();
    writer->FieldByName("CODTEMA")->SetAsInteger(topic);
    writer->FieldByName("PREGUNTA")->SetAsString("Pregunta " + std::to_string(i));
    writer->Post();
    codesOf[topic].push_back(Code(*writer));
  }
  tk::TDataSource questionsSource(&Owner());
  questionsSource.SetDataSet(questions_);
  tk::TDataLink window;
  window.SetBufferCount(20);
  window.SetDataSource(&questionsSource);
  OpenBoth();
  for (int32_t round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    topics_->First();
    for (int32_t topic = 1; topic <= topicCount; ++topic) {
      SCOPED_TRACE(topic);
      if (topic > 1) topics_->Next();
      ASSERT_EQ(Code(*topics_), topic);
      EXPECT_EQ(questions_->RecNo(), 1);
      const std::vector<int32_t>& expected = codesOf[topic];
      // The last topic's rows all, the others' past the window by a few.
      const size_t reads =
          topic == topicCount ? expected.size() : std::min(expected.size(), size_t(21 + 7 * topic));
      std::vector<int32_t> got;
      for (size_t i = 0; i < reads && !questions_->Eof(); ++i) {
        got.push_back(Code(*questions_));
        questions_->Next();
      }
      EXPECT_EQ(got, std::vector<int32_t>(expected.begin(), expected.begin() + long(reads)));
      if (topic == topicCount) {
        EXPECT_TRUE(questions_->Eof());
      }
    }
    // Another component moves a row of topic 2 ahead of the window's rows
    // to topic 1, and one of topic 1 to topic 3.
    for (const auto& [from, to] : {std::pair{2, 1}, std::pair{1, 3}}) {
      std::vector<int32_t>& codes = codesOf[from];
      const int32_t code = codes[size_t(25 + round)];
      GoToCode(*writer, code);
      writer->Edit();
      writer->FieldByName("CODTEMA")->SetAsInteger(to);
      writer->Post();
      codes.erase(std::find(codes.begin(), codes.end(), code));
      codesOf[to].push_back(code);
      std::sort(codesOf[to].begin(), codesOf[to].end());
    }
  }
  window.SetDataSource(nullptr);
}

TEST_F(MasterDetailTest, CircularLinksAreRefused) {
  auto* questionsSource = new tk::TDataSource(&Owner());
  questionsSource->SetDataSet(questions_);
  EXPECT_EQ(ErrorText([&] { topics_->SetMasterSource(questionsSource); }),
            "Circular data links are not allowed.");
  EXPECT_EQ(ErrorText([&] { questions_->SetMasterSource(questionsSource); }),
            "Circular data links are not allowed.");
  EXPECT_EQ(topics_->GetMasterSource(), nullptr);
  EXPECT_EQ(questions_->GetMasterSource(), topicsSource_);
}

}  // namespace
}  // namespace ordo::test
