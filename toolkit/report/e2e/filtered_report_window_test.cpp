// A report over real engine tables: the question bank's Preguntas under the
// filter "CodTema = 2", printed while another process (a real child) posts
// and deletes questions of that topic and of another one; the pages are
// shown in the preview control and kept as a picture.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <QPixmap>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/dataset/ordo_session.h"
#include "engine/dataset/ordo_table.h"
#include "engine/dataset/testing/dataset_commands.h"
#include "engine/dataset/testing/question_bank.h"
#include "platform/testing/child_process.h"
#include "toolkit/report/qr_preview.h"
#include "toolkit/report/report.h"
#include "toolkit/report/testing/report_test_support.h"

namespace ordo::test {
namespace {

using platform::test::TChildProcess;

constexpr const char* kTopicFilter = "CodTema = 2";

class FilteredReportWindow : public tk::test::TReportTest, protected TQuestionBankFixture {
 protected:
  void SetUp() override {
    TReportTest::SetUp();
    // The child is made while this process holds no table open.
    child_ = std::make_unique<TChildProcess>(EngineCommands(AddDataSetCommands));
    ASSERT_EQ(Call("dir " + FolderPath()), "ok");
    ASSERT_EQ(Call("dopen b Preguntas"), "ok");
    DefaultSession().SetStrictChangeDetection(true);
  }

  std::string Call(const std::string& line) { return child_->Call(line); }

  // The child appends a question (a text of one word) of a topic.
  void ChildAppends(int32_t topic, const std::string& text) {
    EXPECT_EQ(Call("dappend b"), "ok");
    EXPECT_EQ(Call("dset b CODTEMA " + std::to_string(topic)), "ok");
    EXPECT_EQ(Call("dset b CODNIVEL 2"), "ok");
    EXPECT_EQ(Call("dset b NIVEL Medio"), "ok");
    EXPECT_EQ(Call("dset b PREGUNTA " + text), "ok");
    EXPECT_EQ(Call("dpost b"), "ok");
    known_.insert(QString::fromStdString(text));
  }
  // The child deletes the question of a CODIGO.
  void ChildDeletes(int32_t code) {
    ASSERT_EQ(Call("drefresh b"), "ok");
    ASSERT_EQ(Call("dfirst b"), "ok");
    for (int32_t i = 0; i < 60; ++i) {
      if (Call("dget b CODIGO") == "ok " + std::to_string(code)) {
        EXPECT_EQ(Call("ddelete b"), "ok");
        return;
      }
      ASSERT_EQ(Call("dnext b"), "ok");
    }
    FAIL() << "the child finds no row " << code;
  }

  // A listing of the questions: title and column captions at the top of
  // every page, one band of 2.5 cm per question (CODIGO, PREGUNTA, NIVEL),
  // the page number at the bottom.
  void BuildReport(tk::TDataSet* questions) {
    tk::TReportBand* header = report_.AddBand(tk::bkPageHeader);
    header->Height = 160;
    auto* title = header->Add<tk::TReportLabel>();
    title->Caption = QString::fromUtf8("Preguntas de Matemáticas");
    title->Font.Size = 14;
    title->Font.Bold = true;
    title->SetBounds(0, 0, 0, 70);
    const struct {
      const char* caption;
      const char* field;
      int32_t left, width;
    } columns[] = {{"Código", "CODIGO", 0, 150},
                   {"Pregunta", "PREGUNTA", 200, 1200},
                   {"Nivel", "NIVEL", 1450, 300}};
    tk::TReportBand* detail = report_.AddBand(tk::bkDetail);
    detail->Height = 250;
    detail->Frame = tk::fsBottom;
    for (const auto& column : columns) {
      auto* caption = header->Add<tk::TReportLabel>();
      caption->Caption = QString::fromUtf8(column.caption);
      caption->Font.Bold = true;
      caption->SetBounds(column.left, 100, 0, 50);
      auto* text = detail->Add<tk::TReportDataText>();
      text->FieldName = QString::fromLatin1(column.field);
      text->SetBounds(column.left, 20, column.width, 45);
    }
    tk::test::AddPageNumberFooter(report_, tk::raRight);
    report_.SetDataSet(questions);
  }

  // The questions the pages print, in order, and the pages of each.
  std::vector<QString> Printed(const tk::TQRPrinter& pages,
                               std::vector<int32_t>* onPage = nullptr) {
    std::vector<QString> printed;
    for (int32_t page = 0; page < pages.PageCount(); ++page) {
      for (const QString& text : tk::test::Texts(pages, page)) {
        if (known_.count(text) == 0) continue;
        printed.push_back(text);
        if (onPage) onPage->push_back(page);
      }
    }
    return printed;
  }

  std::unique_ptr<TChildProcess> child_;
  tk::TReport report_;
  // The texts of every question the tables may hold.
  std::set<QString> known_ = [] {
    std::set<QString> texts;
    for (const TQuestion& q : SampleQuestions()) texts.insert(QString::fromStdString(q.Pregunta));
    return texts;
  }();
};

// The report prints the filter's rows once each, in order, over several
// pages: rows the other process posts of the topic while the report runs
// are printed when they come after the row being printed, rows of another
// topic never, and a row it deletes before the report reaches it is left
// out. A second run after a refresh prints the table as it then is.
TEST_F(FilteredReportWindow, AFilteredReportPrintsItsTopicWhileAnotherProcessPosts) {
  // Questions 13 to 22 (topic 2) and 23 to 25 (topic 1) before the run.
  for (int32_t i = 1; i <= 10; ++i) ChildAppends(2, "Calculo" + std::to_string(i));
  for (int32_t i = 1; i <= 3; ++i) ChildAppends(1, "Gramatica" + std::to_string(i));
  auto* questions = NewTable("Preguntas");
  questions->SetFilter(kTopicFilter);
  questions->SetFiltered(true);
  questions->Open();
  ASSERT_EQ(questions->RecordCount(), 14);
  BuildReport(questions);

  // At its third question the report meets the other process: it deletes
  // question 12 (not printed yet) and posts 26 (topic 2), 27 (topic 1) and
  // 28 (topic 2).
  int32_t details = 0;
  report_.Band(tk::bkDetail)->BeforePrint = [&](tk::TReportBand&, bool&) {
    if (++details != 3) return;
    ChildDeletes(12);
    ChildAppends(2, "DuranteElInforme");
    ChildAppends(1, "DeOtroTema");
    ChildAppends(2, "UltimaDelInforme");
  };
  std::unique_ptr<tk::TQRPrinter> pages = report_.Prepare();
  ASSERT_NE(pages, nullptr);
  std::vector<int32_t> onPage;
  std::vector<QString> expected;
  for (int32_t code : {4, 5, 9})
    expected.push_back(QString::fromStdString(SampleQuestions()[code - 1].Pregunta));
  for (int32_t i = 1; i <= 10; ++i) expected.push_back(QStringLiteral("Calculo%1").arg(i));
  expected.push_back(QStringLiteral("DuranteElInforme"));
  expected.push_back(QStringLiteral("UltimaDelInforme"));
  EXPECT_EQ(Printed(*pages, &onPage), expected);
  EXPECT_EQ(details, 15);
  // Ten bands of 2.5 cm fit a page between its header and footer.
  EXPECT_EQ(pages->PageCount(), 2);
  ASSERT_EQ(onPage.size(), expected.size());
  EXPECT_EQ(std::count(onPage.begin(), onPage.end(), 0), 10);
  EXPECT_EQ(tk::test::FindTexts(*pages, QStringLiteral("Pág. 2")).size(), 1u);
  EXPECT_EQ(tk::test::FindTexts(*pages, QString::fromUtf8("Preguntas de Matemáticas")).size(), 2u);

  // Shown in the preview control, first page whole.
  auto preview = std::make_unique<tk::TQRPreview>();
  preview->setObjectName(QStringLiteral("QRPreview"));
  preview->resize(640, 800);
  preview->show();
  preview->SetQRPrinter(pages.get());
  preview->ZoomToFit();
  QApplication::processEvents();
  EXPECT_EQ(preview->PageNumber(), 1);
  preview->grab().save(tk::test::ArtefactPath(QStringLiteral("filtered_questions_page1.png")));
  preview->SetPageNumber(2);
  QApplication::processEvents();
  preview->grab().save(tk::test::ArtefactPath(QStringLiteral("filtered_questions_page2.png")));
  preview.reset();

  // A second run after the other process posts once more, and a refresh.
  ChildAppends(2, "DespuesDelInforme");
  report_.Band(tk::bkDetail)->BeforePrint = nullptr;
  questions->Refresh();
  pages = report_.Prepare();
  expected.push_back(QStringLiteral("DespuesDelInforme"));
  EXPECT_EQ(Printed(*pages), expected);
}

}  // namespace
}  // namespace ordo::test
