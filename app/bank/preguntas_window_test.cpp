// The questions page and the question dialog over the sample bank, driven
// by name: the page following the topic grid, adding a question (level
// chosen by keyboard, picture chosen through the picture dialog), editing
// and deleting one, and the picture cases: none, missing, corrupt, a
// format the loader cannot read, relative, absolute and Windows folders,
// and names too long to store.
#include <QDir>
#include <QFile>
#include <QFileDialog>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "app/bank/banco_comun.h"
#include "app/bank/ed_preguntas.h"
#include "app/bank/preguntas.h"
#include "app/bank/testing/banco_prueba.h"
#include "app/core/comun.h"
#include "app/core/modulo_datos.h"
#include "toolkit/data/field.h"
#include "toolkit/ui/actions.h"
#include "toolkit/ui/button.h"
#include "toolkit/ui/data_scroll_bar.h"
#include "toolkit/ui/db_ctrl_grid.h"
#include "toolkit/ui/db_lookup_combo_box.h"
#include "toolkit/ui/db_memo.h"
#include "toolkit/ui/db_navigator.h"
#include "toolkit/ui/db_text.h"
#include "toolkit/ui/field_input.h"
#include "toolkit/ui/image.h"
#include "toolkit/ui/label.h"
#include "toolkit/ui/panel.h"
#include "toolkit/ui/speed_button.h"
#include "toolkit/ui/testing/ui_test_kit.h"

namespace marvolen {
namespace {

using tk::test::FindControl;

// Compared with strings from toStdString(), which are UTF-8, so this source must stay UTF-8 for
// the accent to match.
const std::string kMatematicas = "Matemáticas";

// Found by object name. The question dialog has the same button in add, edit and delete mode, so
// one helper serves all three.
tk::TButton* Aceptar(QWidget* dialogo) {
  return FindControl<tk::TButton>(dialogo, QStringLiteral("BtnAceptar"));
}

// Reads the table's current record, so the result depends on where the cursor stands. Move to the
// topic or question first.
std::string Campo(tk::TDataSet* tabla, const char* campo) {
  return tabla->FieldByName(campo)->AsString();
}

// The page is a raw pointer without an owner, deleted in TearDown. The bank is a member, so it
// outlives the page that shows its tables.
class PreguntasVentanaTest : public ::testing::Test {
 protected:
  // A modal handler still queued here means that an expected dialog never opened, so the test
  // fails. The queue is then emptied to keep the handler from answering a dialog of the next test.
  void TearDown() override {
    EXPECT_EQ(tk::test::PendingModalActions(), 0);
    tk::test::ClearModalActions();
    delete pagina_;
    tk::test::ProcessEvents();
  }

  // Must come before a test touches pagina_, which is null until then. Modo_Actual is set first so
  // that the page is created and shown with the mode already in place.
  void Abrir_Pagina() {
    Modo_Actual = kModoPreguntas;
    pagina_ = tk::CreateForm<TFormPreguntas>(nullptr);
    tk::test::ShowAndActivate(pagina_);
  }

  // The detail table of the topic link: after Ir_A_Tema, First and Last mean the first and last
  // question of that topic.
  tk::TDataSet* Preguntas() { return banco_.Datos().TblPreguntas; }

  // Writes a question's picture names straight into its row.
  void Poner_Imagen(const std::string& imagen, const std::string& camino) {
    // Goes around the dialog, so names can be stored that the dialog would not produce itself.
    // Post ends this edit before the dialog under test begins its own.
    Preguntas()->Edit();
    Preguntas()->FieldByName("IMAGEN")->SetAsString(imagen);
    Preguntas()->FieldByName("CAMINO")->SetAsString(camino);
    Preguntas()->Post();
  }

  // A file in the program folder's "Imagenes" (the sample's pictures are
  // there).
  std::string Imagenes() const { return banco_.Carpeta() + "Imagenes"; }

  test::TBancoPrueba banco_;
  TFormPreguntas* pagina_ = nullptr;
};

// Two topics are visited, so that the second pass shows the counter, position and memos being
// rewritten by a topic change and not just filled at opening.
TEST_F(PreguntasVentanaTest, ThePageFollowsTheTopicGrid) {
  Abrir_Pagina();
  tk::TDataSet* temas = banco_.Datos().TblTemas;
  temas->First();
  for (int32_t i = 0; i < 2; ++i) {
    const std::string tema = Campo(temas, "TEMA");
    SCOPED_TRACE(tema);
    const int32_t n = banco_.Preguntas_De(tema);
    EXPECT_EQ(pagina_->PnlTitulo->Caption(),
              Texto_Contador(QStringLiteral("Preguntas ("), n));
    EXPECT_EQ(pagina_->LblContador->Caption(), QStringLiteral("Pregunta: 1/%1").arg(n));
    // The question panel shows the topic's first question.
    EXPECT_EQ(Campo(Preguntas(), "TEMA"), tema);
    // The memo holds the text broken into lines, so the raw field goes through the same conversion
    // before the two are compared.
    EXPECT_EQ(pagina_->DbmPregunta->Text().toStdString(),
              tk::FieldTextToLines(Campo(Preguntas(), "PREGUNTA")).toStdString());
    EXPECT_EQ(pagina_->TxtNivel->text().toStdString(), Campo(Preguntas(), "NIVEL"));
    // The first pass leaves the position at 2. The "1/n" expected on the next pass therefore also
    // shows that a new topic starts again at its first question.
    if (i == 0) {
      pagina_->NavPreguntas->BtnClick(tk::nbNext);
      EXPECT_EQ(pagina_->LblContador->Caption(), QStringLiteral("Pregunta: 2/%1").arg(n));
      tk::test::Screenshot(QStringLiteral("bank_preguntas"));
      // The questions move by the navigator only: the one-record grid shows
      // no record bar beside the memos' own.
      EXPECT_FALSE(pagina_->GridPreguntas->ScrollBar()->isVisible());
      EXPECT_TRUE(pagina_->DbmPregunta->verticalScrollBar()->isVisible());
    }
    pagina_->NavTemas->BtnClick(tk::nbNext);
  }
}

TEST_F(PreguntasVentanaTest, AddAQuestionWithItsLevelByKeyboardAndAChosenPicture) {
  Abrir_Pagina();
  banco_.Ir_A_Tema(kMatematicas);
  const int32_t n = banco_.Preguntas_De(kMatematicas);
  // Read after Ir_A_Tema, while the chosen topic is the current record. It is compared below with
  // the CODTEMA that the dialog fills in.
  const std::string codigoTema = Campo(banco_.Datos().TblTemas, "CODIGO");
  const std::string imagenes = Imagenes();
  // Queued before the button is clicked, because Click does not return until the dialog has
  // closed. The handler runs inside that call, so its captures by reference are still alive.
  tk::test::OnNextModal([&](QWidget* w) {
    auto* dialogo = dynamic_cast<TFormEdPreguntas*>(w);
    ASSERT_NE(dialogo, nullptr);
    EXPECT_EQ(dialogo->Caption(), QStringLiteral("Añadir Pregunta"));
    EXPECT_EQ(dialogo->LblTema->Caption().toStdString(), kMatematicas);
    // The typing below goes to whichever control has the focus, so the level test relies on the
    // dialog opening on this combo.
    EXPECT_TRUE(dialogo->CbNivel->hasFocus());
    EXPECT_FALSE(Aceptar(w)->isEnabled());
    // The level by keyboard: the first whose name starts with "I".
    tk::test::TypeText(QStringLiteral("I"));
    EXPECT_EQ(dialogo->CbNivel->Text(), QStringLiteral("Intermedio"));
    EXPECT_FALSE(Aceptar(w)->isEnabled());  // no question text yet
    dialogo->DbmPregunta->setFocus();
    tk::test::TypeText(QStringLiteral("¿Cuánto mide la hipotenusa?"));
    // Level and question text are now both given. The answer is still blank at this point, so it
    // is not required.
    EXPECT_TRUE(Aceptar(w)->isEnabled());
    dialogo->DbmRespuesta->setFocus();
    tk::test::TypeText(QStringLiteral("Cinco"));
    // The picture through the picture dialog, which starts in "Imagenes".
    tk::test::OnNextModal([&](QWidget* d) {
      auto* fichero = dynamic_cast<QFileDialog*>(d);
      ASSERT_NE(fichero, nullptr);
      EXPECT_EQ(fichero->directory().absolutePath(), QString::fromStdString(imagenes));
      fichero->selectFile(QString::fromStdString(imagenes + "/triangulo.jpg"));
      // accept() is protected in QFileDialog, so it is called by name through the meta-object.
      QMetaObject::invokeMethod(fichero, "accept");
    });
    // Opens the picture dialog and returns once it is closed, which is why its handler is queued
    // just above and the preview can be checked on the next line.
    dialogo->Imagen->OnDblClick(dialogo->Imagen);
    EXPECT_FALSE(dialogo->Imagen->Empty());
    // Nothing is written before Aceptar.
    EXPECT_EQ(Campo(Preguntas(), "IMAGEN"), "");
    tk::test::Screenshot(QStringLiteral("bank_ed_preguntas_anadir"));
    tk::test::ClickOn(Aceptar(w));
  });
  pagina_->BtnAnadir->Click();
  // n was taken before the addition, so the title must show one more.
  EXPECT_EQ(pagina_->PnlTitulo->Caption(), Texto_Contador(QStringLiteral("Preguntas ("), n + 1));
  // Each row comes back as its fields joined by "|" in the order asked for. The new question is
  // the last row.
  const std::vector<std::string> filas =
      banco_.Filas("Preguntas", {"PREGUNTA", "RESPUESTA", "TEMA", "CODTEMA", "NIVEL", "CODNIVEL",
                                 "IMAGEN", "CAMINO"});
  const std::string codigoNivel = std::to_string(banco_.Cargado().Niveles.at("Intermedio"));
  // Topic and level are each stored twice, as name and as code. The picture's folder lies inside
  // the program folder, so it is stored relative to it, as "Imagenes/".
  EXPECT_EQ(filas.back(), "¿Cuánto mide la hipotenusa?|Cinco|" + kMatematicas + "|" +
                              codigoTema + "|Intermedio|" + codigoNivel +
                              "|triangulo.jpg|Imagenes/");
}

TEST_F(PreguntasVentanaTest, EditAndDeleteAQuestion) {
  Abrir_Pagina();
  banco_.Ir_A_Tema(kMatematicas);
  Preguntas()->Last();
  // Kept to prove further down that the deletion removes this very question, which must still be
  // current after the edit.
  const std::string codigo = Campo(Preguntas(), "CODIGO");
  tk::test::OnNextModal([](QWidget* w) {
    auto* dialogo = dynamic_cast<TFormEdPreguntas*>(w);
    ASSERT_NE(dialogo, nullptr);
    EXPECT_EQ(dialogo->Caption(), QStringLiteral("Editar Pregunta"));
    // A stored question already has its level and text, so Aceptar is enabled from the start,
    // unlike when adding.
    EXPECT_TRUE(Aceptar(w)->isEnabled());
    dialogo->CbNivel->setFocus();
    tk::test::TypeText(QStringLiteral("A"));  // "Avanzado"
    dialogo->DbmRespuesta->setFocus();
    // Selected so that the typing replaces the old answer instead of being inserted into it.
    dialogo->DbmRespuesta->selectAll();
    tk::test::TypeText(QStringLiteral("Otra respuesta"));
    tk::test::ClickOn(Aceptar(w));
  });
  // This edit goes in through the memo's double click; the picture test below uses the action
  // instead.
  pagina_->DbmPregunta->OnDblClick(pagina_->DbmPregunta);
  EXPECT_EQ(banco_.Contar("Preguntas", "RESPUESTA", "Otra respuesta"), 1);
  EXPECT_EQ(Campo(Preguntas(), "NIVEL"), "Avanzado");
  // The level's name and code must change together, or the row would contradict itself.
  EXPECT_EQ(Campo(Preguntas(), "CODNIVEL"),
            std::to_string(banco_.Cargado().Niveles.at("Avanzado")));

  const size_t antes = banco_.Filas("Preguntas", {"CODIGO"}).size();
  // Holds the answer "yes" for the confirmation that Aceptar raises when deleting. It has to exist
  // before the action runs.
  test::TAvisosGrabados avisos({true});
  tk::test::OnNextModal([](QWidget* w) {
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Eliminar Pregunta"));
    tk::test::ClickOn(Aceptar(w));
  });
  pagina_->AccionEliminaPregunta->Execute();
  EXPECT_EQ(banco_.Filas("Preguntas", {"CODIGO"}).size(), antes - 1);
  EXPECT_EQ(banco_.Contar("Preguntas", "CODIGO", codigo), 0);
  // Preguntas_De gives the count of the sample as loaded, which the deletion does not change,
  // hence the 1 taken off.
  EXPECT_EQ(pagina_->PnlTitulo->Caption(),
            Texto_Contador(QStringLiteral("Preguntas ("), banco_.Preguntas_De(kMatematicas) - 1));
}

// What the question dialog shows for a stored picture, and what Aceptar
// then stores.
TEST_F(PreguntasVentanaTest, PicturesAtEditTime) {
  Abrir_Pagina();
  banco_.Ir_A_Tema(kMatematicas);
  const std::string imagenes = Imagenes();
  QFile::copy(QString::fromStdString(imagenes + "/triangulo.jpg"),
              QString::fromStdString(banco_.Carpeta() + "otra/triangulo.jpg"));
  ::mkdir((banco_.Carpeta() + "otra").c_str(), 0700);
  QFile::copy(QString::fromStdString(imagenes + "/triangulo.jpg"),
              QString::fromStdString(banco_.Carpeta() + "otra/triangulo.jpg"));
  {
    // The inner scope destroys both QFile objects, which closes them and puts their bytes on disk
    // before a dialog tries to load them.
    QFile corrupta(QString::fromStdString(imagenes + "/rota.jpg"));
    ASSERT_TRUE(corrupta.open(QIODevice::WriteOnly));
    // The space after \xE0 is needed: a hex escape takes every hex digit that follows, so the "e"
    // of "esto" would be read as part of it.
    corrupta.write("\xFF\xD8\xFF\xE0 esto no es una imagen");
    QFile metarchivo(QString::fromStdString(imagenes + "/dibujo.wmf"));
    ASSERT_TRUE(metarchivo.open(QIODevice::WriteOnly));
    // Written as a QByteArray because write() with a plain char pointer stops at the first zero
    // byte, and this content ends in zeros.
    metarchivo.write(QByteArray::fromHex("d7cdc69a0000"));
  }
  struct Caso {
    const char* Nombre;
    std::string Imagen;
    std::string Camino;
    bool Se_Ve;
  };
  // The folder forms a row may hold, then the ways a picture can fail to show. For the Windows
  // path, just its last folder counts: it is looked up as "Imagenes" under the program folder.
  const std::vector<Caso> casos = {
      {"relative folder", "triangulo.jpg", "Imagenes/", true},
      {"absolute folder", "triangulo.jpg", banco_.Carpeta() + "otra/", true},
      {"absolute folder without separator", "triangulo.jpg", imagenes, true},
      {"Windows folder", "triangulo.jpg", "C:\\Archivos de programa\\Marvolen\\Imagenes\\", true},
      {"missing file", "no_esta.jpg", "Imagenes/", false},
      {"corrupt file", "rota.jpg", "Imagenes/", false},
      {"metafile", "dibujo.wmf", "Imagenes/", false},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.Nombre);
    Poner_Imagen(caso.Imagen, caso.Camino);
    tk::test::OnNextModal([&](QWidget* w) {
      auto* dialogo = dynamic_cast<TFormEdPreguntas*>(w);
      ASSERT_NE(dialogo, nullptr);
      // A picture that cannot be shown must not cancel the edit, since the rest of the question
      // can still be changed.
      EXPECT_EQ(Preguntas()->State(), tk::dsEdit);  // the edit goes on
      EXPECT_EQ(!dialogo->Imagen->Empty(), caso.Se_Ve);
      if (!caso.Se_Ve) {
        // With nothing to draw, the hint ends with the file's name, so the user can tell which
        // picture is absent.
        EXPECT_TRUE(dialogo->Imagen->Hint().endsWith(QString::fromStdString(caso.Imagen)))
            << dialogo->Imagen->Hint().toStdString();
        if (std::string(caso.Nombre) == "corrupt file")
          tk::test::Screenshot(QStringLiteral("bank_ed_preguntas_imagen_rota"));
      } else {
        EXPECT_EQ(dialogo->Imagen->Hint(), QString::fromUtf8(kPistaImagen));
      }
      tk::test::ClickOn(Aceptar(w));
    });
    // Given no answers, because no message is expected: a picture that fails to load is reported
    // in the hint and not in a box.
    test::TAvisosGrabados avisos;
    pagina_->AccionEditaPregunta->Execute();
    EXPECT_EQ(avisos.Count(), 0);
    // The stored names stay as they were.
    EXPECT_EQ(Campo(Preguntas(), "IMAGEN"), caso.Imagen);
    // Accepting without choosing a picture must not normalize the folder: the Windows path and the
    // one without a final separator stay as they were.
    EXPECT_EQ(Campo(Preguntas(), "CAMINO"), caso.Camino);
  }
}

TEST_F(PreguntasVentanaTest, ChosenPicturesAreStoredOnlyWhenTheirNamesFit) {
  Abrir_Pagina();
  banco_.Ir_A_Tema(kMatematicas);
  Preguntas()->First();
  // Starts the row without a picture, so any name found after a refused case could only have come
  // from that case.
  Poner_Imagen("", "");
  const std::string origen = Imagenes() + "/triangulo.jpg";
  std::string larga = banco_.Carpeta() + "carpeta_con_un_nombre_bastante_largo";
  ::mkdir(larga.c_str(), 0700);
  // mkdir creates one level at a time, so the outer folder is made first. The two names add 36 and
  // 41 characters, so even relative to the program folder the path is 77, over the limit of 60.
  larga += "/y_otra_carpeta_mas_para_pasar_de_sesenta";
  ::mkdir(larga.c_str(), 0700);
  ::mkdir((banco_.Carpeta() + "corta").c_str(), 0700);
  struct Caso {
    const char* Nombre;
    std::string Fichero;  // "" picks none
    bool Cabe;
    std::string Imagen;  // stored afterwards
    std::string Camino;
  };
  const std::string corta = banco_.Carpeta() + "corta/";
  // The order matters, since all cases edit the same row: the one that stores a picture comes
  // last, and the earlier ones expect blanks. Each refusal breaks one limit: the long file name
  // has 39 characters in a short folder, while "t.jpg" is short in a long one.
  const std::vector<Caso> casos = {
      {"none chosen", "", true, "", ""},
      {"name over 30", Imagenes() + "/una_imagen_con_un_nombre_larguisimo.jpg", false, "", ""},
      {"folder over 60", larga + "/t.jpg", false, "", ""},
      {"inside the program folder", Imagenes() + "/triangulo.jpg", true, "triangulo.jpg",
       "Imagenes/"},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.Nombre);
    // In the last case source and target are the same file. QFile::copy does not overwrite an
    // existing file, so the picture stays intact.
    if (!caso.Fichero.empty())
      QFile::copy(QString::fromStdString(origen), QString::fromStdString(caso.Fichero));
    test::TAvisosGrabados avisos;
    tk::test::OnNextModal([&](QWidget* w) {
      auto* dialogo = dynamic_cast<TFormEdPreguntas*>(w);
      ASSERT_NE(dialogo, nullptr);
      tk::test::OnNextModal([&](QWidget* d) {
        auto* fichero = dynamic_cast<QFileDialog*>(d);
        ASSERT_NE(fichero, nullptr);
        if (caso.Fichero.empty()) {
          // Closing the picture dialog without a choice must leave the question without a picture
          // and still let Aceptar save.
          QMetaObject::invokeMethod(fichero, "reject");
          return;
        }
        fichero->selectFile(QString::fromStdString(caso.Fichero));
        QMetaObject::invokeMethod(fichero, "accept");
      });
      dialogo->Imagen->OnDblClick(dialogo->Imagen);
      tk::test::ClickOn(Aceptar(w));
      if (!caso.Cabe) {
        ASSERT_EQ(avisos.Count(), 1);
        EXPECT_EQ(avisos.Avisos()[0].Caption, QStringLiteral("Imagen"));
        EXPECT_EQ(avisos.Avisos()[0].Texto,
                  QStringLiteral("El nombre o la carpeta de la imagen es demasiado largo para "
                                 "guardarlo."));
        EXPECT_TRUE(w->isVisible());
        EXPECT_EQ(Preguntas()->State(), tk::dsEdit);
        // The refusal keeps the dialog open with its edit pending. Cancelling ends both, so that
        // Mostrar_Dialogo can return and the row keeps its blank names.
        tk::test::ClickOn(FindControl<tk::TButton>(w, QStringLiteral("BtnCancelar")));
      }
    });
    Mostrar_Dialogo<TFormEdPreguntas>(kModoEditar);
    // Refused cases have their single message checked inside the handler, while the dialog is
    // still open.
    if (caso.Cabe) {
      EXPECT_EQ(avisos.Count(), 0);
    }
    EXPECT_EQ(Campo(Preguntas(), "IMAGEN"), caso.Imagen);
    EXPECT_EQ(Campo(Preguntas(), "CAMINO"), caso.Camino);
  }
}

TEST(ImagenNombres, StoredFoldersAndTheFilesTheyName) {
  test::TBancoPrueba banco(false);
  // Cleaned so that it has no final slash. The cases below can then append "/Imagenes" for a
  // folder inside, or "x/otra" for a neighbour.
  const QString programa = QDir::cleanPath(QString::fromStdString(banco.Carpeta()));
  struct Caso {
    QString Carpeta;
    QString Guardada;
  };
  // Folders inside the program folder are stored relative to it, the folder itself as "./", and
  // others whole; all end in a slash. The last case guards against a bare prefix comparison: with
  // a program folder "/p", "/px/otra" begins with the same characters but lies outside.
  for (const Caso& c : {Caso{programa + "/Imagenes", "Imagenes/"},
                        Caso{programa + "/Imagenes/", "Imagenes/"},
                        Caso{programa + "/a/b", "a/b/"}, Caso{programa, "./"},
                        Caso{"/srv/fotos", "/srv/fotos/"},
                        Caso{programa + "x/otra", programa + "x/otra/"}})
    EXPECT_EQ(Carpeta_Guardada(c.Carpeta), c.Guardada) << c.Carpeta.toStdString();
  struct Lectura {
    QString Camino;
    QString Fichero;
  };
  // The way back, from stored folder to file. A missing final separator is supplied, and paths
  // with a drive or a server keep just their last folder, looked up under the program folder:
  // "\\servidor\fotos" becomes "fotos".
  for (const Lectura& l :
       {Lectura{"Imagenes/", programa + "/Imagenes/f.jpg"},
        Lectura{"./", programa + "/f.jpg"}, Lectura{"/srv/fotos/", "/srv/fotos/f.jpg"},
        Lectura{"/srv/fotos", "/srv/fotos/f.jpg"},
        Lectura{"C:\\Marvolen\\Imagenes\\", programa + "/Imagenes/f.jpg"},
        Lectura{"\\\\servidor\\fotos", programa + "/fotos/f.jpg"}})
    EXPECT_EQ(Fichero_Imagen(l.Camino, "f.jpg"), l.Fichero) << l.Camino.toStdString();
  // No picture name gives an empty path, not the path of the folder.
  EXPECT_EQ(Fichero_Imagen("Imagenes/", ""), QString());
  // Both limits are inclusive, 30 for the name and 60 for the folder. The next two lines exceed
  // one at a time, so each is shown to count by itself.
  EXPECT_TRUE(Imagen_Cabe(QString(30, u'a'), QString(60, u'b')));
  EXPECT_FALSE(Imagen_Cabe(QString(31, u'a'), QString(60, u'b')));
  EXPECT_FALSE(Imagen_Cabe(QString(30, u'a'), QString(61, u'b')));
  EXPECT_TRUE(Imagen_Cabe(QStringLiteral("añoñoño.jpg"), QStringLiteral("Imágenes/")));
  // Six characters, well under 30, and still refused: the check also depends on which characters
  // the name holds. The Spanish letters of the line above pass.
  EXPECT_FALSE(Imagen_Cabe(QStringLiteral("日本.jpg"), QStringLiteral("Imagenes/")));
}

}  // namespace
}  // namespace marvolen
