// The exam generation page and the manual selection window over the sample
// bank: driven by name, keys through QTest, screenshots kept. A level chosen
// in its box, proposal rows added, edited and deleted in their dialog ("Error
// en cantidad" and a quantity that is no number keep it open), an edit of a
// topic that lost its questions refused, the generation with its three
// questions; the page's save and recover buttons and popup items over the
// history windows; the manual selection's filters, jumps, additions (a repeated
// one refused, also when it came from a draw), removal, BtnFin, and the mode
// and tables after it closes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/bank/testing/banco_prueba.h"
#include "app/core/comun.h"
#include "app/core/modulo_datos.h"
#include "app/exams/ed_gen_examen.h"
#include "app/exams/ed_guarda_examen.h"
#include "app/exams/gen_examen.h"
#include "app/exams/guarda_examen.h"
#include "app/exams/historico.h"
#include "app/exams/recupera_examen.h"
#include "app/exams/selec_manu.h"
#include "app/exams/sorteo.h"
#include "engine/dataset/ordo_table.h"
#include "platform/random.h"
#include "toolkit/data/field.h"
#include "toolkit/data/variant.h"
#include "toolkit/ui/actions.h"
#include "toolkit/ui/button.h"
#include "toolkit/ui/db_edit.h"
#include "toolkit/ui/db_grid.h"
#include "toolkit/ui/db_lookup_combo_box.h"
#include "toolkit/ui/db_navigator.h"
#include "toolkit/ui/edit.h"
#include "toolkit/ui/label.h"
#include "toolkit/ui/menus.h"
#include "toolkit/ui/speed_button.h"
#include "toolkit/ui/spin_button.h"
#include "toolkit/ui/testing/ui_test_kit.h"

namespace marvolen {
namespace {

using tk::test::FindControl;

void Escribir(QWidget* control, const QString& texto) {
  control->setFocus();
  tk::test::ProcessEvents();
  if (auto* edit = dynamic_cast<QLineEdit*>(control)) edit->selectAll();
  tk::test::TypeText(texto);
}

tk::TButton* Aceptar(QWidget* dialogo) {
  return FindControl<tk::TButton>(dialogo, QStringLiteral("BtnAceptar"));
}

std::vector<std::string> Textos(const test::TAvisosGrabados& avisos) {
  return avisos.Textos();
}

class GenExamenVentanaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Datos().Abrir_Tablas_Examen();
    Modo_Actual = kModoGenExamen;
    examen_ = tk::CreateForm<TFormExamen>(nullptr);
    tk::test::ShowAndActivate(examen_);
  }
  void TearDown() override {
    EXPECT_EQ(tk::test::PendingModalActions(), 0);
    tk::test::ClearModalActions();
    delete examen_;
    Modo_Actual = kModoPresentacion;
    Nivel_Seleccionado.clear();
    tk::test::ProcessEvents();
    platform::Randomize();
  }
  TFormDatos& Datos() { return banco_.Datos(); }
  int32_t Tema(const std::string& t) { return banco_.Cargado().Temas.at(t); }
  int32_t Nivel(const std::string& n) { return banco_.Cargado().Niveles.at(n); }

  // Runs the proposal dialog through an action; dentro acts on it.
  void Dialogo(tk::TAction* accion, std::function<void(TFormEdGenExamen*)> dentro) {
    tk::test::OnNextModal([dentro](QWidget* w) {
      auto* dialogo = dynamic_cast<TFormEdGenExamen*>(w);
      ASSERT_NE(dialogo, nullptr);
      dentro(dialogo);
      if (dialogo->ModalResult() == tk::mrNone) dialogo->Close();
    });
    accion->Execute();
  }

  test::TBancoPrueba banco_;
  TFormExamen* examen_ = nullptr;
};

TEST_F(GenExamenVentanaTest, ProposalsAreAddedEditedDeletedAndGenerated) {
  tk::TDataSet* aux = Datos().TblAux;
  EXPECT_EQ(aux->RecordCount(), 4);
  EXPECT_FALSE(examen_->SbGenExamen->isEnabled());
  tk::test::Screenshot(QStringLiteral("exams_gen_examen"));

  // A level chosen with the keyboard: the counts at that level.
  examen_->CbNivel->setFocus();
  tk::test::PressKey(Qt::Key_Down);
  EXPECT_EQ(examen_->CbNivel->Text(), QStringLiteral("Básico"));
  aux->First();
  EXPECT_EQ(aux->FieldByName("NIVEL")->AsString(), "Básico");
  const std::string tema = aux->FieldByName("TEMA")->AsString();
  const int32_t disponibles = aux->FieldByName("PREGUNTAS")->AsInteger();
  tk::test::Screenshot(QStringLiteral("exams_gen_examen_nivel"));

  {
    test::TAvisosGrabados avisos;
    Dialogo(examen_->AccionAnade, [&](TFormEdGenExamen* d) {
      EXPECT_EQ(d->Caption(), QStringLiteral("Añadir Nº de preguntas"));
      EXPECT_EQ(d->LblNivel->Caption(), QStringLiteral("Nivel: "));
      EXPECT_FALSE(Aceptar(d)->isEnabled());
      Escribir(d->EditNumPreguntas, QStringLiteral("-"));
      EXPECT_FALSE(Aceptar(d)->isEnabled());  // a lone sign is no number
      Escribir(d->EditNumPreguntas, QString::number(disponibles + 1));
      EXPECT_TRUE(Aceptar(d)->isEnabled());
      tk::test::Screenshot(QStringLiteral("exams_ed_gen_examen_anadir"));
      tk::test::ClickOn(Aceptar(d));
      EXPECT_EQ(d->ModalResult(), tk::mrNone);  // "Error en cantidad" keeps it open
      EXPECT_TRUE(d->EditNumPreguntas->hasFocus());
      Escribir(d->EditNumPreguntas, QStringLiteral("1"));
      tk::test::ClickOn(d->SpinButton1->UpButton());
      EXPECT_EQ(d->EditNumPreguntas->Text(), QStringLiteral("2"));
      tk::test::ClickOn(Aceptar(d));
      EXPECT_EQ(d->ModalResult(), tk::mrOk);
    });
    EXPECT_EQ(Textos(avisos), (std::vector<std::string>{kTextoErrorCantidad}));
  }
  EXPECT_EQ(banco_.Filas("Resumen", {"TEMA", "NIVEL", "CODTEMA", "CODNIVEL", "PREGUNTAS"}),
            (std::vector<std::string>{tema + "|Básico|" + std::to_string(Tema(tema)) + "|" +
                                      std::to_string(Nivel("Básico")) + "|2"}));
  EXPECT_TRUE(examen_->SbGenExamen->isEnabled());

  // Without the level: counts over all levels, a row without a level.
  tk::test::ClickOn(examen_->SbEliminaFiltro);
  EXPECT_TRUE(examen_->CbNivel->Text().isEmpty());
  aux->Last();
  EXPECT_TRUE(aux->FieldByName("NIVEL")->AsString().empty());
  const std::string tema2 = aux->FieldByName("TEMA")->AsString();
  Dialogo(examen_->AccionAnade, [](TFormEdGenExamen* d) {
    Escribir(d->EditNumPreguntas, QStringLiteral("3"));
    tk::test::ClickOn(Aceptar(d));
  });

  // Edit the first row: its level is chosen again and the count checked.
  Datos().TblResumen->First();
  Dialogo(examen_->AccionEditar, [&](TFormEdGenExamen* d) {
    EXPECT_EQ(d->Caption(), QStringLiteral("Editar Nº de preguntas"));
    EXPECT_EQ(d->LblNivel->Caption(), QStringLiteral("Nivel: Básico"));
    EXPECT_EQ(d->EditNumPreguntas->Text(), QStringLiteral("2"));
    EXPECT_FALSE(Aceptar(d)->isEnabled());  // until the quantity changes
    Escribir(d->EditNumPreguntas, QStringLiteral("1"));
    EXPECT_TRUE(Aceptar(d)->isEnabled());
    tk::test::ClickOn(Aceptar(d));
  });
  EXPECT_EQ(examen_->CbNivel->Text(), QStringLiteral("Básico"));
  EXPECT_EQ(banco_.Filas("Resumen", {"TEMA", "NIVEL", "PREGUNTAS"}),
            (std::vector<std::string>{tema + "|Básico|1", tema2 + "||3"}));

  // Delete the last row: "No" keeps the dialog, "Sí" deletes.
  Datos().TblResumen->Last();
  {
    test::TAvisosGrabados avisos({false, true});
    Dialogo(examen_->AccionElimina, [](TFormEdGenExamen* d) {
      EXPECT_EQ(d->Caption(), QStringLiteral("Eliminar Nº de preguntas"));
      tk::test::ClickOn(Aceptar(d));
      EXPECT_EQ(d->ModalResult(), tk::mrNone);
      tk::test::ClickOn(Aceptar(d));
    });
    EXPECT_EQ(avisos.Count(), 2);
  }
  EXPECT_EQ(banco_.Filas("Resumen", {"TEMA"}), (std::vector<std::string>{tema}));

  // Generate: the three questions answered No.
  {
    test::TAvisosGrabados avisos({false, false, false});
    tk::test::ClickOn(examen_->SbGenExamen);
    EXPECT_EQ(Textos(avisos),
              (std::vector<std::string>{std::string(kTextoGenerado) + "\r" + kTextoOtrasPreguntas,
                                        kTextoEncabezado, kTextoPie}));
  }
  EXPECT_EQ(banco_.Filas("Examen", {"TEMA", "NIVEL"}),
            (std::vector<std::string>{tema + "|Básico"}));
  tk::test::Screenshot(QStringLiteral("exams_gen_examen_propuestas"));

  // Limpiar: "No" keeps the rows, "Sí" clears them and the button goes off.
  {
    test::TAvisosGrabados avisos({false, true});
    tk::test::ClickOn(examen_->SbLimpiar);
    EXPECT_EQ(banco_.Filas("Resumen", {"TEMA"}).size(), 1u);
    tk::test::ClickOn(examen_->SbLimpiar);
    EXPECT_EQ(avisos.Textos(), (std::vector<std::string>{kTextoLimpiar, kTextoLimpiar}));
  }
  EXPECT_TRUE(banco_.Filas("Resumen", {"TEMA"}).empty());
  EXPECT_FALSE(examen_->SbGenExamen->isEnabled());
  {
    test::TAvisosGrabados avisos;
    examen_->AccionEditar->Execute();
    examen_->AccionElimina->Execute();
    EXPECT_FALSE(examen_->AccionGeneraExamen->Enabled());
    examen_->AccionGeneraExamenExecute(nullptr);  // the routine itself says why
    ASSERT_EQ(avisos.Count(), 3);
    EXPECT_EQ(avisos.Avisos()[0].Caption.toStdString(), kTituloEditarResumen);
    EXPECT_EQ(avisos.Avisos()[1].Caption.toStdString(), kTituloEliminarResumen);
    EXPECT_EQ(avisos.Textos()[0], kTextoResumenVacio);
    EXPECT_EQ(avisos.Textos()[2], kTextoSinPropuestas);
  }
}

TEST_F(GenExamenVentanaTest, AnEditOfATopicWithoutQuestionsLeftIsRefused) {
  tk::TDataSet* aux = Datos().TblAux;
  examen_->CbNivel->setFocus();
  tk::test::PressKey(Qt::Key_Down);
  ASSERT_TRUE(aux->Locate("TEMA", tk::Variant(std::string("Matemáticas")), {}));
  Dialogo(examen_->AccionAnade, [](TFormEdGenExamen* d) {
    Escribir(d->EditNumPreguntas, QStringLiteral("1"));
    tk::test::ClickOn(Aceptar(d));
  });
  // The topic's basic questions move to another level.
  ordo::TOrdoTable* preguntas = Datos().TablaPreguntas;
  preguntas->SetFiltered(false);
  preguntas->SetFilter("CodTema = " + std::to_string(Tema("Matemáticas")) +
                       " and CodNivel = " + std::to_string(Nivel("Básico")));
  preguntas->SetFiltered(true);
  preguntas->First();
  while (!preguntas->IsEmpty()) {
    preguntas->Edit();
    preguntas->FieldByName("CODNIVEL")->SetAsInteger(Nivel("Avanzado"));
    preguntas->FieldByName("NIVEL")->SetAsString("Avanzado");
    preguntas->Post();
    preguntas->First();
  }
  const auto antes = banco_.Filas("Resumen", {"TEMA", "NIVEL", "CODTEMA", "CODNIVEL", "PREGUNTAS"});
  {
    test::TAvisosGrabados avisos;
    examen_->AccionEditar->Execute();  // no dialog opens
    EXPECT_EQ(Textos(avisos), (std::vector<std::string>{kTextoPropuestaSinPreguntas}));
    // Generating names the short row and draws nothing.
    examen_->AccionGeneraExamen->Execute();
    ASSERT_EQ(avisos.Count(), 2);
    EXPECT_EQ(avisos.Avisos()[1].Caption.toStdString(), kTituloGenerar);
    EXPECT_EQ(avisos.Textos()[1],
              std::string(kTextoInsuficientes) + "\nMatemáticas Básico: pedidas 1, disponibles 0");
  }
  EXPECT_EQ(banco_.Filas("Resumen", {"TEMA", "NIVEL", "CODTEMA", "CODNIVEL", "PREGUNTAS"}), antes);
  EXPECT_TRUE(banco_.Filas("Examen", {"CODIGO"}).empty());
}

// The page's save and recover buttons and popup items: Guardar follows the
// proposal rows as Generar does; the saved-exams window saves the page's
// exam, and the recover window, opened from the popup, brings it back as the
// current exam and puts the page's mode back when closed with the close box.
TEST_F(GenExamenVentanaTest, SaveAndRecoverOpenTheHistoryWindowsOverThePage) {
  tk::TMenuItem* guardarItem =
      examen_->PmResumen->findChild<tk::TMenuItem*>(QStringLiteral("GuardarExamen1"));
  tk::TMenuItem* recuperarItem =
      examen_->PmResumen->findChild<tk::TMenuItem*>(QStringLiteral("RecuperarExamen1"));
  ASSERT_NE(guardarItem, nullptr);
  ASSERT_NE(recuperarItem, nullptr);
  EXPECT_EQ(guardarItem->QtAction()->text(), QStringLiteral("Guardar Examen"));
  EXPECT_EQ(recuperarItem->QtAction()->text(), QStringLiteral("Recuperar Examen"));
  EXPECT_EQ(examen_->SbGuardar->Hint(), QStringLiteral("Guardar Examen"));
  EXPECT_EQ(examen_->SbRecuperar->Hint(), QStringLiteral("Recuperar Examen"));
  // No proposal rows: nothing to save from here, recovering always offered.
  EXPECT_FALSE(examen_->SbGuardar->isEnabled());
  EXPECT_FALSE(examen_->AccionGuardarExamen->Enabled());
  EXPECT_TRUE(examen_->SbRecuperar->isEnabled());

  const auto proponer = [this](const std::string& tema, int32_t n) {
    ASSERT_TRUE(Datos().TblAux->Locate("TEMA", tk::Variant(tema), {}));
    Dialogo(examen_->AccionAnade, [n](TFormEdGenExamen* d) {
      Escribir(d->EditNumPreguntas, QString::number(n));
      tk::test::ClickOn(Aceptar(d));
    });
  };
  const auto generar = [this] {
    test::TAvisosGrabados avisos({false, false, false});
    tk::test::ClickOn(examen_->SbGenExamen);
    EXPECT_EQ(avisos.Count(), 3);
  };
  const auto examen = [this] {
    auto filas = banco_.Filas("Examen", {"TEMA", "NIVEL", "PREGUNTA"});
    std::sort(filas.begin(), filas.end());
    return filas;
  };
  const auto guardado = [this] {
    auto filas = banco_.Filas("HistoExamen", {"TEMA", "NIVEL", "PREGUNTA"});
    std::sort(filas.begin(), filas.end());
    return filas;
  };

  proponer("Matemáticas", 3);
  EXPECT_TRUE(examen_->SbGuardar->isEnabled());
  EXPECT_TRUE(examen_->AccionGuardarExamen->Enabled());
  generar();
  const std::vector<std::string> primero = examen();
  ASSERT_EQ(primero.size(), 3u);

  // SbGuardar: the saved-exams window; Añadir saves the exam under a new
  // key (header and footer declined).
  {
    test::TAvisosGrabados avisos({false, false});
    bool visto = false;
    tk::test::OnNextModal([&](QWidget* w) {
      auto* ventana = dynamic_cast<TFormGuardaExamen*>(w);
      ASSERT_NE(ventana, nullptr);
      visto = true;
      EXPECT_EQ(ventana->Caption(), QStringLiteral("Marvolen (0 registros)"));
      tk::test::OnNextModal([](QWidget* d) {
        auto* dialogo = dynamic_cast<TFormEdGuardaExamen*>(d);
        ASSERT_NE(dialogo, nullptr);
        Escribir(dialogo->EditDescripcion, QStringLiteral("Desde la página"));
        Escribir(dialogo->EditFecha, QStringLiteral("14122026"));
        tk::test::ClickOn(dialogo->BtnAceptar);
        if (dialogo->ModalResult() == tk::mrNone) dialogo->Close();
      });
      tk::test::ClickOn(ventana->BtnAnadir);
      EXPECT_EQ(ventana->Caption(), QStringLiteral("Marvolen (1 registro)"));
      tk::test::Screenshot(QStringLiteral("exams_gen_examen_guardar"));
      tk::test::ClickOn(ventana->BtnCerrar);
    });
    tk::test::ClickOn(examen_->SbGuardar);
    EXPECT_TRUE(visto);
    ASSERT_EQ(avisos.Count(), 3);
    EXPECT_EQ(avisos.Textos()[2], kTextoGuardado);
  }
  EXPECT_EQ(guardado(), primero);
  EXPECT_EQ(Modo_Actual, kModoGenExamen);

  // Another exam replaces it; Limpiar turns Guardar off with Generar.
  proponer("Geografía e Historia", 2);
  generar();
  ASSERT_NE(examen(), primero);
  {
    test::TAvisosGrabados avisos({true});
    tk::test::ClickOn(examen_->SbLimpiar);
  }
  EXPECT_FALSE(examen_->SbGuardar->isEnabled());
  EXPECT_FALSE(examen_->SbGenExamen->isEnabled());
  EXPECT_TRUE(examen_->SbRecuperar->isEnabled());

  // The popup: Guardar off, Recuperar opens the recover window, whose
  // current exam is the saved one.
  bool recuperada = false;
  tk::test::OnNextModal([&](QWidget* w) {
    auto* menu = dynamic_cast<QMenu*>(w);
    ASSERT_NE(menu, nullptr);
    EXPECT_FALSE(guardarItem->QtAction()->isEnabled());
    EXPECT_TRUE(recuperarItem->QtAction()->isEnabled());
    tk::test::Screenshot(QStringLiteral("exams_gen_examen_menu"));
    tk::test::OnNextModal([&](QWidget* r) {
      auto* ventana = dynamic_cast<TFormRecuperaExamen*>(r);
      ASSERT_NE(ventana, nullptr);
      recuperada = true;
      EXPECT_EQ(Modo_Actual, kModoRecuperarExamen);
      EXPECT_EQ(ventana->LblTotPreg->Caption(), QStringLiteral("Total Preguntas: 3"));
      tk::test::Screenshot(QStringLiteral("exams_gen_examen_recuperar"));
      ventana->close();  // the close box
    });
    tk::test::ClickOn(menu, menu->actionGeometry(recuperarItem->QtAction()).center());
  });
  {
    // A right click on the proposal grid.
    QWidget* puerto = examen_->DBGrid1->View()->viewport();
    QContextMenuEvent clic(QContextMenuEvent::Mouse, QPoint(60, 30),
                           puerto->mapToGlobal(QPoint(60, 30)));
    QApplication::sendEvent(puerto, &clic);
    tk::test::ProcessEvents();
  }
  EXPECT_TRUE(recuperada);
  EXPECT_EQ(Modo_Actual, kModoGenExamen);
  EXPECT_FALSE(Datos().TblExamen->Active());
  EXPECT_FALSE(Datos().TblNumExamen->Active());
  EXPECT_FALSE(Datos().TblHistoExamen->Active());
  EXPECT_EQ(examen(), primero);
  // The page goes on over its own tables.
  EXPECT_TRUE(Datos().TblAux->Active());
  EXPECT_EQ(Datos().TblAux->RecordCount(), 4);
  proponer("Matemáticas", 1);
  EXPECT_TRUE(examen_->SbGuardar->isEnabled());
}

// ---- Manual selection -----------------------------------------------------------

class SelecManuVentanaTest : public ::testing::Test {
 protected:
  void TearDown() override {
    EXPECT_EQ(tk::test::PendingModalActions(), 0);
    tk::test::ClearModalActions();
    Modo_Actual = kModoPresentacion;
    tk::test::ProcessEvents();
  }
  TFormDatos& Datos() { return banco_.Datos(); }
  int32_t Tema(const std::string& t) { return banco_.Cargado().Temas.at(t); }
  int32_t Nivel(const std::string& n) { return banco_.Cargado().Niveles.at(n); }
  // The bank's questions of a topic and level (0: any), in TEMA;NIVEL order
  // (the sample bank's level codes follow the level order).
  int32_t Cuantas(int32_t tema, int32_t nivel) {
    int32_t n = 0;
    for (const std::string& f : banco_.Filas("Preguntas", {"CODTEMA", "CODNIVEL"})) {
      int32_t t = 0, v = 0;
      std::sscanf(f.c_str(), "%d|%d", &t, &v);
      if ((tema == 0 || t == tema) && (nivel == 0 || v == nivel)) ++n;
    }
    return n;
  }
  test::TBancoPrueba banco_;
};

TEST_F(SelecManuVentanaTest, FiltersJumpsAdditionsAndRemovals) {
  tk::test::OnNextModal([this](QWidget* w) {
    auto* v = dynamic_cast<TFormSelecManu*>(w);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->Caption(), QString::fromUtf8(kTituloSeleccionManual));
    ordo::TOrdoTable* preguntas = Datos().TablaPreguntas;
    EXPECT_EQ(preguntas->RecordCount(), Cuantas(0, 0));
    EXPECT_EQ(v->LblNumPregunta->Caption(), QStringLiteral("Pregunta 1 / %1").arg(Cuantas(0, 0)));
    EXPECT_TRUE(v->LblNumPregExamen->Caption().isEmpty());
    tk::test::Screenshot(QStringLiteral("exams_selec_manu"));

    // Topic only, both, level only, none (the Delete key on each box).
    v->CbTema->setFocus();
    tk::test::PressKey(Qt::Key_Down);
    const int32_t tema = v->CbTema->KeyValue().AsInteger();
    EXPECT_EQ(preguntas->RecordCount(), Cuantas(tema, 0));
    EXPECT_EQ(preguntas->FieldByName("CODTEMA")->AsInteger(), tema);
    v->CbNivel->setFocus();
    tk::test::PressKey(Qt::Key_Down);
    const int32_t nivel = v->CbNivel->KeyValue().AsInteger();
    EXPECT_EQ(preguntas->RecordCount(), Cuantas(tema, nivel));
    tk::test::Screenshot(QStringLiteral("exams_selec_manu_filtro"));
    v->CbTema->setFocus();
    tk::test::PressKey(Qt::Key_Delete);
    EXPECT_TRUE(v->CbTema->Text().isEmpty());
    EXPECT_EQ(preguntas->RecordCount(), Cuantas(0, nivel));
    v->CbNivel->setFocus();
    tk::test::PressKey(Qt::Key_Delete);
    EXPECT_EQ(preguntas->RecordCount(), Cuantas(0, 0));
    EXPECT_FALSE(preguntas->Filtered());

    // In TEMA;NIVEL order: the first question's topic is the first name.
    v->CbTema->setFocus();
    tk::test::PressKey(Qt::Key_Down);
    const int32_t total = preguntas->RecordCount();
    ASSERT_GT(total, 2);
    {
      test::TAvisosGrabados avisos;
      Escribir(v->EditNumPreg, QString::number(total));
      EXPECT_EQ(preguntas->RecNo(), total);
      Escribir(v->EditNumPreg, QStringLiteral("1"));
      EXPECT_EQ(preguntas->RecNo(), 1);
      Escribir(v->EditNumPreg, QString::number(total + 1));
      EXPECT_EQ(Textos(avisos), (std::vector<std::string>{"Error en cantidad"}));
      Escribir(v->EditNumPreg, QStringLiteral("x"));  // not taken
      EXPECT_EQ(avisos.Count(), 1);
    }
    EXPECT_TRUE(v->BtnFin->isEnabled());
    tk::test::ClickOn(v->BtnFin);
    EXPECT_EQ(preguntas->RecNo(), total);
    EXPECT_FALSE(v->BtnFin->isEnabled());
    v->DBNavigator1->BtnClick(tk::nbPrior);
    EXPECT_TRUE(v->BtnFin->isEnabled());

    // Add the question twice: the second is refused.
    const int32_t codigo = preguntas->FieldByName("CODIGO")->AsInteger();
    {
      test::TAvisosGrabados avisos;
      tk::test::ClickOn(v->BtnAnadir);
      tk::test::ClickOn(v->BtnAnadir);
      EXPECT_EQ(Textos(avisos), (std::vector<std::string>{kTextoPreguntaRepetida}));
    }
    EXPECT_EQ(banco_.Filas("Examen", {"CODIGO", "NUMPREGUNTA"}),
              (std::vector<std::string>{std::to_string(codigo) + "|" + std::to_string(codigo)}));
    EXPECT_EQ(v->LblNumPregExamen->Caption(), QStringLiteral("Pregunta 1 / 1"));
    tk::test::Screenshot(QStringLiteral("exams_selec_manu_anadida"));
    // Remove it: "No" keeps it, "Sí" removes it.
    {
      test::TAvisosGrabados avisos({false, true});
      tk::test::ClickOn(v->SpeedButton2);
      EXPECT_EQ(banco_.Filas("Examen", {"CODIGO"}).size(), 1u);
      tk::test::ClickOn(v->SpeedButton2);
      EXPECT_EQ(Textos(avisos),
                (std::vector<std::string>{kTextoEliminarPregunta, kTextoEliminarPregunta}));
    }
    EXPECT_TRUE(banco_.Filas("Examen", {"CODIGO"}).empty());
    EXPECT_TRUE(v->LblNumPregExamen->Caption().isEmpty());
    tk::test::ClickOn(v->BtnCerrar);
  });
  // From the presentation page: the database is closed again afterwards.
  Datos().Cerrar_Base_Datos();
  Modo_Actual = kModoPresentacion;
  Generar_Examen_Manual();
  EXPECT_EQ(Modo_Actual, kModoPresentacion);
  for (ordo::TOrdoTable* tabla : Datos().Tablas()) EXPECT_FALSE(tabla->Active()) << tabla->Name();
}

TEST_F(SelecManuVentanaTest, ADrawnQuestionIsRepeatedForTheManualWindowToo) {
  Datos().Abrir_Tablas_Examen();
  Modo_Actual = kModoGenExamen;
  tk::TDataSet* resumen = Datos().TblResumen;
  resumen->Append();
  resumen->FieldByName("TEMA")->SetAsString("Matemáticas");
  resumen->FieldByName("CODTEMA")->SetAsInteger(Tema("Matemáticas"));
  resumen->FieldByName("PREGUNTAS")->SetAsInteger(Cuantas(Tema("Matemáticas"), 0));
  resumen->Post();
  ASSERT_EQ(Generar_Examen({}).Resultado, TResultadoGeneracion::Generado);
  const bool preguntasAbierta = Datos().TablaPreguntas->Active();
  tk::test::OnNextModal([this](QWidget* w) {
    auto* v = dynamic_cast<TFormSelecManu*>(w);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(Modo_Actual, kModoSeleccionManual);
    // The levels box has its list (the offer opens the levels too).
    v->CbNivel->setFocus();
    tk::test::PressKey(Qt::Key_Down);
    EXPECT_FALSE(v->CbNivel->Text().isEmpty());
    tk::test::ClickOn(v->SbEliminaFiltro);
    v->CbTema->setFocus();
    ASSERT_TRUE(Datos().TblTemas->Locate("TEMA", tk::Variant(std::string("Matemáticas")), {}));
    v->CbTema->SetKeyValue(tk::Variant(Tema("Matemáticas")));
    v->CbTemaClick(v->CbTema);
    test::TAvisosGrabados avisos;
    tk::test::ClickOn(v->BtnAnadir);
    EXPECT_EQ(Textos(avisos), (std::vector<std::string>{kTextoPreguntaRepetida}));
    tk::test::ClickOn(v->BtnCerrar);
  });
  Anadir_Preguntas_A_Mano();
  EXPECT_EQ(Modo_Actual, kModoGenExamen);
  EXPECT_EQ(Datos().TablaPreguntas->Active(), preguntasAbierta);
  EXPECT_FALSE(Datos().TblExamen->Active());
  EXPECT_EQ(banco_.Filas("Examen", {"CODIGO"}).size(),
            static_cast<size_t>(Cuantas(Tema("Matemáticas"), 0)));
}

}  // namespace
}  // namespace marvolen
