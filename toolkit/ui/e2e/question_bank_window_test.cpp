// The data-aware controls over real engine tables: a window with the topics'
// grid and navigator as master and the questions' grid, navigator, edit and
// level lookup as detail (Temas -> Preguntas on "Orden_Tema", the lookup
// field sNivel into Niveles), driven by name under a real window system,
// while another process (a real child) reads, posts, locks and deletes the
// same rows.
#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QHeaderView>
#include <QMessageBox>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "engine/dataset/ordo_session.h"
#include "engine/dataset/ordo_table.h"
#include "engine/dataset/testing/dataset_commands.h"
#include "engine/dataset/testing/question_bank.h"
#include "platform/testing/child_process.h"
#include "toolkit/data/data_source.h"
#include "toolkit/data/field.h"
#include "toolkit/data/string_field.h"
#include "toolkit/ui/data_scroll_bar.h"
#include "toolkit/ui/db_edit.h"
#include "toolkit/ui/db_grid.h"
#include "toolkit/ui/db_lookup_combo_box.h"
#include "toolkit/ui/db_navigator.h"
#include "toolkit/ui/form.h"
#include "toolkit/ui/testing/ui_test_kit.h"

namespace ordo::test {
namespace {

using platform::test::TChildProcess;

constexpr int32_t kDetailRows = 4;

// A row of a grid as shown: CODIGO, PREGUNTA and the level's name.
struct TShownRow {
  int32_t Codigo;
  std::string Pregunta;
  std::string Nivel;
  bool operator==(const TShownRow&) const = default;
};

std::ostream& operator<<(std::ostream& out, const TShownRow& row) {
  return out << "{" << row.Codigo << ", " << row.Pregunta << ", " << row.Nivel << "}";
}

// The sample bank's row of a CODIGO as the questions' grid shows it.
TShownRow Sample(int32_t codigo) {
  const TQuestion& q = SampleQuestions().at(static_cast<size_t>(codigo - 1));
  return {codigo, q.Pregunta, SampleLevels().at(static_cast<size_t>(q.CodNivel - 1))};
}

std::vector<TShownRow> Samples(const std::vector<int32_t>& codes) {
  std::vector<TShownRow> rows;
  for (int32_t code : codes) rows.push_back(Sample(code));
  return rows;
}

class QuestionBankWindow : public ::testing::Test, protected TQuestionBankFixture {
 protected:
  void SetUp() override {
    // The child is made while this process holds no table open.
    child_ = std::make_unique<TChildProcess>(EngineCommands(AddDataSetCommands));
    ASSERT_EQ(Call("dir " + FolderPath()), "ok");
    DefaultSession().SetStrictChangeDetection(true);
    BuildWindow();
  }
  void TearDown() override {
    tk::test::ClearModalActions();
    form_.reset();
  }

  std::string Call(const std::string& line) { return child_->Call(line); }

  // The child's dataset d on the question of a CODIGO.
  void ChildGoTo(const std::string& d, int32_t code) {
    ASSERT_EQ(Call("dfirst " + d), "ok");
    for (int32_t i = 0; i < 40; ++i) {
      if (Call("dget " + d + " CODIGO") == "ok " + std::to_string(code)) return;
      ASSERT_EQ(Call("dnext " + d), "ok");
    }
    FAIL() << "the child finds no row " << code;
  }
  // The child appends a question (a text of one word) of a topic and level.
  void ChildAppends(int32_t topic, int32_t level, const std::string& text) {
    EXPECT_EQ(Call("dappend b"), "ok");
    EXPECT_EQ(Call("dset b CODTEMA " + std::to_string(topic)), "ok");
    EXPECT_EQ(Call("dset b CODNIVEL " + std::to_string(level)), "ok");
    EXPECT_EQ(Call("dset b TEMA " + SampleTopics().at(static_cast<size_t>(topic - 1))), "ok");
    EXPECT_EQ(Call("dset b PREGUNTA " + text), "ok");
    EXPECT_EQ(Call("dpost b"), "ok");
  }

  tk::TField* AddField(tk::TFieldType type, const std::string& name, int32_t size = 0) {
    tk::TField* field = tk::CreateFieldOfType(type, &Owner(), name);
    field->SetFieldName(name);
    if (size > 0) field->SetSize(size);
    field->SetDataSet(questions_);
    return field;
  }

  // The window: topics on the left (navigator, grid), questions on the
  // right (navigator, a grid of kDetailRows rows, the question's edit and
  // its level's lookup box).
  void BuildWindow() {
    topics_ = NewTable("Temas");
    levels_ = NewTable("Niveles");
    questions_ = NewTable("Preguntas", "Orden_Tema");
    dsTemas_ = new tk::TDataSource(&Owner());
    dsTemas_->SetDataSet(topics_);
    dsPreguntas_ = new tk::TDataSource(&Owner());
    dsPreguntas_->SetDataSet(questions_);
    questions_->SetMasterSource(dsTemas_);
    questions_->SetMasterFields("CODIGO");
    AddField(tk::ftAutoInc, "CODIGO");
    AddField(tk::ftString, "PREGUNTA", 60);
    AddField(tk::ftInteger, "CODNIVEL");
    AddField(tk::ftInteger, "CODTEMA");
    AddField(tk::ftString, "TEMA", 40);
    auto* nivel = new tk::TStringField(&Owner());
    nivel->SetFieldName("sNivel");
    nivel->SetDisplayLabel("Nivel");
    nivel->SetSize(20);
    nivel->SetFieldKind(tk::fkLookup);
    nivel->SetLookupDataSet(levels_);
    nivel->SetKeyFields("CODNIVEL");
    nivel->SetLookupKeyFields("CODIGO");
    nivel->SetLookupResultField("NIVEL");
    nivel->SetDataSet(questions_);
    // A new question takes its topic's name as the program's windows do.
    questions_->OnNewRecord = [this](tk::TDataSet* data) {
      data->FieldByName("TEMA")->SetAsString(topics_->FieldByName("TEMA")->AsString());
    };
    levels_->Open();
    topics_->Open();
    questions_->Open();

    form_.reset(tk::CreateForm<tk::TForm>(nullptr));
    form_->SetName(QStringLiteral("FormPreguntas"));
    form_->SetCaption(QStringLiteral("Preguntas"));
    form_->SetClientSize(720, 300);
    navTemas_ = new tk::TDBNavigator(form_.get());
    navTemas_->SetName(QStringLiteral("NavTemas"));
    navTemas_->SetVisibleButtons(tk::TButtonSet{tk::nbFirst, tk::nbPrior, tk::nbNext, tk::nbLast});
    navTemas_->SetBounds(8, 8, 200, 25);
    navTemas_->SetDataSource(dsTemas_);
    gridTemas_ = new tk::TDBGrid(form_.get());
    gridTemas_->SetName(QStringLiteral("GridTemas"));
    gridTemas_->SetOptions(gridTemas_->Options().Include(tk::dgRowSelect));
    gridTemas_->AddColumn()->SetFieldName("TEMA");
    gridTemas_->Columns(0)->SetWidth(170);
    gridTemas_->SetBounds(8, 40, 200, 200);
    gridTemas_->SetDataSource(dsTemas_);
    navPreguntas_ = new tk::TDBNavigator(form_.get());
    navPreguntas_->SetName(QStringLiteral("NavPreguntas"));
    navPreguntas_->SetBounds(216, 8, 300, 25);
    navPreguntas_->SetDataSource(dsPreguntas_);
    gridPreguntas_ = new tk::TDBGrid(form_.get());
    gridPreguntas_->SetName(QStringLiteral("GridPreguntas"));
    gridPreguntas_->SetOptions(gridPreguntas_->Options().Include(tk::dgRowSelect));
    gridPreguntas_->AddColumn()->SetFieldName("CODIGO");
    gridPreguntas_->AddColumn()->SetFieldName("PREGUNTA");
    gridPreguntas_->AddColumn()->SetFieldName("sNivel");
    gridPreguntas_->Columns(0)->SetWidth(60);
    gridPreguntas_->Columns(1)->SetWidth(260);
    gridPreguntas_->Columns(2)->SetWidth(90);
    gridPreguntas_->SetDataSource(dsPreguntas_);
    editPregunta_ = new tk::TDBEdit(form_.get());
    editPregunta_->SetName(QStringLiteral("EditPregunta"));
    editPregunta_->SetDataSource(dsPreguntas_);
    editPregunta_->SetDataField("PREGUNTA");
    cbNivel_ = new tk::TDBLookupComboBox(form_.get());
    cbNivel_->SetName(QStringLiteral("CbNivel"));
    cbNivel_->SetDataSource(dsPreguntas_);
    cbNivel_->SetDataField("sNivel");
    tk::test::ShowAndActivate(form_.get());
    // The questions' grid as tall as kDetailRows rows need.
    const int32_t rowHeight = gridPreguntas_->View()->verticalHeader()->defaultSectionSize();
    gridPreguntas_->SetBounds(216, 40, 496, rowHeight);
    tk::test::ProcessEvents();
    for (int32_t height = rowHeight; gridPreguntas_->VisibleRowCount() < kDetailRows; ++height) {
      gridPreguntas_->SetBounds(216, 40, 496, height);
      tk::test::ProcessEvents();
    }
    const int32_t below = gridPreguntas_->Top() + gridPreguntas_->Height() + 8;
    editPregunta_->SetBounds(216, below, 380, 24);
    cbNivel_->SetBounds(604, below, 108, 24);
    tk::test::ProcessEvents();
  }

  // The rows the questions' grid shows.
  std::vector<TShownRow> Shown() const {
    std::vector<TShownRow> rows;
    QAbstractItemModel* model = gridPreguntas_->View()->model();
    for (int32_t row = 0; row < model->rowCount(); ++row) {
      const auto cell = [&](int32_t column) {
        return model->data(model->index(row, column)).toString().toStdString();
      };
      rows.push_back({std::stoi(cell(0)), cell(1), cell(2)});
    }
    return rows;
  }
  int32_t Current() const { return questions_->FieldByName("CODIGO")->AsInteger(); }
  void Click(tk::TDBNavigator* navigator, tk::TNavigateBtn button) {
    QTest::mouseClick(navigator->Button(button), Qt::LeftButton);
    tk::test::ProcessEvents();
  }
  // Answers the navigator's question with the button of that text.
  void AnswerDeleteWith(const QString& answer, bool& asked) {
    tk::test::OnNextModal([answer, &asked](QWidget* window) {
      auto* box = qobject_cast<QMessageBox*>(window);
      ASSERT_NE(box, nullptr);
      asked = box->text() == QString::fromUtf8("¿Borrar registro?");
      for (QAbstractButton* button : box->buttons())
        if (button->text().remove(u'&') == answer) return button->click();
      ADD_FAILURE() << "no button " << answer.toStdString();
    });
  }

  std::unique_ptr<TChildProcess> child_;
  TOrdoTable* topics_ = nullptr;
  TOrdoTable* levels_ = nullptr;
  TOrdoTable* questions_ = nullptr;
  tk::TDataSource* dsTemas_ = nullptr;
  tk::TDataSource* dsPreguntas_ = nullptr;
  std::unique_ptr<tk::TForm> form_;
  tk::TDBNavigator* navTemas_ = nullptr;
  tk::TDBGrid* gridTemas_ = nullptr;
  tk::TDBNavigator* navPreguntas_ = nullptr;
  tk::TDBGrid* gridPreguntas_ = nullptr;
  tk::TDBEdit* editPregunta_ = nullptr;
  tk::TDBLookupComboBox* cbNivel_ = nullptr;
};

// The questions' grid follows the topic chosen in the topics' grid and
// navigator, shows each question's level through the lookup, and scrolls
// its window of four rows through the topic's questions by key.
TEST_F(QuestionBankWindow, TheQuestionsFollowTheTopicAndScrollWithTheirLevels) {
  auto* grid = tk::test::FindControl<tk::TDBGrid>(form_.get(), QStringLiteral("GridPreguntas"));
  auto* topicGrid = tk::test::FindControl<tk::TDBGrid>(form_.get(), QStringLiteral("GridTemas"));
  ASSERT_NE(grid, nullptr);
  ASSERT_NE(topicGrid, nullptr);
  EXPECT_EQ(grid->VisibleRowCount(), kDetailRows);
  EXPECT_EQ(topicGrid->View()->model()->rowCount(), 3);
  // Topic 1 ("Español"): 1, 2, 3, 8, 11 in the index's order; four shown.
  EXPECT_EQ(Shown(), Samples({1, 2, 3, 8}));
  EXPECT_EQ(cbNivel_->Text(), QString::fromUtf8("Básico"));
  EXPECT_EQ(editPregunta_->text(), QString::fromUtf8("¿Qué es un sustantivo?"));
  tk::test::Screenshot(QStringLiteral("question_bank_first_topic"));

  grid->SetFocus();
  tk::test::PressKey(Qt::Key_End);
  EXPECT_EQ(Current(), 11);
  EXPECT_EQ(Shown(), Samples({2, 3, 8, 11}));
  EXPECT_EQ(grid->Row(), 3);
  EXPECT_EQ(editPregunta_->text(), QString::fromUtf8("árbol genealógico"));
  EXPECT_EQ(grid->ScrollBar()->value(), grid->ScrollBar()->maximum());
  tk::test::PressKey(Qt::Key_Up);
  tk::test::PressKey(Qt::Key_Up);
  tk::test::PressKey(Qt::Key_Up);
  EXPECT_EQ(Current(), 2);
  EXPECT_EQ(Shown(), Samples({2, 3, 8, 11}));
  EXPECT_EQ(grid->Row(), 0);
  tk::test::PressKey(Qt::Key_Up);
  EXPECT_EQ(Shown(), Samples({1, 2, 3, 8}));
  EXPECT_EQ(cbNivel_->Text(), QString::fromUtf8("Básico"));

  // The topics' grid by key: topic 2 ("Matemáticas"), its first question.
  topicGrid->SetFocus();
  tk::test::PressKey(Qt::Key_Down);
  EXPECT_EQ(topics_->FieldByName("TEMA")->AsString(), "Matemáticas");
  EXPECT_EQ(Shown(), Samples({4, 5, 9, 12}));
  EXPECT_EQ(Current(), 4);
  EXPECT_EQ(grid->Row(), 0);
  // The topics' navigator: the last topic.
  Click(navTemas_, tk::nbLast);
  EXPECT_EQ(Shown(), Samples({6, 7, 10}));
  EXPECT_EQ(cbNivel_->Text(), QString::fromUtf8("Básico"));
  EXPECT_FALSE(navTemas_->Button(tk::nbNext)->isEnabled());
  EXPECT_EQ(topicGrid->ScrollBar()->value(), topicGrid->ScrollBar()->maximum());
  grid->SetFocus();
  tk::test::PressKey(Qt::Key_PageDown);
  EXPECT_EQ(Current(), 10);
  EXPECT_EQ(cbNivel_->Text(), QStringLiteral("Avanzado"));
  tk::test::Screenshot(QStringLiteral("question_bank_last_topic"));
  // The questions' navigator moves within the topic only.
  Click(navPreguntas_, tk::nbFirst);
  EXPECT_EQ(Current(), 6);
  Click(navPreguntas_, tk::nbNext);
  EXPECT_EQ(Current(), 7);
  EXPECT_EQ(cbNivel_->Text(), QStringLiteral("Medio"));
}

// A question added, changed and deleted through the window's controls
// reaches the table: another process reads it back.
TEST_F(QuestionBankWindow, EditsThroughTheControlsReachAnotherProcess) {
  ASSERT_EQ(Call("dopen b Preguntas"), "ok");
  Click(navTemas_, tk::nbNext);
  ASSERT_EQ(Shown(), Samples({4, 5, 9, 12}));

  // Insert: the new row takes the topic's code; the text is typed, the
  // level chosen by its first letter in the lookup box.
  Click(navPreguntas_, tk::nbInsert);
  EXPECT_EQ(questions_->State(), tk::dsInsert);
  editPregunta_->SetFocus();
  tk::test::TypeText(QString::fromUtf8("¿Cuánto es siete por ocho?"));
  cbNivel_->SetFocus();
  tk::test::TypeText(QStringLiteral("a"));
  EXPECT_EQ(cbNivel_->Text(), QStringLiteral("Avanzado"));
  tk::test::Screenshot(QStringLiteral("question_bank_inserting"));
  Click(navPreguntas_, tk::nbPost);
  EXPECT_EQ(questions_->State(), tk::dsBrowse);
  EXPECT_EQ(Current(), 13);
  EXPECT_EQ(questions_->FieldByName("CODTEMA")->AsInteger(), 2);
  EXPECT_EQ(questions_->FieldByName("CODNIVEL")->AsInteger(), 3);
  EXPECT_EQ(questions_->RecordCount(), 5);
  const TShownRow added{13, "¿Cuánto es siete por ocho?", "Avanzado"};
  std::vector<TShownRow> shown = Shown();
  EXPECT_NE(std::find(shown.begin(), shown.end(), added), shown.end());
  tk::test::Screenshot(QStringLiteral("question_bank_inserted"));
  ASSERT_EQ(Call("drefresh b"), "ok");
  ChildGoTo("b", 13);
  EXPECT_EQ(Call("dget b PREGUNTA"), "ok ¿Cuánto es siete por ocho?");
  EXPECT_EQ(Call("dget b CODTEMA"), "ok 2");
  EXPECT_EQ(Call("dget b CODNIVEL"), "ok 3");
  EXPECT_EQ(Call("dget b TEMA"), "ok Matemáticas");

  // Edit: question 5's text replaced and its level moved one down by key.
  GoToCode(*questions_, 5);
  Click(navPreguntas_, tk::nbEdit);
  editPregunta_->SetFocus();
  editPregunta_->selectAll();
  tk::test::TypeText(QStringLiteral("Deriva x al cubo"));
  cbNivel_->SetFocus();
  tk::test::PressKey(Qt::Key_Up);
  EXPECT_EQ(cbNivel_->Text(), QStringLiteral("Medio"));
  Click(navPreguntas_, tk::nbPost);
  EXPECT_EQ(Current(), 5);
  ASSERT_EQ(Call("drefresh b"), "ok");
  ChildGoTo("b", 5);
  EXPECT_EQ(Call("dget b PREGUNTA"), "ok Deriva x al cubo");
  EXPECT_EQ(Call("dget b CODNIVEL"), "ok 2");

  // Delete: "No" keeps the question, "Sí" deletes it.
  for (const bool yes : {false, true}) {
    SCOPED_TRACE(yes ? "Sí" : "No");
    GoToCode(*questions_, 9);
    bool asked = false;
    AnswerDeleteWith(yes ? QString::fromUtf8("Sí") : QStringLiteral("No"), asked);
    Click(navPreguntas_, tk::nbDelete);
    EXPECT_TRUE(asked);
    EXPECT_EQ(tk::test::PendingModalActions(), 0);
    EXPECT_EQ(questions_->RecordCount(), yes ? 4 : 5);
    EXPECT_EQ(Current(), yes ? 12 : 9);
    // The other process counts the whole table's questions.
    EXPECT_EQ(Call("drefresh b"), "ok");
    EXPECT_EQ(Call("dfirst b"), "ok");
    EXPECT_EQ(Call("dstate b"), yes ? "ok 1 1 12 1 0" : "ok 1 1 13 1 0");
  }
  std::vector<int32_t> codes;
  for (const TShownRow& row : Shown()) codes.push_back(row.Codigo);
  EXPECT_EQ(codes, (std::vector<int32_t>{4, 5, 12, 13}));
  EXPECT_EQ(Call("drefresh b"), "ok");
  EXPECT_EQ(Call("dfirst b"), "ok");
  for (int32_t i = 0; i < 12; ++i) {
    EXPECT_NE(Call("dget b CODIGO"), "ok 9");
    EXPECT_EQ(Call("dnext b"), "ok");
  }
}

// Another process posts, changes and deletes questions and locks one while
// the window shows the topic: a refresh through the navigator shows its
// rows, a locked question cannot be edited (the engine's text reaches the
// exception hook and the window goes on), and can once it is let go.
TEST_F(QuestionBankWindow, AnotherProcessPostsWhileTheWindowShowsTheTopic) {
  ASSERT_EQ(Call("dopen b Preguntas"), "ok");
  Click(navTemas_, tk::nbNext);
  ASSERT_EQ(Shown(), Samples({4, 5, 9, 12}));
  ChildAppends(2, 2, "PreguntaDeOtroProceso");
  ChildAppends(3, 1, "DeOtroTema");
  Click(navPreguntas_, tk::nbRefresh);
  EXPECT_EQ(questions_->RecordCount(), 5);
  gridPreguntas_->SetFocus();
  tk::test::PressKey(Qt::Key_End);
  EXPECT_EQ(Shown().back(), (TShownRow{13, "PreguntaDeOtroProceso", "Medio"}));
  tk::test::Screenshot(QStringLiteral("question_bank_other_process_row"));
  Click(navTemas_, tk::nbNext);
  EXPECT_EQ(Shown(), (std::vector<TShownRow>{Sample(6), Sample(7), Sample(10),
                                             TShownRow{14, "DeOtroTema", "Básico"}}));

  // The other process holds question 7 in edit: editing it here is refused
  // with the engine's text, the window keeps browsing.
  ChildGoTo("b", 7);
  ASSERT_EQ(Call("dedit b"), "ok");
  GoToCode(*questions_, 7);
  {
    tk::test::RecordingHook hook;
    Click(navPreguntas_, tk::nbEdit);
    ASSERT_EQ(hook.Count(), 1);
    EXPECT_NE(hook.Entries()[0].message.find("is in use by another user"), std::string::npos)
        << hook.Entries()[0].message;
    EXPECT_EQ(questions_->State(), tk::dsBrowse);
    EXPECT_EQ(Current(), 7);
  }
  ASSERT_EQ(Call("dset b PREGUNTA Citoplasma"), "ok");
  ASSERT_EQ(Call("dpost b"), "ok");
  Click(navPreguntas_, tk::nbRefresh);
  EXPECT_EQ(editPregunta_->text(), QStringLiteral("Citoplasma"));
  Click(navPreguntas_, tk::nbEdit);
  EXPECT_EQ(questions_->State(), tk::dsEdit);
  Click(navPreguntas_, tk::nbCancel);

  // The other process renames the level "Medio": the questions show the new
  // name after a refresh.
  ASSERT_EQ(Call("dopen n Niveles"), "ok");
  ChildGoTo("n", 2);
  ASSERT_EQ(Call("dedit n"), "ok");
  ASSERT_EQ(Call("dset n NIVEL Intermedio"), "ok");
  ASSERT_EQ(Call("dpost n"), "ok");
  Click(navPreguntas_, tk::nbRefresh);
  EXPECT_EQ(Shown()[1], (TShownRow{7, "Citoplasma", "Intermedio"}));
  EXPECT_EQ(cbNivel_->Text(), QStringLiteral("Intermedio"));

  // The other process deletes the question shown: the refresh lands on the
  // next one.
  ChildGoTo("b", 7);
  ASSERT_EQ(Call("ddelete b"), "ok");
  Click(navPreguntas_, tk::nbRefresh);
  EXPECT_EQ(Current(), 10);
  EXPECT_EQ(Shown(),
            (std::vector<TShownRow>{Sample(6), Sample(10), TShownRow{14, "DeOtroTema", "Básico"}}));
  tk::test::Screenshot(QStringLiteral("question_bank_other_process_deleted"));
}

}  // namespace
}  // namespace ordo::test
