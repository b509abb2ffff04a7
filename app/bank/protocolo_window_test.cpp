// The edit-dialog protocol over every dialog of the question bank, in each
// mode, with failures injected through the dialog's table: a start that
// fails is shown once on the first paint, logged once, and closes the
// dialog with the table browsing; a post or delete that fails is shown at
// once and keeps the dialog open with what was typed, and a second Aceptar
// succeeds once the cause is gone.
#include <QApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/bank/banco_comun.h"
#include "app/bank/ed_niveles.h"
#include "app/bank/ed_preguntas.h"
#include "app/bank/ed_temas.h"
#include "app/bank/ed_textos.h"
#include "app/bank/testing/banco_prueba.h"
#include "app/core/modulo_datos.h"
#include "toolkit/data/data_set.h"
#include "toolkit/ui/button.h"
#include "toolkit/ui/edit.h"
#include "toolkit/ui/memo.h"
#include "toolkit/ui/testing/ui_test_kit.h"

namespace marvolen {
namespace {

using tk::test::FindControl;

// One dialog of the bank: how to show it, its table and file, the control
// its required text is typed into and the field that text lands in.
struct TDialogo {
  const char* Nombre;
  std::function<int32_t(uint8_t modo)> Mostrar;
  std::function<tk::TDataSet*(TFormDatos&)> Tabla;
  const char* Fichero;
  const char* Control;
  const char* Campo;
  // Fills in what else the dialog needs before Aceptar (nothing: null).
  std::function<void(QWidget* dialogo)> Completar;
};

const std::vector<TDialogo>& Dialogos() {
  static const std::vector<TDialogo> dialogos = {
      {"EdTemas", [](uint8_t m) { return Mostrar_Dialogo<TFormEdTemas>(m); },
       [](TFormDatos& d) -> tk::TDataSet* { return d.TblTemas; }, "Temas", "EditTema", "TEMA", nullptr},
      {"EdNiveles", [](uint8_t m) { return Mostrar_Dialogo<TFormEdNiveles>(m); },
       [](TFormDatos& d) -> tk::TDataSet* { return d.TblNiveles; }, "Niveles", "EditNivel",
       "NIVEL", nullptr},
      {"EdPreguntas", [](uint8_t m) { return Mostrar_Dialogo<TFormEdPreguntas>(m); },
       [](TFormDatos& d) -> tk::TDataSet* { return d.TblPreguntas; }, "Preguntas",
       "DbmPregunta", "PREGUNTA",
       [](QWidget* w) {
         // The level by keyboard ("Intermedio"; the first level was renamed
         // by the rows before).
         FindControl<QWidget>(w, QStringLiteral("CbNivel"))->setFocus();
         tk::test::TypeText(QStringLiteral("I"));
       }},
      {"EdEncabezado", [](uint8_t m) { return Mostrar_Dialogo<TFormEdEncabezado>(m); },
       [](TFormDatos& d) -> tk::TDataSet* { return d.TblEncabezados; }, "Encabezado",
       "DbmEncabezado", "ENCABEZADO", nullptr},
      {"EdPie", [](uint8_t m) { return Mostrar_Dialogo<TFormEdPie>(m); },
       [](TFormDatos& d) -> tk::TDataSet* { return d.TblPies; }, "Pies", "DbmPie", "PIE",
       nullptr},
  };
  return dialogos;
}

const char* const kIntento[] = {"Error al intentar AÑADIR registro.",
                                "Error al intentar EDITAR registro."};
const char* const kFallo[] = {"Error al AÑADIR registro.", "Error al EDITAR registro.",
                              "Error al ELIMINAR registro."};

QString Texto_De(QWidget* control) {
  if (auto* edit = dynamic_cast<tk::TEdit*>(control)) return edit->Text();
  if (auto* memo = dynamic_cast<tk::TMemo*>(control)) return memo->Text();
  return QStringLiteral("<no text control>");
}

void Escribir(QWidget* control, const QString& texto) {
  control->setFocus();
  if (auto* edit = dynamic_cast<tk::TEdit*>(control)) edit->selectAll();
  if (auto* memo = dynamic_cast<tk::TMemo*>(control)) memo->selectAll();
  tk::test::TypeText(texto);
}

class ProtocoloVentanaTest : public ::testing::Test {
 protected:
  ProtocoloVentanaTest() {
    // The header and footer lists' callers open their tables.
    banco_.Datos().TblEncabezados->Open();
    banco_.Datos().TblPies->Open();
  }
  void TearDown() override {
    EXPECT_EQ(tk::test::PendingModalActions(), 0);
    tk::test::ClearModalActions();
    tk::test::ProcessEvents();
  }
  test::TBancoPrueba banco_;
};

TEST_F(ProtocoloVentanaTest, AStartThatFailsIsShownOnceOnTheFirstPaintAndClosesTheDialog) {
  for (const TDialogo& d : Dialogos()) {
    for (const uint8_t modo : {kModoAnadir, kModoEditar}) {
      SCOPED_TRACE(std::string(d.Nombre) + " mode " + std::to_string(modo));
      tk::TDataSet* tabla = d.Tabla(banco_.Datos());
      tabla->First();
      const std::vector<std::string> antes = banco_.Filas(d.Fichero, {"CODIGO", d.Campo});
      const int32_t registrados = banco_.Errores_Registrados();
      const auto falla = [](tk::TDataSet*) { throw std::runtime_error("fallo inyectado"); };
      if (modo == kModoAnadir)
        tabla->BeforeInsert = falla;
      else
        tabla->BeforeEdit = falla;
      test::TAvisosGrabados avisos;
      // The error box opens over the dialog on screen, not after it closed.
      bool sobreElDialogo = false;
      avisos.OnAviso = [&](const TAviso&) {
        QWidget* delante = QApplication::activeModalWidget();
        sobreElDialogo = dynamic_cast<TFormEdicion*>(delante) != nullptr && delante->isVisible();
      };
      {
        // A dialog still open after 3 s is ended (and the result says so).
        QObject guardia;
        QTimer::singleShot(3000, &guardia, [] {
          if (auto* w = dynamic_cast<tk::TForm*>(QApplication::activeModalWidget()))
            w->SetModalResult(tk::mrAbort);
        });
        EXPECT_EQ(d.Mostrar(modo), tk::mrCancel);
      }
      tabla->BeforeInsert = nullptr;
      tabla->BeforeEdit = nullptr;
      EXPECT_TRUE(sobreElDialogo);
      ASSERT_EQ(avisos.Count(), 1);
      EXPECT_TRUE(avisos.Textos()[0].starts_with(kIntento[modo])) << avisos.Textos()[0];
      EXPECT_NE(avisos.Textos()[0].find("fallo inyectado"), std::string::npos);
      EXPECT_EQ(banco_.Errores_Registrados(), registrados + 1);
      EXPECT_FALSE(Excepcion.Hay_Error());
      EXPECT_EQ(tabla->State(), tk::dsBrowse);
      EXPECT_EQ(banco_.Filas(d.Fichero, {"CODIGO", d.Campo}), antes);
    }
  }
}

TEST_F(ProtocoloVentanaTest, AFailedPostKeepsTheDialogAndItsTextUntilASecondAceptar) {
  for (const TDialogo& d : Dialogos()) {
    for (const uint8_t modo : {kModoAnadir, kModoEditar}) {
      SCOPED_TRACE(std::string(d.Nombre) + " mode " + std::to_string(modo));
      tk::TDataSet* tabla = d.Tabla(banco_.Datos());
      tabla->First();
      const size_t filas = banco_.Filas(d.Fichero, {"CODIGO"}).size();
      // The edits are upper-case.
      const std::string texto = "PRUEBA " + std::to_string(modo);
      int32_t fallos = 1;
      tabla->BeforePost = [&](tk::TDataSet*) {
        if (fallos-- > 0) throw std::runtime_error("disco lleno");
      };
      test::TAvisosGrabados avisos;
      tk::test::OnNextModal([&](QWidget* w) {
        auto* control = FindControl<QWidget>(w, QString::fromLatin1(d.Control));
        auto* aceptar = FindControl<tk::TButton>(w, QStringLiteral("BtnAceptar"));
        if (d.Completar) d.Completar(w);
        Escribir(control, QString::fromStdString(texto));
        tk::test::ClickOn(aceptar);
        ASSERT_EQ(avisos.Count(), 1);
        EXPECT_TRUE(avisos.Textos()[0].starts_with(kFallo[modo])) << avisos.Textos()[0];
        EXPECT_TRUE(w->isVisible());
        EXPECT_EQ(tabla->State(), modo == kModoAnadir ? tk::dsInsert : tk::dsEdit);
        EXPECT_EQ(Texto_De(control).toStdString(), texto);
        tk::test::ClickOn(aceptar);
      });
      EXPECT_EQ(d.Mostrar(modo), tk::mrOk);
      tabla->BeforePost = nullptr;
      EXPECT_EQ(avisos.Count(), 1);
      EXPECT_EQ(tabla->State(), tk::dsBrowse);
      EXPECT_EQ(banco_.Contar(d.Fichero, d.Campo, texto), 1);
      EXPECT_EQ(banco_.Filas(d.Fichero, {"CODIGO"}).size(),
                filas + (modo == kModoAnadir ? 1u : 0u));
    }
  }
}

TEST_F(ProtocoloVentanaTest, AFailedDeleteKeepsTheDialogUntilASecondAceptar) {
  for (const TDialogo& d : Dialogos()) {
    SCOPED_TRACE(d.Nombre);
    tk::TDataSet* tabla = d.Tabla(banco_.Datos());
    tabla->Last();
    const std::string codigo = tabla->FieldByName("CODIGO")->AsString();
    int32_t fallos = 1;
    tabla->BeforeDelete = [&](tk::TDataSet*) {
      if (fallos-- > 0) throw std::runtime_error("registro bloqueado");
    };
    test::TAvisosGrabados avisos({true, true});
    tk::test::OnNextModal([&](QWidget* w) {
      auto* aceptar = FindControl<tk::TButton>(w, QStringLiteral("BtnAceptar"));
      tk::test::ClickOn(aceptar);
      ASSERT_EQ(avisos.Count(), 2);  // the question, then the error
      EXPECT_TRUE(avisos.Textos()[1].starts_with(kFallo[kModoEliminar])) << avisos.Textos()[1];
      EXPECT_TRUE(w->isVisible());
      tk::test::ClickOn(aceptar);
    });
    EXPECT_EQ(d.Mostrar(kModoEliminar), tk::mrOk);
    tabla->BeforeDelete = nullptr;
    EXPECT_EQ(avisos.Count(), 3);
    EXPECT_EQ(banco_.Contar(d.Fichero, "CODIGO", codigo), 0);
  }
}

}  // namespace
}  // namespace marvolen
