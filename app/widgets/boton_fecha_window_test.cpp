// The date button beside plain, masked and data-aware edits: the date text
// checks, its place and enabled state, the click that warns, opens the
// picker and writes the chosen date back (the picker answered from inside its
// own loop), and the right-click that offers today.
#include "app/widgets/boton_fecha.h"

#include <gtest/gtest.h>

#include <QTest>

#include <memory>

#include "app/core/testing/avisos_grabados.h"
#include "app/widgets/calendar.h"
#include "app/widgets/calendario.h"
#include "platform/testing/fixed_clock.h"
#include "toolkit/data/field.h"
#include "toolkit/ui/button.h"
#include "toolkit/ui/db_edit.h"
#include "toolkit/ui/edit.h"
#include "toolkit/ui/mask_edit.h"
#include "toolkit/ui/testing/db_test_kit.h"
#include "toolkit/ui/testing/ui_test_kit.h"

namespace marvolen {
namespace {

tk::TDateTime Fecha(int32_t year, int32_t month, int32_t day) {
  return tk::EncodeDate(year, month, day);
}

const tk::TDateTime kHoy = Fecha(2004, 3, 5);
const QString kAvisoFechaMala = QStringLiteral("La fecha \"%1\" no es correcta");

TEST(BotonFechaTexto, ValidAndEmptyDateTexts) {
  tBotonFecha button(nullptr);
  const struct {
    const char* text;
    bool valid;
    bool validWhenEmptyAllowed;
    bool empty;
  } cases[] = {
      {"31/12/2099", true, true, false},
      {"01/01/1900", true, true, false},
      {"5/3/2004", true, true, false},
      {"01/01/2100", false, false, false},
      {"31/12/1899", false, false, false},
      {"32/01/2000", false, false, false},
      {"29/02/2003", false, false, false},
      {"abc", false, false, false},
      {"", false, true, true},
      {"  /  /    ", false, false, true},
      {"__/__/____", false, false, true},
      {" ", false, false, false},
  };
  for (const auto& c : cases) {
    const QString text = QString::fromUtf8(c.text);
    button.SetfVacia(false);
    EXPECT_EQ(button.IsValidDateText(text), c.valid) << c.text;
    button.SetfVacia(true);
    EXPECT_EQ(button.IsValidDateText(text), c.validWhenEmptyAllowed) << c.text;
    EXPECT_EQ(tBotonFecha::IsEmptyDateText(text), c.empty) << c.text;
  }
}

// A window with a plain edit, a masked edit and a data-aware edit of the
// saved exams' date, each with its date button.
class BotonFechaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto table = std::make_shared<tk::test::TMemoryTable>();
    table->AddField("FECHA", tk::ftDate);
    table->AddField("DESCRIPCION", tk::ftString, 20);
    table->AppendValues({Fecha(2001, 2, 3), "Primero"});
    bound_ = std::make_unique<tk::test::TBoundData>(table);
    bound_->data->Open();
    bound_->data->FieldByName("FECHA")->SetEditMask("!99/99/9999;1;_");

    form_ = new tk::TForm(nullptr);
    form_->SetClientSize(400, 200);
    plain_ = new tk::TEdit(form_);
    plain_->SetName(QStringLiteral("EditFecha"));
    plain_->SetBounds(10, 40, 150, 21);
    masked_ = new tk::TMaskEdit(form_);
    masked_->SetName(QStringLiteral("EditMascara"));
    masked_->SetEditMask(QStringLiteral("!99/99/9999;1;_"));
    masked_->SetBounds(10, 80, 150, 30);
    data_ = new tk::TDBEdit(form_);
    data_->SetName(QStringLiteral("EditFechaExamen"));
    data_->SetBounds(10, 130, 150, 21);
    data_->SetDataSource(bound_->source);
    data_->SetDataField("FECHA");
    plainButton_ = Button("BtnFecha", plain_);
    maskedButton_ = Button("BtnFechaMascara", masked_);
    dataButton_ = Button("BtnFechaExamen", data_);
    tk::test::ShowAndActivate(form_);
    tk::test::ProcessEvents();
  }
  void TearDown() override {
    EXPECT_EQ(tk::test::PendingModalActions(), 0);
    tk::test::ClearModalActions();
    delete form_;
    bound_.reset();
    tk::test::ProcessEvents();
  }
  tBotonFecha* Button(const char* name, tk::TEdit* edit) {
    auto* button = new tBotonFecha(form_);
    button->SetName(QString::fromLatin1(name));
    button->SetBounds(300, 0, 20, 20);
    button->SetEditComp(edit);
    return button;
  }
  // A click on a button of the window, active again after the last picker.
  void Pulsar(tBotonFecha* button) {
    tk::test::WaitUntilActive(form_);
    tk::test::ClickOn(button);
  }
  tk::TField* Campo() { return bound_->data->FieldByName("FECHA"); }
  // Answers the next picker: records the date it opened on, then shows the
  // given date and accepts it (or cancels with 0).
  void ResponderSelector(tk::TDateTime elegida) {
    tk::test::OnNextModal([this, elegida](QWidget* window) {
      auto* picker = dynamic_cast<TFmCalendario*>(window);
      ASSERT_NE(picker, nullptr);
      tk::test::WaitUntilActive(picker);
      abiertoEn_ = picker->GetCalendarDate();
      captionSelector_ = picker->Caption();
      if (elegida == 0) {
        tk::test::ClickOn(picker->BtnCancelar);
        return;
      }
      picker->SetCalendarDate(elegida);
      tk::test::ClickOn(picker->BtnAceptar);
    });
  }

  platform::test::TFixedClock hoy_{kHoy};
  std::unique_ptr<tk::test::TBoundData> bound_;
  tk::TForm* form_ = nullptr;
  tk::TEdit* plain_ = nullptr;
  tk::TMaskEdit* masked_ = nullptr;
  tk::TDBEdit* data_ = nullptr;
  tBotonFecha* plainButton_ = nullptr;
  tBotonFecha* maskedButton_ = nullptr;
  tBotonFecha* dataButton_ = nullptr;
  tk::TDateTime abiertoEn_ = -1;
  QString captionSelector_;
};

TEST_F(BotonFechaTest, PlacesItselfBesideItsEditAndFollowsItsState) {
  EXPECT_EQ(plainButton_->Hint(), QStringLiteral("Seleccionar una fecha"));
  EXPECT_TRUE(plainButton_->ShowHint());
  EXPECT_EQ(plainButton_->Titulo(), QString());
  EXPECT_EQ(QRect(plainButton_->Left(), plainButton_->Top(), plainButton_->Width(),
                  plainButton_->Height()),
            QRect(162, 40, 21, 24));
  EXPECT_EQ(QRect(maskedButton_->Left(), maskedButton_->Top(), maskedButton_->Width(),
                  maskedButton_->Height()),
            QRect(162, 80, 30, 30));
  // Placed once: moving the edit later leaves the button where it is.
  plain_->SetLeft(40);
  plainButton_->Repaint();
  EXPECT_EQ(plainButton_->Left(), 162);

  EXPECT_TRUE(plainButton_->Enabled());
  plain_->SetReadOnly(true);
  plainButton_->Repaint();
  EXPECT_FALSE(plainButton_->Enabled());
  plain_->SetReadOnly(false);
  plain_->SetEnabled(false);
  plainButton_->Repaint();
  EXPECT_FALSE(plainButton_->Enabled());
  plain_->SetEnabled(true);
  plainButton_->Repaint();
  EXPECT_TRUE(plainButton_->Enabled());

  // A data-aware edit's button works only while its record is edited.
  EXPECT_FALSE(dataButton_->Enabled());
  bound_->data->Edit();
  dataButton_->Repaint();
  EXPECT_TRUE(dataButton_->Enabled());
  data_->SetReadOnly(true);
  dataButton_->Repaint();
  EXPECT_FALSE(dataButton_->Enabled());
  data_->SetReadOnly(false);
  bound_->data->Cancel();
  bound_->data->Insert();
  dataButton_->Repaint();
  EXPECT_TRUE(dataButton_->Enabled());
  bound_->data->Cancel();
  dataButton_->Repaint();
  EXPECT_FALSE(dataButton_->Enabled());
}

TEST_F(BotonFechaTest, AWrongDateWarnsAndThePickerOpensOnToday) {
  for (const char* text : {"31/12/1899", "01/01/2100", "32/01/2000"}) {
    test::TAvisosGrabados avisos;
    plain_->SetText(QString::fromUtf8(text));
    ResponderSelector(Fecha(2010, 10, 12));
    Pulsar(plainButton_);
    ASSERT_EQ(avisos.Count(), 1) << text;
    EXPECT_EQ(avisos.Avisos()[0].Caption, QStringLiteral("Error"));
    EXPECT_EQ(avisos.Avisos()[0].Kind, kAvisoAtencion);
    EXPECT_EQ(avisos.Avisos()[0].Texto, kAvisoFechaMala.arg(QString::fromUtf8(text)));
    EXPECT_EQ(abiertoEn_, kHoy) << text;
    EXPECT_EQ(plain_->Text(), QStringLiteral("12/10/2010"));
  }
}

TEST_F(BotonFechaTest, AGoodOrEmptyDateOpensThePickerWithoutAWarning) {
  test::TAvisosGrabados avisos;
  plain_->SetText(QStringLiteral("31/12/2099"));
  plainButton_->SetTitulo(QStringLiteral("Fecha del examen"));
  ResponderSelector(0);
  Pulsar(plainButton_);
  EXPECT_EQ(abiertoEn_, Fecha(2099, 12, 31));
  EXPECT_EQ(captionSelector_, QStringLiteral("Fecha del examen"));
  EXPECT_EQ(plain_->Text(), QStringLiteral("31/12/2099"));  // cancelled

  plain_->SetText(QString());
  plainButton_->SetTitulo(QString());
  ResponderSelector(0);
  Pulsar(plainButton_);
  EXPECT_EQ(abiertoEn_, kHoy);
  EXPECT_EQ(captionSelector_, QStringLiteral("Seleccionar una fecha"));

  // The empty mask shows "__/__/____" and reads "  /  /    ".
  EXPECT_EQ(masked_->EditText(), QStringLiteral("__/__/____"));
  ResponderSelector(Fecha(2004, 4, 1));
  Pulsar(maskedButton_);
  EXPECT_EQ(abiertoEn_, kHoy);
  EXPECT_EQ(masked_->Text(), QStringLiteral("01/04/2004"));
  EXPECT_EQ(avisos.Count(), 0);
  tk::test::WaitUntilActive(form_);
  EXPECT_TRUE(masked_->hasFocus());
}

TEST_F(BotonFechaTest, ADataAwareEditGetsTheDateOnlyWhileItsRecordIsEdited) {
  test::TAvisosGrabados avisos;
  bound_->data->Edit();
  dataButton_->Repaint();
  ResponderSelector(Fecha(2005, 6, 7));
  Pulsar(dataButton_);
  EXPECT_EQ(abiertoEn_, Fecha(2001, 2, 3));
  EXPECT_EQ(Campo()->AsDateTime(), Fecha(2005, 6, 7));
  bound_->data->Post();
  EXPECT_EQ(Campo()->AsDateTime(), Fecha(2005, 6, 7));

  // A browsing record disables the button at its next painting, so a mouse
  // click opens nothing; a click by code finds nothing to write into.
  bound_->data->Cancel();
  tk::test::WaitUntilActive(form_);
  dataButton_->Repaint();
  ASSERT_FALSE(dataButton_->Enabled());
  abiertoEn_ = -1;
  ResponderSelector(0);
  tk::test::ClickOn(dataButton_);
  EXPECT_EQ(abiertoEn_, -1);
  tk::test::ClearModalActions();
  ResponderSelector(Fecha(2006, 1, 1));
  dataButton_->Click();
  EXPECT_EQ(abiertoEn_, Fecha(2005, 6, 7));
  EXPECT_EQ(bound_->data->State(), tk::dsBrowse);
  EXPECT_EQ(Campo()->AsDateTime(), Fecha(2005, 6, 7));

  // With AutoEdit the browsing record is put into edit and written.
  bound_->source->SetAutoEdit(true);
  tk::test::WaitUntilActive(form_);
  ResponderSelector(Fecha(2006, 1, 1));
  dataButton_->Click();
  EXPECT_EQ(bound_->data->State(), tk::dsEdit);
  EXPECT_EQ(Campo()->AsDateTime(), Fecha(2006, 1, 1));
  EXPECT_EQ(avisos.Count(), 0);
}

TEST_F(BotonFechaTest, ADisabledEditOpensNoPicker) {
  plain_->SetEnabled(false);
  plainButton_->Repaint();
  ASSERT_FALSE(plainButton_->Enabled());
  Pulsar(plainButton_);
  // Even a click by code finds the edit disabled and opens nothing.
  plainButton_->Click();
  tk::test::ProcessEvents();
  EXPECT_EQ(plain_->Text(), QString());
}

TEST_F(BotonFechaTest, RightClickOffersToday) {
  auto rightClick = [](tBotonFecha* button) {
    QTest::mouseClick(button, Qt::RightButton, Qt::NoModifier, QPoint(5, 5));
  };
  {
    // An edit holding a date asks first; "No" leaves it.
    test::TAvisosGrabados avisos({false});
    plain_->SetText(QStringLiteral("01/01/2000"));
    rightClick(plainButton_);
    ASSERT_EQ(avisos.Count(), 1);
    EXPECT_EQ(avisos.Avisos()[0].Caption, QStringLiteral("Atención"));
    EXPECT_EQ(avisos.Avisos()[0].Texto, QStringLiteral("¿Desea obtener la fecha de hoy?"));
    EXPECT_TRUE(avisos.Avisos()[0].DefaultNo);
    EXPECT_EQ(avisos.Avisos()[0].Buttons, kBotonesSiNo);
    EXPECT_EQ(plain_->Text(), QStringLiteral("01/01/2000"));
  }
  {
    test::TAvisosGrabados avisos({true});
    rightClick(plainButton_);
    EXPECT_EQ(avisos.Count(), 1);
    EXPECT_EQ(plain_->Text(), QStringLiteral("05/03/2004"));
    EXPECT_TRUE(plain_->hasFocus());
  }
  {
    // An empty edit is filled at once; the left button does nothing of this.
    test::TAvisosGrabados avisos;
    plain_->SetText(QString());
    QTest::mouseRelease(plainButton_, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    EXPECT_EQ(plain_->Text(), QString());
    rightClick(plainButton_);
    EXPECT_EQ(avisos.Count(), 0);
    EXPECT_EQ(plain_->Text(), QStringLiteral("05/03/2004"));
  }
  {
    // The field of a data-aware edit gets today as a date-time.
    test::TAvisosGrabados avisos({true});
    bound_->data->Edit();
    dataButton_->Repaint();
    rightClick(dataButton_);
    EXPECT_EQ(avisos.Count(), 1);
    EXPECT_EQ(Campo()->AsDateTime(), kHoy);
  }
}

}  // namespace
}  // namespace marvolen
