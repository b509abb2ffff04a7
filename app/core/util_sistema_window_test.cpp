// The utilities that act on windows: the numeric key filter typed into a
// real edit, placement on a window's own monitor, panel colours, focus
// highlighting and the screen cursor.
#include "app/core/util_sistema.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>

#include <memory>

#include "app/core/avisos.h"
#include "app/core/testing/avisos_grabados.h"
#include "toolkit/ui/combo_box.h"
#include "toolkit/ui/db_edit.h"
#include "toolkit/ui/db_lookup_combo_box.h"
#include "toolkit/ui/edit.h"
#include "toolkit/ui/label.h"
#include "toolkit/ui/panel.h"
#include "toolkit/ui/testing/db_test_kit.h"

#include "toolkit/ui/application.h"
#include "toolkit/ui/form.h"
#include "toolkit/ui/screen.h"
#include "toolkit/ui/testing/ui_test_kit.h"

namespace marvolen {
namespace {

// Two plain edits on one form, enough for a test to move the focus from one to the other. Both are
// children of the form and go with it when it is deleted.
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
  // The form is shown and activated before each test because typed keys and focus changes only
  // reach a control in an active window.
  void SetUp() override {
    form_ = new TVentanaEdicion(nullptr);
    form_->DoCreate();
    tk::test::ShowAndActivate(form_);
  }
  // Events are run after the deletion so that nothing still queued for this form spills into the
  // next test.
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
  // Either separator key gives a comma. A second separator, one with no decimals allowed, or one
  // in front of the sign is dropped and the text stays as it was. A sign is taken only at caret 0
  // and only once: "5" with "-" at 0 gives "-5", at 1 it stays "5". A digit goes in behind the
  // sign ("-5" at 1 gives "-75") but not before it.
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
    // The edit is shared by all cases and Control_Numerico keeps a key handler it finds, as the
    // next test shows with the other edit. Clearing it lets each case install the filter anew.
    edit->OnKeyPress = nullptr;
    Control_Numerico(edit, c.decimals, c.negatives);
    // Tag carries both settings in one number: the decimals, plus 10 when negatives are allowed.
    // So 2 with negatives gives 12, 0 with negatives gives 10, and 2 without gives 2.
    EXPECT_EQ(edit->Tag(), c.decimals + (c.negatives ? 10 : 0));
    edit->SetText(QString::fromUtf8(c.text));
    edit->SetFocus();
    // The caret is set last, so that neither the new text nor the arriving focus can move it away
    // from the position under test.
    edit->SetSelStart(c.caret);
    tk::test::TypeText(QString::fromUtf8(c.key));
    EXPECT_EQ(edit->Text(), QString::fromUtf8(c.after));
  }
  // Control keys always pass.
  form_->edit->SetText(QStringLiteral("12"));
  // The focus and the filter of the last case are still in place here, so Backspace really passes
  // through the filter and turns "12" into "1".
  form_->edit->SetSelStart(2);
  tk::test::PressKey(Qt::Key_Backspace);
  EXPECT_EQ(form_->edit->Text(), QStringLiteral("1"));
}

TEST_F(UtilVentanaTest, TypingIntoAFieldWithoutNegativesDropsTheSign) {
  Control_Numerico(form_->edit, 2, false);
  form_->edit->SetText({});
  form_->edit->SetFocus();
  // The refused sign leaves the edit empty, so the digits that follow are taken as if it had never
  // been typed, and the point arrives as a comma.
  tk::test::TypeText(QStringLiteral("-12.5"));
  EXPECT_EQ(form_->edit->Text(), QStringLiteral("12,5"));
  // A key handler of the edit's own is kept.
  int32_t own = 0;
  // This handler is set before Control_Numerico is called; the order is what the check depends on.
  form_->otro->OnKeyPress = [&](tk::TObject*, QChar&) { ++own; };
  Control_Numerico(form_->otro, 0, false);
  form_->otro->SetFocus();
  tk::test::TypeText(QStringLiteral("a1"));
  // Both keys reach the edit's own handler, and the letter stays in the text, which shows that the
  // numeric filter was not added beside it.
  EXPECT_EQ(own, 2);
  EXPECT_EQ(form_->otro->Text(), QStringLiteral("a1"));
}

TEST_F(UtilVentanaTest, HighlightingColoursTheFocusedEditableControl) {
  auto* panel = new tk::TPanel(form_);
  panel->SetBounds(200, 10, 180, 200);
  // The edit sits inside the panel, not directly on the form, so it only gets handlers if the
  // search for controls goes down into containers.
  auto* inner = new tk::TEdit(panel);
  inner->SetName(QStringLiteral("EditInterior"));
  inner->SetBounds(5, 5, 150, 24);
  auto* fixed = new tk::TEdit(form_);
  fixed->SetReadOnly(true);
  fixed->SetBounds(10, 100, 150, 24);
  auto* combo = new tk::TComboBox(form_);
  combo->SetBounds(10, 140, 150, 24);
  int32_t ownEnter = 0;
  // An enter handler present beforehand: it has to survive, while the empty exit slot of the same
  // edit is still filled.
  form_->otro->OnEnter = [&](tk::TObject*) { ++ownEnter; };
  // Qt does not show children added to a window that is already visible, and a hidden control
  // cannot take the focus, so each is shown by hand.
  panel->show();
  inner->show();
  fixed->show();
  combo->show();

  // The focus is parked on the read-only edit, which gets no handlers. The colour read next is
  // therefore the normal one, and no control to be highlighted already holds the focus when the
  // handlers are installed.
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
  // Leaving gives the control its normal colour back. The value was read from another edit, which
  // works because both start with the same colour.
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
  // The flag is set by hand while the edit has the focus; the exit handler reads it when the focus
  // moves on.
  Objeto_Aux.Ultimo_Valido = false;  // as a refused numeric text leaves it
  form_->otro->SetFocus();
  tk::test::ProcessEvents();
  // The exit handler has pulled the focus back and set the flag to true again. Without that reset
  // the edit could never be left, and the second attempt below would fail as well.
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
  // The same panel is coloured twice, so this also shows that mode 1 replaces the dark blue text
  // of mode 0 with dark red, on white.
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
  // Only one previous cursor is kept, not a stack: setting the SQL cursor over the hourglass
  // overwrites the saved start value, so restoring leads back to the hourglass and not to the
  // start.
  EXPECT_EQ(Cursor_Previo, tk::crHourGlass);
  Restaurar_Cursor();
  EXPECT_EQ(tk::Screen().Cursor(), tk::crHourGlass);
  // The screen object is shared by the whole process, so the starting cursor is put back by hand
  // for the tests that follow.
  tk::Screen().SetCursor(start);
}

// A record of marks: PUNTOS a real, DIAS a whole number, NOMBRE a text.
class UtilDatosTest : public ::testing::Test {
 protected:
  // The table holds one row but is left closed; a test that needs data opens it itself, and one
  // relies on it being closed.
  void SetUp() override {
    auto table = std::make_shared<tk::test::TMemoryTable>();
    table->AddField("PUNTOS", tk::ftFloat);
    table->AddField("DIAS", tk::ftInteger);
    table->AddField("NOMBRE", tk::ftString, 20);
    table->AppendValues({7.5, 10, "Ana"});
    bound_ = std::make_unique<tk::test::TBoundData>(table);
    form_ = new tk::TForm(nullptr);
    form_->SetName(QStringLiteral("VentanaDatos"));
    form_->SetClientSize(400, 200);
    puntos_ = Edit("EditPuntos", "PUNTOS", 10);
    dias_ = Edit("EditDias", "DIAS", 40);
    nombre_ = Edit("EditNombre", "NOMBRE", 70);
  }
  // The form goes first because its edits point at the source inside bound_, which lives until the
  // fixture is destroyed. A modal action still pending means an expected box never appeared; it
  // fails this test and is then cleared so it cannot answer a box in the next one.
  void TearDown() override {
    delete form_;
    tk::test::ProcessEvents();
    EXPECT_EQ(tk::test::PendingModalActions(), 0);
    tk::test::ClearModalActions();
  }
  tk::TDBEdit* Edit(const char* name, const char* field, int32_t top) {
    auto* edit = new tk::TDBEdit(form_);
    edit->SetName(QString::fromLatin1(name));
    edit->SetBounds(10, top, 150, 24);
    edit->SetDataSource(bound_->source);
    edit->SetDataField(field);
    return edit;
  }
  // Gives the focus with the Tab key as its reason, then lets the enter and exit handlers run
  // before the caller checks anything.
  void Focus(QWidget* widget) {
    widget->setFocus(Qt::TabFocusReason);
    tk::test::ProcessEvents();
  }
  tk::TField* Field(const char* name) { return bound_->data->FieldByName(name); }

  std::unique_ptr<tk::test::TBoundData> bound_;
  tk::TForm* form_ = nullptr;
  tk::TDBEdit* puntos_ = nullptr;
  tk::TDBEdit* dias_ = nullptr;
  tk::TDBEdit* nombre_ = nullptr;
};

TEST_F(UtilDatosTest, AClosedDatasetGetsTheWarningAndNoFilter) {
  test::TAvisosGrabados avisos;
  // The dataset has not been opened, so the call warns and stops there: the key handler stays
  // empty and Tag stays 0, although 2 decimals were asked for.
  Control_Numerico(puntos_, 2, false);
  ASSERT_EQ(avisos.Count(), 1);
  EXPECT_EQ(avisos.Avisos()[0].Caption, QStringLiteral("Error"));
  EXPECT_EQ(avisos.Avisos()[0].Kind, kAvisoAtencion);
  EXPECT_EQ(avisos.Avisos()[0].Texto,
            QStringLiteral("La base de datos del campo EditPuntos está cerrada.\rNo se puede "
                           "asignar control de errores al campo"));
  EXPECT_FALSE(puntos_->OnKeyPress);
  EXPECT_EQ(puntos_->Tag(), 0);
  // Opened later, the field has no validation of the program's either.
  bound_->data->Open();
  EXPECT_FALSE(Field("PUNTOS")->OnSetText);
}

// Typed text goes through the key filter; pasted text that is no number is
// refused by the field's validation: a warning naming the text, the field
// unchanged, the focus back in the edit when it is left.
TEST_F(UtilDatosTest, APastedTextThatIsNoNumberWarnsAndKeepsTheFieldAndTheFocus) {
  // Opening comes before Control_Numerico, which on a closed dataset only warns and installs
  // neither the filter nor the field validation.
  bound_->data->Open();
  Control_Numerico(puntos_, 2, false);
  Control_Numerico(dias_, 0, false);
  EXPECT_TRUE(Field("PUNTOS")->OnSetText && Field("DIAS")->OnSetText);
  // The exit handlers installed here are what bring the focus back after a refused text; the field
  // validation alone only warns.
  Resaltar_Controles(form_);
  tk::test::ShowAndActivate(form_);
  bound_->data->Edit();

  struct Case {
    tk::TDBEdit* edit;
    const char* field;
    const char* pasted;
    const char* warning;
  };
  const Case cases[] = {
      {puntos_, "PUNTOS", "abc", "\"abc\" no es un valor real válido"},
      {dias_, "DIAS", "1,5", "\"1,5\" no es un valor entero válido"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    const std::string before = Field(c.field)->AsString();
    Focus(c.edit);
    QApplication::clipboard()->setText(QString::fromUtf8(c.pasted));
    c.edit->SelectAll();
    c.edit->paste();  // as the edit's context menu pastes
    // Makes sure the bad text really got past the key filter, since otherwise the validation below
    // would have nothing to refuse.
    ASSERT_EQ(c.edit->Text(), QString::fromUtf8(c.pasted));
    int32_t boxes = 0;
    // Registered before the Tab key is sent, because the box is modal and holds up that key press
    // until something closes it.
    tk::test::OnNextModal([&](QWidget* window) {
      auto* box = dynamic_cast<TFormAvisos*>(window);
      // A failed ASSERT returns from this lambda only, not from the test, so the count of boxes is
      // checked again outside.
      ASSERT_NE(box, nullptr);
      ++boxes;
      EXPECT_EQ(box->Caption(), QStringLiteral("Error"));
      EXPECT_EQ(box->LblMensaje->Caption(), QString::fromUtf8(c.warning));
      if (c.edit == puntos_) tk::test::Screenshot(QStringLiteral("util_valor_real_invalido"));
      tk::test::PressKey(Qt::Key_Return);
    });
    tk::test::PressKey(Qt::Key_Tab);
    tk::test::ProcessEvents(50);
    tk::test::WaitUntilActive(form_);  // back from the box
    tk::test::ProcessEvents(50);
    EXPECT_EQ(boxes, 1);
    EXPECT_EQ(Field(c.field)->AsString(), before);
    // The refused text neither cancels nor posts the record; the user can correct it and go on
    // with the same edit.
    EXPECT_EQ(bound_->data->State(), tk::dsEdit);
    EXPECT_TRUE(c.edit->hasFocus());
    EXPECT_TRUE(Objeto_Aux.Ultimo_Valido);
  }

  // A number typed with "." and a sign where negatives are refused.
  Focus(puntos_);
  // The refused text may still be in the edit, so it is selected and the typing replaces it. The
  // sign is dropped and the comma text "12,5" reaches the field as 12.5.
  puntos_->SelectAll();
  tk::test::TypeText(QStringLiteral("-12.5"));
  EXPECT_EQ(puntos_->Text(), QStringLiteral("12,5"));
  tk::test::PressKey(Qt::Key_Tab);
  tk::test::ProcessEvents(50);
  EXPECT_DOUBLE_EQ(Field("PUNTOS")->AsFloat(), 12.5);
  EXPECT_FALSE(puntos_->hasFocus());
  // An emptied edit clears the field.
  Focus(dias_);
  dias_->SelectAll();
  tk::test::PressKey(Qt::Key_Delete);
  tk::test::PressKey(Qt::Key_Tab);
  tk::test::ProcessEvents(50);
  // Empty text is stored as null, not as 0, and is not refused: the focus moves on without a
  // warning.
  EXPECT_TRUE(Field("DIAS")->IsNull());
  EXPECT_FALSE(dias_->hasFocus());
}

// Data-aware controls are highlighted only while their record is being
// edited or inserted, and never when read-only.
TEST_F(UtilDatosTest, DataControlsAreHighlightedOnlyWhileTheirRecordIsEdited) {
  bound_->data->Open();
  auto* plain = new tk::TEdit(form_);
  plain->SetBounds(200, 10, 150, 24);
  auto* lookup = new tk::TDBLookupComboBox(form_);
  lookup->SetBounds(200, 40, 150, 24);
  dias_->SetReadOnly(true);
  // Handlers are installed while the dataset is only browsing, and nombre_ gets one all the same.
  // Whether to colour is thus decided each time the control is entered, not here.
  Resaltar_Controles(form_);
  EXPECT_TRUE(puntos_->OnEnter && nombre_->OnEnter && lookup->OnEnter && plain->OnEnter);
  EXPECT_FALSE(dias_->OnEnter || dias_->OnExit);
  tk::test::ShowAndActivate(form_);
  const tk::TColor normal = nombre_->Color();

  struct Case {
    tk::TDataSetState state;
    bool highlighted;
  };
  for (const Case& c :
       {Case{tk::dsBrowse, false}, Case{tk::dsEdit, true}, Case{tk::dsInsert, true}}) {
    SCOPED_TRACE(static_cast<int>(c.state));
    if (c.state == tk::dsEdit) bound_->data->Edit();
    if (c.state == tk::dsInsert) bound_->data->Insert();
    // The focus leaves for the plain edit first, so that nombre_ is entered anew after the state
    // has changed; staying in it would raise no enter event.
    Focus(plain);
    Focus(nombre_);
    EXPECT_EQ(nombre_->Color(), c.highlighted ? Color_Foco : normal);
    Focus(plain);
    EXPECT_EQ(nombre_->Color(), normal);
    EXPECT_EQ(plain->Color(), Color_Foco);  // no data source: always
    // Drops the edit or the inserted row, so the next case starts again from browsing.
    bound_->data->Cancel();
  }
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
  // The size is the percentage of the monitor cut to whole pixels, then centred: 50 of 1281 x 1025
  // gives 640 x 512, at (1281 - 640) / 2 = 320 and (1025 - 512) / 2 = 256. Above 100 counts as
  // 100. With 0 the window keeps its size and is only centred, unless it does not fit: 1300 is
  // wider than 1281, so it fills the monitor.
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
    // The starting bounds decide the monitor: a left edge of 2000 lies on the second one, 100 on
    // the first.
    form.SetBounds(c.start.left(), c.start.top(), c.start.width(), c.start.height());
    Ajustar_Ventana(&form, c.percent);
    EXPECT_EQ(QRect(form.Left(), form.Top(), form.Width(), form.Height()), c.placed);
  }
}

}  // namespace
}  // namespace marvolen
