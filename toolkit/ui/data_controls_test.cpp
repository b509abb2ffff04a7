// Data edits, memos, labels, radio groups, navigators, control grids and
// lookup combo boxes in real windows over the in-memory dataset.
#include "toolkit/ui/db_edit.h"
#include "toolkit/ui/db_memo.h"
#include "toolkit/ui/db_navigator.h"
#include "toolkit/ui/db_radio_group.h"
#include "toolkit/ui/db_text.h"
#include "toolkit/ui/field_input.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "toolkit/data/date_time.h"
#include "toolkit/ui/db_ctrl_grid.h"
#include "toolkit/ui/db_grid.h"
#include "toolkit/ui/db_lookup_combo_box.h"
#include "toolkit/ui/form.h"
#include "toolkit/ui/testing/db_test_kit.h"
#include "toolkit/ui/testing/ui_test_kit.h"

namespace tk {
namespace {

using test::TBoundData;

// One saved exam: FECHA, PREGUNTAS, DESCRIPCION, the memo TEXTO and the
// Boolean IMPRESO.
std::shared_ptr<test::TMemoryTable> ExamTable() {
  // Each call builds a new empty table, so a test's records never reach another test.
  auto table = std::make_shared<test::TMemoryTable>();
  table->AddField("FECHA", ftDate);
  table->AddField("PREGUNTAS", ftInteger);
  table->AddField("DESCRIPCION", ftString, 20);
  table->AddField("TEXTO", ftMemo);
  table->AddField("IMPRESO", ftBoolean);
  return table;
}

// Each kind of refused text gives its one Spanish message and leaves the
// field's value as it was.
TEST(DataFieldInput, RefusedTextsGiveTheirSpanishMessageAndKeepTheValue) {
  auto table = std::make_shared<test::TMemoryTable>();
  table->AddField("FECHA", ftDate);
  table->AddField("HORA", ftTime);
  table->AddField("NUMERO", ftInteger);
  table->AddField("PEQUENO", ftSmallint);
  table->AddField("REAL", ftFloat);
  table->AddField("NOMBRE", ftString, 20);
  table->AddField("TEXTO", ftMemo);
  // The two null fields get their values through SetAsString below, so that every refused case has
  // a non-empty old value to keep.
  table->AppendValues({Variant::Null(), Variant::Null(), 7, 8, 1.5, "Señor", "Año"});
  TBoundData bound(table);
  bound.data->Open();
  bound.data->Edit();
  bound.data->FieldByName("FECHA")->SetAsString("01/02/2003");
  bound.data->FieldByName("HORA")->SetAsString("10:30:00");
  bound.data->Post();
  // Post left the edit state, so the record is opened for editing again; all the cases then write
  // into this one edit.
  bound.data->Edit();
  struct Case {
    const char* field;
    const char* text;
    const char* message;  // empty: taken
  };
  // Refusals cover form and range alike: 31/02/2004 is well formed but no such day exists,
  // 99999999999 overflows 32 bits and 70000 overflows 16. The comma is the decimal sign, so "2,25"
  // is taken and "1,2,3" is not. The letter ő cannot be stored, while ñ can.
  const std::vector<Case> cases = {
      {"FECHA", "31/02/2004", "\"31/02/2004\" no es una fecha válida"},
      {"FECHA", "ayer", "\"ayer\" no es una fecha válida"},
      {"HORA", "25:61", "\"25:61\" no es una hora válida"},
      {"NUMERO", "12a", "\"12a\" no es un valor entero válido"},
      {"NUMERO", "99999999999", "\"99999999999\" no es un valor entero válido"},
      {"PEQUENO", "70000", "\"70000\" no es un valor entero válido"},
      {"REAL", "1,2,3", "\"1,2,3\" no es un valor real válido"},
      {"NOMBRE", "Pető", "\"Pető\" contiene caracteres que no se pueden guardar"},
      {"TEXTO", "ő", "\"ő\" contiene caracteres que no se pueden guardar"},
      {"NUMERO", "12", ""},
      {"REAL", "2,25", ""},
      {"NOMBRE", "Niño", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " <- " + c.text);
    TField* field = bound.data->FieldByName(c.field);
    // Read anew for each case, since a case that is taken changes the value for those after it.
    const std::string before = field->AsString();
    if (*c.message == '\0') {
      SetFieldTextFromInput(field, c.text);
      // A text that is taken reads back in the same form, comma included.
      EXPECT_EQ(field->AsString(), c.text);
      continue;
    }
    try {
      SetFieldTextFromInput(field, c.text);
      // Reached only when nothing was thrown. ADD_FAILURE records the failure and lets the
      // remaining cases run.
      ADD_FAILURE() << "taken";
    } catch (const EInvalidInput& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
    EXPECT_EQ(field->AsString(), before);
  }
  bound.data->Cancel();
}

// A window with three edits, a memo and a label, all bound to one data source over two exam
// records. The dataset starts in browse state on the first record, with AutoEdit off unless a test
// turns it on, so tests call Edit before they change anything.
class DataEditWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    auto table = ExamTable();
    // The two records differ in every field shown, IMPRESO included, so each scroll is visible in
    // each control. The first memo holds a CR LF for the line-break test.
    table->AppendValues({Variant::Null(), 10, "Primero", "Línea uno\r\nLínea dos", true});
    table->AppendValues({Variant::Null(), 20, "Segundo", "Otro", false});
    bound_ = std::make_unique<TBoundData>(table);
    bound_->data->Open();
    // The mask belongs to the field and is set before the date edit is bound. It supplies the
    // slashes: typing 31122099 gives 31/12/2099.
    bound_->data->FieldByName("FECHA")->SetEditMask("!99/99/9999;1;_");
    form_.reset(CreateForm<TForm>(nullptr));
    form_->SetClientSize(420, 260);
    fecha_ = Edit("EditFecha", "FECHA", 10);
    numero_ = Edit("EditNumPreguntas", "PREGUNTAS", 40);
    descripcion_ = Edit("EditDescripcion", "DESCRIPCION", 70);
    memo_ = new TDBMemo(form_.get());
    memo_->SetName(QStringLiteral("DbmTexto"));
    memo_->SetBounds(10, 100, 300, 80);
    memo_->SetDataSource(bound_->source);
    memo_->SetDataField("TEXTO");
    label_ = new TDBText(form_.get());
    label_->SetBounds(10, 190, 200, 20);
    label_->SetDataSource(bound_->source);
    label_->SetDataField("DESCRIPCION");
    test::ShowAndActivate(form_.get());
  }
  // Needs both form_ and bound_, so SetUp calls it only after creating them.
  TDBEdit* Edit(const char* name, const char* field, int32_t top) {
    auto* edit = new TDBEdit(form_.get());
    edit->SetName(QString::fromLatin1(name));
    edit->SetBounds(10, top, 150, 21);
    edit->SetDataSource(bound_->source);
    edit->SetDataField(field);
    return edit;
  }
  TField* Field(const char* name) { return bound_->data->FieldByName(name); }
  // A radio group over IMPRESO: item 0 "True", item 1 "False".
  TDBRadioGroup* RadioGroup() {
    auto* group = new TDBRadioGroup(form_.get());
    group->SetName(QStringLiteral("RgImpreso"));
    group->SetBounds(170, 100, 200, 80);
    group->SetItems({QStringLiteral("Impreso"), QStringLiteral("Sin imprimir")});
    // Values pair with the captions by position: choosing item 1, "Sin imprimir", writes "False"
    // to the field.
    group->SetValues({QStringLiteral("True"), QStringLiteral("False")});
    group->SetDataSource(bound_->source);
    group->SetDataField("IMPRESO");
    // The form is already visible, and Qt leaves a child added later hidden until it is shown.
    // Without this, clicks on the group would not act as a user's do.
    group->show();
    test::ProcessEvents();
    return group;
  }
  // A dataset state, with the control's read-only and the source's AutoEdit.
  struct EditCase {
    const char* name;
    TDataSetState state;
    bool readOnly;  // of the control
    bool autoEdit;
    bool changes;  // whether the control may change the field
  };
  // A change needs an open dataset and a control that is not read-only, and then either a record
  // already in edit or insert state, or AutoEdit to start the edit. Read-only wins over both, as
  // the last two rows show.
  static inline const std::vector<EditCase> kEditCases = {
      {"closed", dsInactive, false, true, false},
      {"browse, AutoEdit off", dsBrowse, false, false, false},
      {"browse, AutoEdit on", dsBrowse, false, true, true},
      {"edit", dsEdit, false, false, true},
      {"insert", dsInsert, false, false, true},
      {"edit, read-only control", dsEdit, true, false, false},
      {"browse, AutoEdit on, read-only control", dsBrowse, true, true, false},
  };
  // Puts the first record in the case's state, with the case's AutoEdit.
  void EnterState(const EditCase& c) {
    // Drops what the previous case left unsaved before the dataset moves; a closed dataset has
    // nothing to cancel.
    if (bound_->data->Active()) bound_->data->Cancel();
    // Brings the dataset back after the "closed" case; the cases share one dataset.
    bound_->data->Open();
    bound_->data->First();
    bound_->source->SetAutoEdit(c.autoEdit);
    // Browse needs no line of its own, because the dataset is already browsing after First.
    if (c.state == dsInactive) bound_->data->Close();
    if (c.state == dsEdit) bound_->data->Edit();
    if (c.state == dsInsert) bound_->data->Insert();
  }
  void ClickItem(TDBRadioGroup* group, int32_t index) {
    QRadioButton* button = group->findChildren<QRadioButton*>()[index];
    // A radio button reacts only over its indicator and text, not over its whole width, so the
    // click goes near the left edge at half height.
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(8, button->height() / 2));
  }
  void Focus(QWidget* widget) {
    // Leaving a control hands its text to the field, so the events run here, before the caller
    // checks the result.
    widget->setFocus(Qt::TabFocusReason);
    test::ProcessEvents();
  }

  // Declared before form_ and so destroyed after it: the controls go while the data source they
  // are bound to still exists.
  std::unique_ptr<TBoundData> bound_;
  std::unique_ptr<TForm> form_;
  TDBEdit* fecha_ = nullptr;
  TDBEdit* numero_ = nullptr;
  TDBEdit* descripcion_ = nullptr;
  TDBMemo* memo_ = nullptr;
  TDBText* label_ = nullptr;
};

TEST_F(DataEditWindow, DateThroughTheMaskIsStoredAndAnImpossibleDateIsRefusedOnce) {
  bound_->data->Edit();
  Focus(fecha_);
  // Puts the caret at the first place of the mask, so the eight digits fill it from the left.
  test::PressKey(Qt::Key_Home);
  test::TypeText(QStringLiteral("31122099"));
  // The text goes to the field when the edit loses focus, not while it is being typed.
  test::PressKey(Qt::Key_Tab);
  test::ProcessEvents();
  EXPECT_EQ(Field("FECHA")->AsString(), "31/12/2099");
  EXPECT_FALSE(fecha_->hasFocus());
  EXPECT_EQ(fecha_->text(), QStringLiteral("31/12/2099"));

  // Created after the good date, so the count covers only the impossible one.
  test::RecordingHook hook;
  Focus(fecha_);
  test::PressKey(Qt::Key_Home);
  test::TypeText(QStringLiteral("31022004"));
  test::PressKey(Qt::Key_Tab);
  // The longer wait gives a second message time to arrive as the focus returns, so a count of 1
  // means the date was refused just once.
  test::ProcessEvents(50);
  ASSERT_EQ(hook.Count(), 1);
  EXPECT_EQ(hook.Entries()[0].message, "\"31/02/2004\" no es una fecha válida");
  EXPECT_EQ(Field("FECHA")->AsString(), "31/12/2099");
  // A refused text keeps the focus and is selected whole, ready to be typed over.
  EXPECT_TRUE(fecha_->hasFocus());
  EXPECT_EQ(fecha_->SelText(), QStringLiteral("31/02/2004"));
  // Posting hands the text over again: refused, nothing posted.
  EXPECT_THROW(bound_->data->Post(), EInvalidInput);
  // The failed Post leaves the record in edit state with its changes, so the user can correct the
  // date.
  EXPECT_EQ(bound_->data->State(), dsEdit);
  // Escape puts the field's value back in the edit. Only then can Post succeed, because it asks
  // the edit for its text again.
  test::PressKey(Qt::Key_Escape);
  EXPECT_EQ(fecha_->text(), QStringLiteral("31/12/2099"));
  bound_->data->Post();
}

TEST_F(DataEditWindow, PastedLettersInANumberAreRefusedAndTheFieldKeepsItsValue) {
  bound_->data->Edit();
  test::RecordingHook hook;
  Focus(numero_);
  // A paste passes by the check made on typed keys, so the bad text does reach the edit and is
  // refused only on leaving it.
  QApplication::clipboard()->setText(QStringLiteral("12a"));
  // Selecting first makes the paste replace the old 10 instead of joining it.
  numero_->SelectAll();
  test::PressKey(Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(numero_->text(), QStringLiteral("12a"));
  test::PressKey(Qt::Key_Tab);
  test::ProcessEvents(50);
  // ASSERT rather than EXPECT, because the next line reads the first entry.
  ASSERT_EQ(hook.Count(), 1);
  EXPECT_EQ(hook.Entries()[0].message, "\"12a\" no es un valor entero válido");
  EXPECT_EQ(Field("PREGUNTAS")->AsInteger(), 10);
  EXPECT_TRUE(numero_->hasFocus());
  // Typed, a letter never gets in: it is dropped with the beep.
  test::BeepCounter beeps;
  numero_->SelectAll();
  // The 7 replaces the selected text, then the x is dropped with one beep.
  test::TypeText(QStringLiteral("7x"));
  EXPECT_EQ(numero_->text(), QStringLiteral("7"));
  EXPECT_EQ(beeps.Count(), 1);
}

TEST_F(DataEditWindow, CharactersOutsideTheCodePageAreDroppedWithTheBeep) {
  bound_->data->Edit();
  Focus(descripcion_);
  descripcion_->SelectAll();
  test::BeepCounter beeps;
  // Of the seven characters only ő is refused. The spaces on either side of it remain, hence the
  // double space in the result, and € is kept.
  test::TypeText(QStringLiteral("Año ő €"));
  EXPECT_EQ(descripcion_->text(), QStringLiteral("Año  €"));
  EXPECT_EQ(beeps.Count(), 1);
  test::PressKey(Qt::Key_Tab);
  EXPECT_EQ(Field("DESCRIPCION")->AsString(), "Año  €");
}

// Typing into each control by dataset state, read-only control and AutoEdit.
TEST_F(DataEditWindow, TypingChangesTheFieldOnlyWhereTheRecordMayBeEdited) {
  for (const EditCase& c : kEditCases) {
    SCOPED_TRACE(c.name);
    // Runs once per case and not once per control, so the memo is typed into in whatever state the
    // first edit left: with AutoEdit on, the record is already in edit state by then.
    EnterState(c);
    for (QWidget* control : std::vector<QWidget*>{descripcion_, memo_}) {
      // Both controls get the setting, whichever of them is about to be typed into.
      descripcion_->SetReadOnly(c.readOnly);
      memo_->SetReadOnly(c.readOnly);
      Focus(control);
      // Ctrl+End reaches the end of the text in the one-line edit and in the memo alike, so the Z
      // must come last.
      test::PressKey(Qt::Key_End, Qt::ControlModifier);
      test::TypeText(QStringLiteral("Z"));
      const QString shown = control == memo_ ? memo_->Text() : descripcion_->text();
      EXPECT_EQ(shown.endsWith(u'Z'), c.changes) << control->objectName().toStdString();
      Focus(fecha_);  // leaving hands the text to the field
      if (c.changes) {
        EXPECT_TRUE(IsEditState(bound_->data->State()));
        const std::string value = Field(control == memo_ ? "TEXTO" : "DESCRIPCION")->AsString();
        EXPECT_EQ(value.back(), 'Z');
      } else if (c.state != dsInactive) {
        // A refused key must not have started an edit either.
        EXPECT_EQ(bound_->data->State(), c.state);
      }
    }
  }
  descripcion_->SetReadOnly(false);
  memo_->SetReadOnly(false);
}

// Choosing a radio item by dataset state, read-only control and AutoEdit:
// written at once where the record may be edited, else the checked item
// stays.
TEST_F(DataEditWindow, RadioItemsChangeTheFieldOnlyWhereTheRecordMayBeEdited) {
  TDBRadioGroup* group = RadioGroup();
  for (const EditCase& c : kEditCases) {
    SCOPED_TRACE(c.name);
    group->SetReadOnly(c.readOnly);
    EnterState(c);
    // Read after EnterState, because the state decides it: an insert starts with no item checked.
    const int32_t before = group->ItemIndex();
    ClickItem(group, 1);
    EXPECT_EQ(group->ItemIndex(), c.changes ? 1 : before);
    // The checks that follow read the record, and a closed dataset has none.
    if (c.state == dsInactive) continue;
    // The new record of an insert holds no value: it checks no item.
    EXPECT_EQ(before, c.state == dsInsert ? -1 : 0);
    // IMPRESO is true in the first record and item 1 writes False, so the field is false exactly
    // when the click was accepted.
    EXPECT_EQ(Field("IMPRESO")->AsBoolean(), !c.changes);
    // Only a change made while browsing moves the state, from browse to edit. Edit and insert stay
    // as they were.
    EXPECT_EQ(bound_->data->State(), c.changes && c.state == dsBrowse ? dsEdit : c.state);
  }
  bound_->data->Cancel();
  group->SetReadOnly(false);
}

TEST_F(DataEditWindow, MemoShowsCrLfAsOneLineBreakAndStoresTypedBreaksAsCrLf) {
  // The field holds CR LF, the memo's own text a single line feed.
  EXPECT_EQ(memo_->Text(), QString::fromUtf8("Línea uno\nLínea dos"));
  bound_->data->Edit();
  Focus(memo_);
  test::PressKey(Qt::Key_End, Qt::ControlModifier);
  // One Return is one line feed in the memo and becomes CR LF in the field once Post collects the
  // text.
  test::PressKey(Qt::Key_Return);
  test::TypeText(QStringLiteral("tres"));
  bound_->data->Post();  // the memo hands its text over
  EXPECT_EQ(Field("TEXTO")->AsString(), "Línea uno\r\nLínea dos\r\ntres");
  EXPECT_EQ(memo_->Text(), QString::fromUtf8("Línea uno\nLínea dos\ntres"));
}

// What each control does on each data event.
TEST_F(DataEditWindow, ControlsFollowRecordDataSetScrollStateActiveAndUpdateEvents) {
  struct Case {
    const char* event;
    // Triggers the event. The cases run in order on one dataset and each starts where the last one
    // ended, so they cannot be reordered: the text typed in "update" is what "active (opened)"
    // expects.
    std::function<void()> act;
    const char* edit;   // DESCRIPCION edit
    const char* label;  // DESCRIPCION label
    const char* memo;
    int32_t radio;     // checked item of IMPRESO
    const char* cell;  // the grid's DESCRIPCION cell of the current record
  };
  TDBRadioGroup* group = RadioGroup();
  auto* grid = new TDBGrid(form_.get());
  grid->SetBounds(170, 190, 240, 60);
  TColumn* column = grid->AddColumn();
  column->SetFieldName("DESCRIPCION");
  grid->SetDataSource(bound_->source);
  grid->show();
  test::ProcessEvents();
  // Reads the grid's model directly, so no painting is involved. A closed dataset gives a model
  // without rows, and the empty string then matches the expected "".
  auto cell = [&] {
    QAbstractItemModel* model = grid->View()->model();
    return model->rowCount() == 0 ? QString()
                                  : model->data(model->index(grid->Row(), 0)).toString();
  };
  auto* data = bound_->data;
  const std::vector<Case> cases = {
      {"scroll", [&] { data->Next(); }, "Segundo", "Segundo", "Otro", 1, "Segundo"},
      {"dataset", [&] { data->First(); }, "Primero", "Primero", "Línea uno\nLínea dos", 0,
       "Primero"},
      {"state", [&] { data->Edit(); }, "Primero", "Primero", "Línea uno\nLínea dos", 0, "Primero"},
      {"record",
       [&] {
         // Values set through the field show in the controls at once, before any Post. IMPRESO
         // changes too, so the radio group moves from item 0 to item 1.
         Field("DESCRIPCION")->SetAsString("Cambiado");
         Field("IMPRESO")->SetAsBoolean(false);
       },
       "Cambiado", "Cambiado", "Línea uno\nLínea dos", 1, "Cambiado"},
      {"update",
       [&] {
         // Here the text is typed, so the field does not have it yet: Post makes the edit hand it
         // over first.
         descripcion_->SetFocus();
         test::ProcessEvents();
         descripcion_->SelectAll();
         test::TypeText(QStringLiteral("Tecleado"));
         data->Post();
       },
       "Tecleado", "Tecleado", "Línea uno\nLínea dos", 1, "Tecleado"},
      {"active (closed)", [&] { data->Close(); }, "", "", "", -1, ""},
      {"active (opened)", [&] { data->Open(); }, "Tecleado", "Tecleado", "Línea uno\nLínea dos", 1,
       "Tecleado"},
      {"layout", [&] { Field("DESCRIPCION")->SetDisplayLabel("Descripción"); }, "Tecleado",
       "Tecleado", "Línea uno\nLínea dos", 1, "Tecleado"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.event);
    // No events are processed between the act and the checks, so the controls must have followed
    // by the time the call returns.
    c.act();
    EXPECT_EQ(descripcion_->text(), QString::fromUtf8(c.edit));
    EXPECT_EQ(label_->text(), QString::fromUtf8(c.label));
    EXPECT_EQ(memo_->Text(), QString::fromUtf8(c.memo));
    EXPECT_EQ(group->ItemIndex(), c.radio);
    EXPECT_EQ(cell(), QString::fromUtf8(c.cell));
  }
  // The title follows the field's display label (layout).
  EXPECT_EQ(grid->View()->model()->headerData(0, Qt::Horizontal).toString(),
            QString::fromUtf8("Descripción"));
}

TEST_F(DataEditWindow, NestedDisableControlsStopEveryRepaintUntilTheLastEnable) {
  auto* grid = new TDBGrid(form_.get());
  grid->SetBounds(170, 10, 240, 80);
  grid->SetDataSource(bound_->source);
  grid->show();
  // Lets the paints caused by showing the grid finish before anything is counted.
  test::ProcessEvents(100);
  // Counts paint events and returns false, so the widgets still receive them.
  struct PaintCounter : QObject {
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::Paint) ++paints;
      return false;
    }
    int32_t paints = 0;
  } counter;
  // The memo and the grid are scroll areas, which paint on their viewports, so the filter goes
  // there.
  for (QWidget* widget :
       std::vector<QWidget*>{descripcion_, label_, memo_->viewport(), grid->View()->viewport()})
    widget->installEventFilter(&counter);
  auto* data = bound_->data;
  data->DisableControls();
  // Disabling is counted: two calls need two EnableControls before anything is repainted.
  data->DisableControls();
  for (int32_t i = 0; i < 5; ++i) {
    data->Next();
    data->Prior();
    test::ProcessEvents();
  }
  // The dataset ends on the second record while the controls still show the first, so the final
  // enable has a visible change to make.
  data->Last();
  test::ProcessEvents();
  EXPECT_EQ(counter.paints, 0);
  data->EnableControls();
  test::ProcessEvents();
  // One disable is still open, so nothing is painted and the edit keeps the first record's text.
  EXPECT_EQ(counter.paints, 0);
  EXPECT_EQ(descripcion_->text(), QStringLiteral("Primero"));
  data->EnableControls();
  test::ProcessEvents();
  EXPECT_GT(counter.paints, 0);
  EXPECT_EQ(descripcion_->text(), QStringLiteral("Segundo"));
  // The counter is local to this test, while the widgets live until the fixture ends, so it is
  // taken off them first.
  for (QWidget* widget :
       std::vector<QWidget*>{descripcion_, label_, memo_->viewport(), grid->View()->viewport()})
    widget->removeEventFilter(&counter);
}

TEST_F(DataEditWindow, RadioGroupWritesItsValuesAndRefusesWhileBrowsing) {
  TDBRadioGroup* group = RadioGroup();
  EXPECT_EQ(group->ItemIndex(), 0);
  ClickItem(group, 1);
  EXPECT_EQ(group->ItemIndex(), 0);  // AutoEdit off: nothing changes
  EXPECT_TRUE(Field("IMPRESO")->AsBoolean());
  bound_->data->Edit();
  test::RecordingHook hook;
  ClickItem(group, 1);
  // The message is streamed to explain a failure; the count is checked first because an empty list
  // has no first entry.
  EXPECT_EQ(hook.Count(), 0) << (hook.Count() ? hook.Entries()[0].message : "");
  EXPECT_EQ(group->ItemIndex(), 1);
  EXPECT_FALSE(Field("IMPRESO")->AsBoolean());
  bound_->data->Post();
  bound_->data->Next();
  // The second record was stored with IMPRESO false, so item 1 stays checked after the move.
  EXPECT_EQ(group->ItemIndex(), 1);
  EXPECT_EQ(group->Value(), QStringLiteral("False"));
}

TEST_F(DataEditWindow, NavigatorButtonsEnableAtBothEndsAndClickAfterMoving) {
  auto* navigator = new TDBNavigator(form_.get());
  navigator->SetBounds(170, 200, 240, 25);
  // Insert and Post are not shown, yet Button still returns them and their enabled state keeps
  // following the dataset.
  navigator->SetVisibleButtons({nbFirst, nbPrior, nbNext, nbLast});
  // Hints go to the buttons by position, so the second text belongs to nbPrior.
  navigator->SetHints({QStringLiteral("Primera Pregunta"), QStringLiteral("Pregunta Anterior")});
  navigator->SetDataSource(bound_->source);
  navigator->show();
  std::vector<std::pair<TNavigateBtn, std::string>> clicks;
  navigator->OnClick = [&](TObject*, TNavigateBtn button) {
    // Reads the record inside the handler, which shows that OnClick comes after the move: nbLast
    // already sees "Segundo".
    clicks.emplace_back(button, Field("DESCRIPCION")->AsString());
  };
  // One digit per button in the order listed: "001110" means Next, Last and Insert are enabled
  // while First, Prior and Post are not.
  auto enabled = [&] {
    std::string flags;
    for (TNavigateBtn b : {nbFirst, nbPrior, nbNext, nbLast, nbInsert, nbPost})
      flags += navigator->Button(b)->isEnabled() ? '1' : '0';
    return flags;
  };
  EXPECT_EQ(enabled(), "001110");  // at the first record
  QTest::mouseClick(navigator->Button(nbLast), Qt::LeftButton);
  EXPECT_EQ(enabled(), "110010");
  QTest::mouseClick(navigator->Button(nbPrior), Qt::LeftButton);
  // Prior has landed on the first of the two records, yet First and Prior remain enabled: arriving
  // there by Prior does not yet count as being at the start.
  EXPECT_EQ(enabled(), "111110");
  bound_->data->Edit();
  // Post becomes available only once there is an edit to store.
  EXPECT_EQ(enabled(), "111111");
  bound_->data->Cancel();
  bound_->data->Close();
  EXPECT_EQ(enabled(), "000000");
  ASSERT_EQ(clicks.size(), 2u);
  EXPECT_EQ(clicks[0], std::make_pair(nbLast, std::string("Segundo")));
  EXPECT_EQ(clicks[1], std::make_pair(nbPrior, std::string("Primero")));
  EXPECT_EQ(navigator->ButtonHint(nbPrior), QStringLiteral("Pregunta Anterior"));
  EXPECT_FALSE(navigator->Button(nbInsert)->isVisible());
}

// ---- Control grid -------------------------------------------------------------------

TEST(DataCtrlGridWindow, ThreeRecordsOfMemosWithAccentsAndLineBreaks) {
  auto table = ExamTable();
  for (int32_t i = 1; i <= 5; ++i)
    table->AppendValues({Variant::Null(), i, "Encabezado " + std::to_string(i),
                         "Examen de Física nº " + std::to_string(i) + "\r\nCurso 2.º — Año " +
                             std::to_string(2000 + i),
                         false});
  TBoundData bound(table);
  bound.data->Open();
  std::unique_ptr<TForm> form(CreateForm<TForm>(nullptr));
  form->SetCaption(QStringLiteral("Encabezados"));
  form->SetClientSize(420, 330);
  auto* grid = new TDBCtrlGrid(form.get());
  grid->SetName(QStringLiteral("DBCtrlGrid1"));
  grid->SetBounds(5, 5, 410, 3 * 100 + 4);
  grid->SetRowCount(3);
  grid->SetSelectedColor(clMaroon);
  // Controls are placed on the grid's one live panel, and binding the memo once serves all the
  // rows.
  auto* memo = new TDBMemo(grid->Panel());
  memo->SetName(QStringLiteral("DbmEncabezado"));
  memo->SetBounds(6, 6, 360, 86);
  memo->SetReadOnly(true);
  memo->SetScrollBars(ssBoth);
  memo->SetDataSource(bound.source);
  memo->SetDataField("TEXTO");
  grid->SetDataSource(bound.source);
  test::ShowAndActivate(form.get());
  EXPECT_EQ(memo->Text(), QString::fromUtf8("Examen de Física nº 1\nCurso 2.º — Año 2001"));
  EXPECT_EQ(grid->PanelIndex(), 0);
  EXPECT_EQ(grid->Panel()->y(), grid->contentsRect().top());
  test::Screenshot(QStringLiteral("db_ctrl_grid_first"));
  // A click on the third panel moves the dataset there, and the live panel
  // with it.
  QTest::mouseClick(grid, Qt::LeftButton, {}, QPoint(380, 2 * grid->PanelHeight() + 20));
  // The click lands 20 pixels into the third row and to the right of the memo, which ends at x =
  // 366. The current record is then the third, with panel index 2.
  EXPECT_EQ(bound.data->FieldByName("PREGUNTAS")->AsInteger(), 3);
  EXPECT_EQ(grid->PanelIndex(), 2);
  EXPECT_EQ(grid->Panel()->y(), grid->contentsRect().top() + 2 * grid->PanelHeight());
  EXPECT_EQ(memo->Text(), QString::fromUtf8("Examen de Física nº 3\nCurso 2.º — Año 2003"));
  // The other panels are pictures of their own records.
  const QImage first = grid->grab(QRect(grid->contentsRect().topLeft(),
                                        QSize(grid->PanelWidth(), grid->PanelHeight())))
                           .toImage();
  // The live panel now stands on the third row, so the top row shows record 1 as a picture and
  // must differ from it.
  EXPECT_NE(first, grid->Panel()->grab().toImage());
  bound.data->Next();
  bound.data->Next();  // the window scrolls: records 3, 4, 5
  // The live panel was already on the bottom row. Moving from record 3 to record 5 shifts the
  // records instead, and the panel index stays at 2.
  EXPECT_EQ(grid->PanelIndex(), 2);
  EXPECT_EQ(memo->Text(), QString::fromUtf8("Examen de Física nº 5\nCurso 2.º — Año 2005"));
  test::Screenshot(QStringLiteral("db_ctrl_grid_last"));
}

// ---- Lookup combo box ---------------------------------------------------------------

struct LookupData {
  // Builds two questions and the table of levels they point to, joined by a lookup field. Question
  // 1 has level 1 and question 2 has level 3, so level 2 is in use only after a test chooses it.
  LookupData() {
    auto questions = std::make_shared<test::TMemoryTable>();
    questions->AddField("CODIGO", ftInteger);
    questions->AddField("CODNIVEL", ftInteger);
    questions->AppendValues({1, 1});
    questions->AppendValues({2, 3});
    // Made before the fields below, because the lookup field needs the dataset of levels to refer
    // to.
    levels = std::make_unique<TBoundData>(test::MakeLevelTable());
    bank = std::make_unique<TBoundData>(questions);
    // sNivel: CODNIVEL -> Niveles.CODIGO -> NIVEL.
    for (const auto& def :
         {std::pair<const char*, TFieldType>{"CODIGO", ftInteger}, {"CODNIVEL", ftInteger}}) {
      TField* field = CreateFieldOfType(def.second, &bank->owner, def.first);
      field->SetFieldName(def.first);
      field->SetDataSet(bank->data);
    }
    TField* lookup = CreateFieldOfType(ftString, &bank->owner, "sNivel");
    lookup->SetFieldName("sNivel");
    lookup->SetSize(30);
    lookup->SetFieldKind(fkLookup);
    // Trace for question 2: its CODNIVEL is 3, the level whose CODIGO is 3 is found, and that
    // record's NIVEL, "Superior", becomes the value of sNivel.
    lookup->SetKeyFields("CODNIVEL");
    lookup->SetLookupDataSet(levels->data);
    lookup->SetLookupKeyFields("CODIGO");
    lookup->SetLookupResultField("NIVEL");
    lookup->SetDataSet(bank->data);
    // The handler keeps a pointer to this object, so a LookupData must stay where it was built. It
    // is set before Open and may already have counted by the time a test starts.
    levels->data->AfterScroll = [this](TDataSet*) { ++levelScrolls; };
    // The levels are opened first, so they can be read when the questions open and look up their
    // texts.
    levels->data->Open();
    bank->data->Open();
  }
  // Declared before bank and so destroyed after it, as the lookup field in bank refers to this
  // dataset.
  std::unique_ptr<TBoundData> levels;
  std::unique_ptr<TBoundData> bank;
  int32_t levelScrolls = 0;
};

TEST(DataLookupWindow, BoundLookupChosenByKeyboardSetsTheKeyAndMovesTheListTable) {
  LookupData data;
  std::unique_ptr<TForm> form(CreateForm<TForm>(nullptr));
  form->SetClientSize(300, 200);
  auto* combo = new TDBLookupComboBox(form.get());
  combo->SetName(QStringLiteral("CbNivel"));
  combo->SetBounds(10, 10, 200, 21);
  combo->SetDataSource(data.bank->source);
  combo->SetDataField("sNivel");
  test::ShowAndActivate(form.get());
  EXPECT_EQ(combo->Text(), QString::fromUtf8("Básico"));
  combo->SetFocus();
  test::ProcessEvents();
  // Browsing with AutoEdit off: the choice goes nowhere.
  test::BeepCounter beeps;
  // The refused key beeps once, and the question keeps level 1.
  test::PressKey(Qt::Key_Down);
  EXPECT_EQ(data.bank->data->FieldByName("CODNIVEL")->AsInteger(), 1);
  EXPECT_EQ(beeps.Count(), 1);
  data.bank->data->Edit();
  // Opening the tables may have scrolled the levels already, so the later check compares with this
  // value and not with zero.
  const int32_t scrollsBefore = data.levelScrolls;
  // Alt+Down opens the list without choosing. Down then moves from "Básico" to "Medio", and Return
  // takes it, which sets the key to 2.
  test::PressKey(Qt::Key_Down, Qt::AltModifier);
  ASSERT_TRUE(combo->DroppedDown());
  test::Screenshot(QStringLiteral("db_lookup_dropped"));
  test::PressKey(Qt::Key_Down);
  test::PressKey(Qt::Key_Return);
  EXPECT_FALSE(combo->DroppedDown());
  EXPECT_EQ(data.bank->data->FieldByName("CODNIVEL")->AsInteger(), 2);
  // Choosing moves the list table itself to the chosen record, besides setting the key.
  EXPECT_EQ(data.levels->data->FieldByName("NIVEL")->AsString(), "Medio");
  EXPECT_GT(data.levelScrolls, scrollsBefore);
  EXPECT_EQ(combo->Text(), QStringLiteral("Medio"));
  // Letters choose by the start of the text.
  test::TypeText(QStringLiteral("s"));
  EXPECT_EQ(data.bank->data->FieldByName("CODNIVEL")->AsInteger(), 3);
  data.bank->data->Post();
  // The next question's key moves the list table too.
  data.levels->data->First();
  data.bank->data->Next();
  EXPECT_EQ(data.levels->data->FieldByName("CODIGO")->AsInteger(), 3);
  EXPECT_EQ(combo->Text(), QStringLiteral("Superior"));
}

TEST(DataLookupWindow, UnboundLookupKeepsItsChoiceAndDeleteClearsIt) {
  LookupData data;
  std::unique_ptr<TForm> form(CreateForm<TForm>(nullptr));
  auto* combo = new TDBLookupComboBox(form.get());
  combo->SetBounds(10, 10, 200, 21);
  // With a list source but no data source there is no field to write to: the choice lives in
  // KeyValue, and no edit state is needed.
  combo->SetListSource(data.levels->source);
  combo->SetKeyField("CODIGO");
  combo->SetListField("NIVEL");
  int32_t clicks = 0;
  combo->OnClick = [&](TObject*) { ++clicks; };
  test::ShowAndActivate(form.get());
  combo->SetFocus();
  EXPECT_TRUE(combo->KeyValue().IsNull());
  test::PressKey(Qt::Key_Down);  // no choice yet: the first item
  EXPECT_EQ(combo->KeyValue().AsInteger(), 1);
  test::PressKey(Qt::Key_Down);
  EXPECT_EQ(combo->KeyValue().AsInteger(), 2);
  EXPECT_EQ(data.levels->data->FieldByName("CODIGO")->AsInteger(), 2);
  // One OnClick for each of the two choices made by key.
  EXPECT_EQ(clicks, 2);
  // Delete returns the box to no choice: a null key and an empty text.
  test::PressKey(Qt::Key_Delete);
  EXPECT_TRUE(combo->KeyValue().IsNull());
  EXPECT_EQ(combo->Text(), QString());
  // A key set by code has the same effects as a choice: the text appears and the list table moves
  // to the record.
  combo->SetKeyValue(3);
  EXPECT_EQ(combo->Text(), QStringLiteral("Superior"));
  EXPECT_EQ(data.levels->data->FieldByName("CODIGO")->AsInteger(), 3);
}

// A grid column on the lookup field shows the list table's text, and follows
// a change of the key.
TEST(DataLookupWindow, GridColumnOfTheLookupFieldShowsTheListText) {
  LookupData data;
  std::unique_ptr<TForm> form(CreateForm<TForm>(nullptr));
  form->SetClientSize(300, 200);
  auto* grid = new TDBGrid(form.get());
  grid->SetBounds(10, 10, 280, 120);
  for (const char* name : {"CODIGO", "sNivel"}) grid->AddColumn()->SetFieldName(name);
  grid->SetDataSource(data.bank->source);
  test::ShowAndActivate(form.get());
  QAbstractItemModel* model = grid->View()->model();
  ASSERT_EQ(model->rowCount(), 2);
  // The field has no display label, so the title falls back to its name.
  EXPECT_EQ(model->headerData(1, Qt::Horizontal).toString(), QStringLiteral("sNivel"));
  EXPECT_EQ(model->data(model->index(0, 1)).toString(), QString::fromUtf8("Básico"));
  EXPECT_EQ(model->data(model->index(1, 1)).toString(), QStringLiteral("Superior"));
  data.bank->data->Edit();
  // Only the key is written. The first row must then look up "Medio" for level 2, while the second
  // row keeps its own text.
  data.bank->data->FieldByName("CODNIVEL")->SetAsInteger(2);
  data.bank->data->Post();
  EXPECT_EQ(model->data(model->index(0, 1)).toString(), QStringLiteral("Medio"));
  EXPECT_EQ(model->data(model->index(1, 1)).toString(), QStringLiteral("Superior"));
}

TEST(DataLookupWindow, DropDownReadsOnlyTheRowsItShows) {
  TBoundData list(test::MakeTopicTable(10000));
  list.data->Open();
  std::unique_ptr<TForm> form(CreateForm<TForm>(nullptr));
  auto* combo = new TDBLookupComboBox(form.get());
  combo->SetBounds(10, 10, 200, 21);
  combo->SetDropDownRows(8);
  combo->SetListSource(list.source);
  combo->SetKeyField("CODIGO");
  combo->SetListField("TEMA");
  // A key in the middle of the 10000 records: reading from the start to reach it would go far
  // beyond the limit checked below.
  combo->SetKeyValue(5000);
  test::ShowAndActivate(form.get());
  // Reset after the form is shown, so only the reads made by dropping the list down are counted.
  list.data->ResetReads();
  combo->DropDown();
  test::ProcessEvents();
  ASSERT_TRUE(combo->DroppedDown());
  // The limit equals DropDownRows: no more than one read for each row shown.
  EXPECT_LE(list.data->Reads(), 8);
  // Filling the rows must leave the list table on the chosen record and not on the last one read.
  EXPECT_EQ(list.data->FieldByName("CODIGO")->AsInteger(), 5000);
  combo->CloseUp(false);
}

// The drop-down is as tall as the rows it shows: DropDownRows, or fewer when
// the list holds fewer records; its scroll bar shows only when records lie
// beyond the rows.
TEST(DataLookupWindow, DropDownShrinksToShortListsAndScrollsOnlyLongOnes) {
  struct Case {
    int32_t records;
    int32_t rows;
    bool scrollBar;
  };
  // Seven and eight records are the two sides of the limit: seven fit exactly without a scroll
  // bar, and the eighth brings one while the height stays at seven rows.
  const Case cases[] = {{1, 1, false}, {3, 3, false}, {7, 7, false}, {8, 7, true}, {40, 7, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.records);
    TBoundData list(test::MakeTopicTable(c.records));
    list.data->Open();
    std::unique_ptr<TForm> form(CreateForm<TForm>(nullptr));
    form->SetClientSize(240, 200);
    auto* combo = new TDBLookupComboBox(form.get());
    combo->SetName(QStringLiteral("CbTema"));
    combo->SetBounds(10, 10, 200, 21);
    // The expected row counts rest on this default, so the test stops here if it differs.
    ASSERT_EQ(combo->DropDownRows(), 7);
    combo->SetListSource(list.source);
    combo->SetKeyField("CODIGO");
    combo->SetListField("TEMA");
    combo->SetKeyValue(c.records);  // the last record: the rows end there
    test::ShowAndActivate(form.get());
    combo->DropDown();
    test::ProcessEvents(20);
    auto* dropDown = qobject_cast<QFrame*>(combo->DropDownWindow());
    // The cast gives null when there is no drop-down window or it is not a QFrame, and the lines
    // below need the frame.
    ASSERT_NE(dropDown, nullptr);
    ASSERT_TRUE(dropDown->isVisible());
    // Must match the row height the drop-down itself uses, the font height plus 2 pixels. The
    // frame is then added twice, for the top and the bottom.
    const int32_t rowHeight = dropDown->fontMetrics().height() + 2;
    EXPECT_EQ(dropDown->height(), c.rows * rowHeight + 2 * dropDown->frameWidth());
    // The scroll bar exists even when it is hidden, so the test checks its visibility and not its
    // presence.
    auto* bar = dropDown->findChild<QScrollBar*>();
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->isVisible(), c.scrollBar);
    if (c.records == 3) test::Screenshot(QStringLiteral("lookup_drop_down_three_records"));
    combo->CloseUp(false);
  }
}

// The navigator's delete button asks first: "No" keeps the record, "Sí"
// deletes it; with ConfirmDelete off it deletes without asking.
TEST(DataNavigatorWindow, DeleteAsksBeforeDeletingUnlessTold) {
  struct Case {
    bool confirm;
    bool answerYes;
    bool asked;
    int32_t recordsLeft;
  };
  // The level table starts with three records. Answering "No" keeps all three, while answering
  // "Sí" or switching the question off leaves two. In the last row answerYes has no effect because
  // nothing is asked.
  const Case cases[] = {{true, false, true, 3}, {true, true, true, 2}, {false, false, false, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.confirm << c.answerYes);
    TBoundData bound(test::MakeLevelTable());
    bound.data->Open();
    std::unique_ptr<TForm> form(CreateForm<TForm>(nullptr));
    form->SetClientSize(300, 80);
    auto* navigator = new TDBNavigator(form.get());
    navigator->SetBounds(10, 10, 280, 25);
    navigator->SetDataSource(bound.source);
    // Asking is the default; it is checked before the case replaces it.
    EXPECT_TRUE(navigator->ConfirmDelete());
    navigator->SetConfirmDelete(c.confirm);
    test::ShowAndActivate(form.get());
    bool asked = false;
    if (c.asked) {
      // Queued before the click, because the question box holds up the click until it is answered.
      test::OnNextModal([&](QWidget* window) {
        asked = true;
        auto* box = qobject_cast<QMessageBox*>(window);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->text(), QString::fromUtf8("¿Borrar registro?"));
        test::ProcessEvents(20);
        if (c.answerYes) test::Screenshot(QStringLiteral("navigator_delete_question"));
        QAbstractButton* answer = nullptr;
        for (QAbstractButton* button : box->buttons()) {
          // Qt may put an ampersand in a button's text to mark its shortcut letter, so it is
          // removed before comparing.
          if (button->text().remove(u'&') == (c.answerYes ? QString::fromUtf8("Sí") : "No"))
            answer = button;
        }
        ASSERT_NE(answer, nullptr);
        // "No" is the default button, so pressing Enter by habit keeps the record.
        EXPECT_EQ(box->defaultButton()->text().remove(u'&'), QStringLiteral("No"));
        answer->click();
      });
    }
    QTest::mouseClick(navigator->Button(nbDelete), Qt::LeftButton);
    EXPECT_EQ(asked, c.asked);
    // Zero shows that the queued answer was used. The clear after it keeps one left over from a
    // failed case out of the next.
    EXPECT_EQ(test::PendingModalActions(), 0);
    test::ClearModalActions();
    EXPECT_EQ(bound.data->RecordCount(), c.recordsLeft);
    // The dataset starts on "Básico". Once that record is deleted, the one after it, "Medio",
    // becomes current.
    EXPECT_EQ(bound.data->FieldByName("NIVEL")->AsString(),
              c.recordsLeft == 3 ? "Básico" : "Medio");
  }
}

}  // namespace
}  // namespace tk
