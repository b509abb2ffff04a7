// The message box as a user meets it: its layout for each text length,
// kind and button set, the answers of Enter, Esc, the close box and the
// buttons, the beeps, and a box shown before any main window exists.
#include "app/core/avisos.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontInfo>
#include <QFontMetrics>
#include <QTest>

#include <cmath>
#include <optional>

#include "toolkit/ui/application.h"
#include "toolkit/ui/button.h"
#include "toolkit/ui/image.h"
#include "toolkit/ui/image_list.h"
#include "toolkit/ui/label.h"
#include "toolkit/ui/panel.h"
#include "toolkit/ui/testing/ui_test_kit.h"

namespace marvolen {
namespace {

// Rounds as the box does: lrint, in the default rounding mode, takes halves to the even neighbour,
// so 43.5 gives 44 and 44.5 gives 44 too. Plain integer division or std::round would put some
// expected positions one pixel off.
int32_t Par(double value) {
  return static_cast<int32_t>(std::lrint(value));
}

// Expected widths and line heights are measured in this font instead of being written as
// constants, so the layout checks hold only while it matches the label's font.
// KindsGiveCaptionIconAndBeep checks that font's size and weight.
QFontMetrics Medidas() {
  return QFontMetrics(tk::MakeFont(QStringLiteral("Arial"), 9, true));
}

// A text of exactly 200 pixels in the box's font, when the font allows one.
std::optional<QString> TextoDe200() {
  // Works by trial. For each pair of letters and each count of wide ones, narrow letters are added
  // until the text reaches or passes 200 pixels, and only an exact hit counts. With advances of 7
  // and 3, no wide letter ends at 201 and one at 202, but two give 14 + 62 * 3 = 200.
  const QFontMetrics metrics = Medidas();
  for (const QChar wide : {u'x', u'm', u'W', u'a'})
    for (const QChar narrow : {u'i', u'l', u'.', u'j', u't'})
      for (int32_t n = 0; n < 60; ++n) {
        QString text(n, wide);
        while (metrics.horizontalAdvance(text) < 200) text += narrow;
        if (metrics.horizontalAdvance(text) == 200) return text;
      }
  // No pair hits 200 in this font; the layout test then runs without its exact case instead of
  // failing.
  return std::nullopt;
}

// Leer fills this by position, so the order of the fields must match its list. Swapping two of the
// integers would still compile and compare the wrong measures.
struct Layout {
  int32_t width, height;
  int32_t labelLeft, labelTop, labelWidth, labelHeight;
  tk::TAlignment alignment;
  bool wrapped;
  int32_t iconLeft, iconTop;
};

// What the box shows, read from its controls.
Layout Leer(TFormAvisos* box) {
  return {box->Width(),
          box->Height(),
          box->LblMensaje->Left(),
          box->LblMensaje->Top(),
          box->LblMensaje->Width(),
          box->LblMensaje->Height(),
          box->LblMensaje->Alignment(),
          box->LblMensaje->WordWrap(),
          box->ImgIcono->Left(),
          box->ImgIcono->Top()};
}

// Tests act on the box through Show, which queues an action and then opens the box. TearDown
// checks that no queued action was left over.
class AvisosTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // An action still waiting means that a box the test expected never opened. This is an EXPECT
    // so that the clearing below still runs; otherwise the leftover action could fire in the next
    // test's box.
    EXPECT_EQ(tk::test::PendingModalActions(), 0);
    tk::test::ClearModalActions();
  }

  // Shows the box and runs the action on it from inside its loop.
  bool Show(const QString& caption, const QString& text, bool defaultNo, TipoAviso kind,
            BotonesAviso buttons, std::function<void(TFormAvisos*)> action) {
    // Queued first because Mostrar_Aviso returns only after the box has closed. For the same
    // reason each action must end by closing the box with a key, a click or close().
    tk::test::OnNextModal([action](QWidget* window) {
      auto* box = dynamic_cast<TFormAvisos*>(window);
      // ASSERT_NE needs a function returning void. It can stand in this lambda but not in Show
      // itself, which returns the box's answer.
      ASSERT_NE(box, nullptr);
      action(box);
    });
    return Mostrar_Aviso(caption, text, defaultNo, kind, buttons);
  }
};

TEST_F(AvisosTest, TheBoxFitsItsTextByTheLengthRules) {
  const QFontMetrics metrics = Medidas();
  const int32_t line = metrics.height();
  const QString largo = QStringLiteral(
      "No se ha podido completar la conexión con el servidor debido a que el nombre de usuario "
      "o la palabra de acceso son incorrectos. Consulte con el administrador del sistema si "
      "desea poder realizar dicha acción en el futuro, o inténtelo más tarde.");
  struct Case {
    QString text;
    const char* what;
  };
  // The measured width decides which rules a case is checked against; the label only names it in a
  // failure. The line break case mixes CR, CR LF and LF and must count as four lines.
  std::vector<Case> cases = {
      {QStringLiteral("Hecho"), "one word"},
      {QStringLiteral("¿Desea cerrar la aplicación ahora mismo, sin más?"), "one wrapped line"},
      {largo, "several wrapped lines"},
      {QStringLiteral("Línea uno\rLínea dos\r\nLínea tres\nCuatro"), "line breaks"},
  };
  // The last branch of the checks below, for exactly 200 pixels, is reached only when this case
  // could be built.
  if (const std::optional<QString> exact = TextoDe200()) cases.push_back({*exact, "200 pixels"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // CR LF is replaced before a lone CR. The other way round, each CR LF would turn into two line
    // feeds and the expected height would be one line too large. The copy keeps the case's text as
    // it is passed to the box.
    const QStringList lines = QString(c.text)
                                  .replace(QStringLiteral("\r\n"), QStringLiteral("\n"))
                                  .replace(u'\r', u'\n')
                                  .split(u'\n');
    // The natural width is that of the widest line, not of the whole text.
    int32_t natural = 0;
    for (const QString& l : lines) natural = std::max(natural, metrics.horizontalAdvance(l));
    Show({}, c.text, false, kAvisoInformacion, kBotonAceptar, [&](TFormAvisos* box) {
      const Layout got = Leer(box);
      if (natural < 200) {
        // Below 200 the label is exactly as large as its text and the window has a fixed width of
        // 298, however short the text is.
        EXPECT_EQ(got.alignment, tk::taCenter);
        EXPECT_FALSE(got.wrapped);
        EXPECT_EQ(got.labelWidth, natural);
        EXPECT_EQ(got.labelHeight, line * lines.size());
        EXPECT_EQ(got.width, 38 + 260);
      } else if (natural > 200) {
        // Above 200 the label takes the full 450 even if the text needs less, so the window is 548
        // wide. The height is not predicted here, since it depends on where the words wrap.
        EXPECT_EQ(got.alignment, tk::taLeftJustify);
        EXPECT_TRUE(got.wrapped);
        EXPECT_EQ(got.labelWidth, 450);
        EXPECT_EQ(got.width, 450 + 38 + 60);
      } else {
        // At exactly 200 the label is left aligned like a long text but not wrapped. The width of
        // 298 equals that of a short text, so alignment is what tells the two rules apart.
        EXPECT_EQ(got.alignment, tk::taLeftJustify);
        EXPECT_FALSE(got.wrapped);
        EXPECT_EQ(got.width, 200 + 38 + 60);
      }
      // The minimum applies up to a label height of 22, as 48 + 22 + 80 = 150; from 23 on the
      // window grows with the label.
      EXPECT_EQ(got.height, std::max(48 + got.labelHeight + 80, 150));
      // The message panel fills the window above the 48-pixel button row.
      const int32_t panelWidth = box->ClientWidth();
      const int32_t panelHeight = box->ClientHeight() - 48;
      EXPECT_EQ(box->PnlMensaje->Width(), panelWidth);
      EXPECT_EQ(box->PnlMensaje->Height(), panelHeight);
      // A panel 102 high with a label of 15 gives 43.5, which must come out as 44.
      EXPECT_EQ(got.labelTop, Par((panelHeight - got.labelHeight) / 2.0));
      EXPECT_EQ(got.labelLeft, Par((panelWidth - got.labelWidth) / 2.0) + 20);
      EXPECT_EQ(got.iconLeft, got.labelLeft - 38 - 10);
      // With several lines the icon starts level with the text. With one line it is centred in the
      // panel by its own height of 38, so its top lies above that of the label.
      EXPECT_EQ(got.iconTop, got.labelHeight > line ? got.labelTop : Par((panelHeight - 38) / 2.0));
      tk::test::PressKey(Qt::Key_Escape);
    });
  }
  // The long text grew to several lines and the box with it.
  Show({}, largo, false, kAvisoError, kBotonAceptar, [&](TFormAvisos* box) {
    // Three lines is a lower bound, so the check does not depend on the exact wrapping.
    EXPECT_GE(box->LblMensaje->Height(), 3 * line);
    EXPECT_GT(box->Height(), 150);
    tk::test::Screenshot(QStringLiteral("avisos_error_largo"));
    tk::test::PressKey(Qt::Key_Return);
  });
}

TEST_F(AvisosTest, KindsGiveCaptionIconAndBeep) {
  struct Case {
    TipoAviso kind;
    const char* caption;
    int32_t beeps;
  };
  const Case cases[] = {
      {kAvisoError, "Error", 1},
      {kAvisoInformacion, "Información", 0},
      {kAvisoAtencion, "Atención", 1},
      {kAvisoConfirmacion, "Confirmación", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caption);
    // A new counter for each case, made before the box opens, so that the count read after Show
    // belongs to this box alone.
    tk::test::BeepCounter beeps;
    Show({}, QStringLiteral("Texto"), false, c.kind, kBotonAceptar, [&](TFormAvisos* box) {
      // The caption passed is empty, so this is the kind's default from Titulo_Aviso.
      EXPECT_EQ(box->Caption(), QString::fromUtf8(c.caption));
      // The icon of the kind, 38 x 38, one of four different pictures.
      EXPECT_EQ(box->ImgIcono->Picture(), box->ilIconos->Image(c.kind));
      EXPECT_EQ(box->ImgIcono->Picture().size(), QSize(38, 38));
      // Without this the icon check above would also pass if the list held one picture four times.
      for (TipoAviso other = 0; other < 4; ++other)
        if (other != c.kind) {
          EXPECT_NE(box->ilIconos->Image(other), box->ImgIcono->Picture());
        }
      // QFontInfo gives the family really used after font matching, not the one asked for, so this
      // holds only where the request resolves to Liberation Sans.
      EXPECT_EQ(QFontInfo(box->LblMensaje->Font()).family(), QStringLiteral("Liberation Sans"));
      EXPECT_TRUE(box->LblMensaje->Font().bold());
      EXPECT_EQ(box->LblMensaje->Font().pointSize(), 9);
      EXPECT_EQ(box->BtnAceptar->Font().pointSize(), 8);
      // Compared with the variable and not with its initial value, because the main window may set
      // another colour.
      EXPECT_EQ(box->PnlMensaje->Color(), Color_Avisos);
      tk::test::PressKey(Qt::Key_Return);
    });
    EXPECT_EQ(beeps.Count(), c.beeps);
  }
  // A caption given is kept; an unknown kind falls back to the error kind.
  Show(QStringLiteral("Imprimir"), QStringLiteral("x"), true, 7, kBotonesSiNo,
       [](TFormAvisos* box) {
         EXPECT_EQ(box->Caption(), QStringLiteral("Imprimir"));
         tk::test::PressKey(Qt::Key_Escape);
       });
  EXPECT_EQ(Titulo_Aviso({}, 9), QStringLiteral("Error"));
}

TEST_F(AvisosTest, ButtonSetsCaptionsPlacesAndFocus) {
  struct Case {
    BotonesAviso buttons;
    bool defaultNo;
    const char* ok;
    const char* cancel;  // nullptr: hidden
    // 0 means centred as a pair, worked out below; another value, such as 46, is the expected
    // position itself. The -1 is never compared, because a null cancel caption takes the other
    // branch.
    int32_t okLeft;      // -1: centred alone
    const char* focus;
  };
  const Case cases[] = {
      {kBotonesSiNo, true, " &Sí", " &No", 0, "BtnCancelar"},
      {kBotonesSiNo, false, " &Sí", " &No", 0, "BtnAceptar"},
      {kBotonesAceptarCancelar, false, "&Aceptar", "&Cancelar", 0, "BtnAceptar"},
      {kBotonAceptar, false, "&Aceptar", nullptr, -1, "PnlMensaje"},
      {5, false, "&Aceptar", "&Cancelar", 46, "BtnAceptar"},
  };
  for (const Case& c : cases) {
    // Kind of buttons and default in one number: 1 is Sí/No with No as default, 50 the unknown set
    // 5.
    SCOPED_TRACE(static_cast<int>(c.buttons) * 10 + c.defaultNo);
    Show({}, QStringLiteral("¿Seguro?"), c.defaultNo, kAvisoConfirmacion, c.buttons,
         [&](TFormAvisos* box) {
           const int32_t rowWidth = box->PnlBotones->Width();
           EXPECT_EQ(box->BtnAceptar->Caption(), QString::fromUtf8(c.ok));
           EXPECT_EQ(box->BtnAceptar->Width(), 100);
           EXPECT_EQ(box->BtnAceptar->Height(), 30);
           if (c.cancel) {
             EXPECT_TRUE(box->BtnCancelar->Visible());
             EXPECT_EQ(box->BtnCancelar->Caption(), QString::fromUtf8(c.cancel));
             // The pair takes 240 pixels: two buttons of 100 with 40 between them, which puts the
             // second 140 to the right of the first. In a row of 298 they stand at 29 and 169. The
             // design places, 46 and 206, leave a gap of 60 instead.
             const int32_t left = c.okLeft == 0 ? Par((rowWidth - 240) / 2.0) : c.okLeft;
             EXPECT_EQ(box->BtnAceptar->Left(), left);
             EXPECT_EQ(box->BtnCancelar->Left(), c.okLeft == 0 ? left + 140 : 206);
           } else {
             EXPECT_FALSE(box->BtnCancelar->Visible());
             EXPECT_EQ(box->BtnAceptar->Left(), Par((rowWidth - 100) / 2.0));
           }
           // Exactly one of the two is the default button, also when Cancelar is hidden.
           EXPECT_EQ(box->BtnAceptar->Default(), !c.defaultNo);
           EXPECT_EQ(box->BtnCancelar->Default(), c.defaultNo);
           // With a single button the focus stays on the message panel. Enter still answers,
           // through the default button.
           EXPECT_EQ(QApplication::focusWidget()->objectName(), QString::fromUtf8(c.focus));
           if (c.buttons == kBotonesSiNo && c.defaultNo)
             tk::test::Screenshot(QStringLiteral("avisos_confirmar_si_no"));
           tk::test::PressKey(Qt::Key_Escape);
         });
  }
}

TEST_F(AvisosTest, AnswersOfKeysButtonsAndTheCloseBox) {
  enum Action { Enter, Esc, CloseBox, ClickOk, ClickCancel };
  struct Case {
    BotonesAviso buttons;
    bool defaultNo;
    Action action;
    bool answer;
  };
  // The one-button box is the special case: Esc answers true like its button, while the close box
  // answers false. With two buttons both give false, and a click on Sí gives true even when No is
  // the default.
  const Case cases[] = {
      {kBotonesSiNo, true, Enter, false},
      {kBotonesSiNo, true, Esc, false},
      {kBotonesSiNo, true, CloseBox, false},
      {kBotonesSiNo, true, ClickOk, true},
      {kBotonesSiNo, true, ClickCancel, false},
      {kBotonesSiNo, false, Enter, true},
      {kBotonesSiNo, false, Esc, false},
      {kBotonesAceptarCancelar, false, Enter, true},
      {kBotonesAceptarCancelar, true, Enter, false},
      {kBotonAceptar, false, Enter, true},
      {kBotonAceptar, false, Esc, true},
      {kBotonAceptar, false, CloseBox, false},
      {kBotonAceptar, false, ClickOk, true},
  };
  for (const Case& c : cases) {
    // Buttons, default and action as digits: 12 is Sí/No, No as default, close box.
    SCOPED_TRACE(static_cast<int>(c.buttons) * 100 + c.defaultNo * 10 + c.action);
    const bool answer = Show({}, QStringLiteral("¿Desea continuar?"), c.defaultNo,
                             kAvisoConfirmacion, c.buttons, [&](TFormAvisos* box) {
                               switch (c.action) {
                                 case Enter:
                                   tk::test::PressKey(Qt::Key_Return);
                                   break;
                                 case Esc:
                                   tk::test::PressKey(Qt::Key_Escape);
                                   break;
                                 case CloseBox:
                                   box->close();
                                   break;
                                 case ClickOk:
                                   tk::test::ClickOn(box->BtnAceptar);
                                   break;
                                 case ClickCancel:
                                   tk::test::ClickOn(box->BtnCancelar);
                                   break;
                               }
                             });
    // Checked after Show has returned, since the answer exists only once the modal loop has ended.
    EXPECT_EQ(answer, c.answer);
  }
}

TEST_F(AvisosTest, MessagesAndQuestionsGoThroughTheSameBox) {
  tk::test::OnNextModal([](QWidget* window) {
    auto* box = dynamic_cast<TFormAvisos*>(window);
    ASSERT_NE(box, nullptr);
    EXPECT_FALSE(box->BtnCancelar->Visible());
    EXPECT_EQ(box->LblMensaje->Caption(), QStringLiteral("Copia terminada"));
    tk::test::PressKey(Qt::Key_Return);
  });
  Mensaje(QStringLiteral("Copia"), QStringLiteral("Copia terminada"), kAvisoInformacion);
  // Enter presses the default button, here No because defaultNo is true, so Confirmar must return
  // false.
  tk::test::OnNextModal([](QWidget*) { tk::test::PressKey(Qt::Key_Return); });
  EXPECT_FALSE(Confirmar({}, QStringLiteral("¿Desea cerrar la aplicación?"), true,
                         kAvisoConfirmacion, kBotonesSiNo));
}

// Start-up errors come before the main window: the box shows all the same
// and does not become the main window.
TEST_F(AvisosTest, ABoxBeforeAnyMainWindowStaysABox) {
  // The application object is shared with the other tests, so its main form is kept and put back
  // at the end.
  tk::TApplication* app = tk::Application();
  tk::TForm* main = app->MainForm();
  app->SetMainForm(nullptr);
  tk::test::OnNextModal([](QWidget* window) {
    EXPECT_NE(dynamic_cast<TFormAvisos*>(window), nullptr);
    tk::test::PressKey(Qt::Key_Escape);
  });
  Mensaje({}, QStringLiteral("No se encuentra la carpeta Datos"), kAvisoError);
  // The box must not have registered itself as the main form. An ASSERT here would leave the test
  // before the main form is restored.
  EXPECT_EQ(app->MainForm(), nullptr);
  app->SetMainForm(main);
}

}  // namespace
}  // namespace marvolen
