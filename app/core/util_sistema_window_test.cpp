// The utilities that act on windows: the numeric key filter typed into a
// real edit, placement on a window's own monitor, panel colours, focus
// highlighting and the screen cursor.
#include "app/core/util_sistema.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>

#include "toolkit/ui/application.h"
#include "toolkit/ui/ext_ctrls.h"
#include "toolkit/ui/form.h"
#include "toolkit/ui/screen.h"
#include "toolkit/ui/std_ctrls.h"
#include "toolkit/ui/testing/ui_test_kit.h"

namespace marvolen {
namespace {

class TVentanaEdicion : public tk::TForm {
 public:
  explicit TVentanaEdicion(QWidget* owner) : tk::TForm(owner) {
    SetName(QStringLiteral("VentanaEdicion"));
    SetClientSize(400, 300);
    edit = new tk::TEdit(this);
    edit->SetName(QStringLiteral("EditNumero"));
    edit->SetBounds(10, 10, 150, 24);
    otro = new tk::TEdit(this);
    otro->SetName(QStringLiteral("EditOtro"));
    otro->SetBounds(10, 50, 150, 24);
  }
  tk::TEdit* edit;
  tk::TEdit* otro;
};

class UtilVentanaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    form_ = new TVentanaEdicion(nullptr);
    form_->DoCreate();
    tk::test::ShowAndActivate(form_);
  }
  void TearDown() override {
    delete form_;
    tk::test::ProcessEvents();
  }
  TVentanaEdicion* form_ = nullptr;
};

// (tag, text, caret, key) -> the text after the key.
TEST_F(UtilVentanaTest, NumericKeyFilterAcceptsRejectsAndReplaces) {
  struct Case {
    uint8_t decimals;
    bool negatives;
    const char* text;
    int32_t caret;
    const char* key;
    const char* after;
  };
  const Case cases[] = {
      {2, false, "12", 2, ".", "12,"},  // "." becomes the decimal separator
      {2, false, "12", 2, ",", "12,"},  {2, false, "1,2", 3, ",", "1,2"},  // a second separator
      {2, false, "1,2", 1, ".", "1,2"}, {0, false, "12", 2, ".", "12"},    // no decimals
      {2, false, "-1", 0, ".", "-1"},                                      // before the sign
      {2, true, "-1", 2, ".", "-1,"},   {2, false, "", 0, "-", ""},        // negatives refused
      {2, true, "", 0, "-", "-"},                                          // tag 12
      {0, true, "5", 0, "-", "-5"},                                        // tag 10
      {2, true, "5", 1, "-", "5"},                                         // only first
      {2, true, "-5", 0, "-", "-5"},                                       // already signed
      {2, false, "5", 0, "+", "+5"},    {2, false, "+5", 0, "+", "+5"},
      {2, false, "5", 1, "+", "5"},     {2, false, "-5", 0, "7", "-5"},  // a digit before the sign
      {2, false, "-5", 1, "7", "-75"},  {2, false, "", 0, "7", "7"},
      {2, false, "12", 1, "a", "12"},   {2, false, "12", 2, " ", "12"},
      {2, false, "12", 2, "e", "12"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " | " + c.key + " at " + std::to_string(c.caret));
    tk::TEdit* edit = form_->edit;
    edit->OnKeyPress = nullptr;
    Control_Numerico(edit, c.decimals, c.negatives);
    EXPECT_EQ(edit->Tag(), c.decimals + (c.negatives ? 10 : 0));
    edit->SetText(QString::fromUtf8(c.text));
    edit->SetFocus();
    edit->SetSelStart(c.caret);
    tk::test::TypeText(QString::fromUtf8(c.key));
    EXPECT_EQ(edit->Text(), QString::fromUtf8(c.after));
  }
  // Control keys always pass.
  form_->edit->SetText(QStringLiteral("12"));
  form_->edit->SetSelStart(2);
  tk::test::PressKey(Qt::Key_Backspace);
  EXPECT_EQ(form_->edit->Text(), QStringLiteral("1"));
}

TEST_F(UtilVentanaTest, TypingIntoAFieldWithoutNegativesDropsTheSign) {
  Control_Numerico(form_->edit, 2, false);
  form_->edit->SetText({});
  form_->edit->SetFocus();
  tk::test::TypeText(QStringLiteral("-12.5"));
  EXPECT_EQ(form_->edit->Text(), QStringLiteral("12,5"));
  // A key handler of the edit's own is kept.
  int32_t own = 0;
  form_->otro->OnKeyPress = [&](tk::TObject*, QChar&) { ++own; };
  Control_Numerico(form_->otro, 0, false);
  form_->otro->SetFocus();
  tk::test::TypeText(QStringLiteral("a1"));
  EXPECT_EQ(own, 2);
  EXPECT_EQ(form_->otro->Text(), QStringLiteral("a1"));
}

TEST_F(UtilVentanaTest, HighlightingColoursTheFocusedEditableControl) {
  auto* panel = new tk::TPanel(form_);
  panel->SetBounds(200, 10, 180, 200);
  auto* inner = new tk::TEdit(panel);
  inner->SetName(QStringLiteral("EditInterior"));
  inner->SetBounds(5, 5, 150, 24);
  auto* fixed = new tk::TEdit(form_);
  fixed->SetReadOnly(true);
  fixed->SetBounds(10, 100, 150, 24);
  auto* combo = new tk::TComboBox(form_);
  combo->SetBounds(10, 140, 150, 24);
  int32_t ownEnter = 0;
  form_->otro->OnEnter = [&](tk::TObject*) { ++ownEnter; };
  panel->show();
  inner->show();
  fixed->show();
  combo->show();

  fixed->SetFocus();
  tk::test::ProcessEvents();
  const tk::TColor before = form_->edit->Color();
  Resaltar_Controles(form_);
  EXPECT_TRUE(form_->edit->OnEnter && form_->edit->OnExit);
  EXPECT_TRUE(inner->OnEnter && inner->OnExit);
  EXPECT_TRUE(combo->OnEnter && combo->OnExit);
  EXPECT_FALSE(fixed->OnEnter || fixed->OnExit);
  EXPECT_TRUE(form_->otro->OnExit);  // the exit handler it had none of

  inner->SetFocus();
  tk::test::ProcessEvents();
  EXPECT_EQ(inner->Color(), Color_Foco);
  form_->edit->SetFocus();
  tk::test::ProcessEvents();
  EXPECT_EQ(inner->Color(), before);
  EXPECT_EQ(form_->edit->Color(), Color_Foco);
  form_->otro->SetFocus();
  tk::test::ProcessEvents();
  EXPECT_EQ(ownEnter, 1);
  EXPECT_EQ(form_->otro->Color(), before);  // its own enter handler ran instead
  EXPECT_EQ(form_->edit->Color(), before);
}

TEST_F(UtilVentanaTest, AFailedValidationTakesTheFocusBackWhenLeaving) {
  Resaltar_Controles(form_);
  form_->otro->SetFocus();
  tk::test::ProcessEvents();
  form_->edit->SetFocus();
  tk::test::ProcessEvents();
  Objeto_Aux.Ultimo_Valido = false;  // as a refused numeric text leaves it
  form_->otro->SetFocus();
  tk::test::ProcessEvents();
  EXPECT_TRUE(form_->edit->hasFocus());
  EXPECT_TRUE(Objeto_Aux.Ultimo_Valido);
  form_->otro->SetFocus();
  tk::test::ProcessEvents();
  EXPECT_TRUE(form_->otro->hasFocus());
}

TEST_F(UtilVentanaTest, PanelColoursByMode) {
  auto* panel = new tk::TPanel(form_);
  Colorear_Panel(panel, 0);
  EXPECT_EQ(panel->Color(), 0xCFD5CCu);
  EXPECT_EQ(panel->palette().color(QPalette::WindowText), QColor(0, 0, 128));
  EXPECT_TRUE(panel->Font().bold());
  Colorear_Panel(panel, 1);
  EXPECT_EQ(panel->Color(), 0xFFFFFFu);
  EXPECT_EQ(panel->palette().color(QPalette::WindowText), QColor(128, 0, 0));
}

TEST_F(UtilVentanaTest, TheScreenCursorIsOneValueSavedAndRestored) {
  const tk::TCursor start = tk::Screen().Cursor();
  Poner_Cursor(tk::crHourGlass);
  EXPECT_EQ(tk::Screen().Cursor(), tk::crHourGlass);
  EXPECT_EQ(Cursor_Previo, start);
  Poner_Cursor(tk::crHourGlass);  // the same again: the saved one stays
  EXPECT_EQ(Cursor_Previo, start);
  Poner_Cursor(tk::crSQLWait);
  EXPECT_EQ(Cursor_Previo, tk::crHourGlass);
  Restaurar_Cursor();
  EXPECT_EQ(tk::Screen().Cursor(), tk::crHourGlass);
  tk::Screen().SetCursor(start);
}

// Placement on the window's own monitor, the second one at (1920, 0) and of
// odd size, so halves round towards zero.
TEST(UtilVentana, WindowsArePlacedOnTheirOwnMonitor) {
  tk::test::FakeScreens screens({QRect(0, 0, 1920, 1080), QRect(1920, 0, 1281, 1025)});
  struct Case {
    uint8_t percent;
    QRect start;
    QRect placed;
  };
  const Case cases[] = {
      {100, QRect(2000, 100, 400, 300), QRect(1920, 0, 1281, 1025)},
      {150, QRect(2000, 100, 400, 300), QRect(1920, 0, 1281, 1025)},
      {50, QRect(2000, 100, 400, 300), QRect(1920 + 320, 256, 640, 512)},
      {95, QRect(2000, 100, 400, 300), QRect(1920 + 32, 26, 1216, 973)},
      {0, QRect(2000, 100, 401, 301), QRect(1920 + 440, 362, 401, 301)},
      {0, QRect(2000, 100, 1300, 600), QRect(1920, 0, 1281, 1025)},  // too wide
      {50, QRect(100, 100, 400, 300), QRect(480, 270, 960, 540)},    // the first monitor
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.percent));
    tk::TForm form(nullptr);
    form.SetBorderStyle(tk::bsSizeable);
    form.SetBounds(c.start.left(), c.start.top(), c.start.width(), c.start.height());
    Ajustar_Ventana(&form, c.percent);
    EXPECT_EQ(QRect(form.Left(), form.Top(), form.Width(), form.Height()), c.placed);
  }
}

}  // namespace
}  // namespace marvolen
