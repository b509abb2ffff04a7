/*
 * Edits one question: its level, text, answer and optional picture. The level and memos are bound
 * to the current record of TblPreguntas, while the picture waits in Imagen_Nombre and
 * Imagen_Carpeta and reaches the record only in Grabar. Preparing the dialog fills those two from
 * the record when editing, a double click on the picture replaces them, and Antes_De_Grabar checks
 * their length. Grabar also copies the topic and level names from their tables, so TblTemas must
 * stand on the topic the question belongs to.
 */
#include "app/bank/ed_preguntas.h"

#include <QFileInfo>

#include <memory>
#include <stdexcept>

#include "app/bank/banco_comun.h"
#include "app/bank/niveles.h"
#include "app/core/avisos.h"
#include "app/core/comun.h"
#include "app/core/modulo_datos.h"
#include "toolkit/data/field.h"
#include "toolkit/ui/db_lookup_combo_box.h"
#include "toolkit/ui/db_memo.h"
#include "toolkit/ui/dialogs.h"
#include "toolkit/ui/image.h"
#include "toolkit/ui/label.h"
#include "toolkit/ui/panel.h"
#include "toolkit/ui/speed_button.h"

namespace marvolen {

namespace {

tk::TLabel* Etiqueta(QWidget* parent, const char* nombre, const QString& caption, int32_t left,
                     int32_t top) {
  auto* label = new tk::TLabel(parent);
  label->SetName(QString::fromLatin1(nombre));
  label->SetCaption(caption);
  label->SetBounds(left, top, 70, 16);
  return label;
}

// Makes a memo bound to the current question; the caller still has to set its bounds.
tk::TDBMemo* Memo(QWidget* parent, const char* nombre, const char* campo, const QString& hint) {
  auto* memo = new tk::TDBMemo(parent);
  memo->SetName(QString::fromLatin1(nombre));
  memo->SetScrollBars(tk::ssVertical);
  memo->SetHint(hint);
  memo->SetShowHint(true);
  memo->SetDataSource(FormDatos->DsPreguntas);
  memo->SetDataField(campo);
  return memo;
}

}  // namespace

TFormEdPreguntas::TFormEdPreguntas(QWidget* owner)
    : TFormEdicion(owner, FormDatos->TblPreguntas,
                   {QStringLiteral("Añadir Pregunta"), QStringLiteral("Editar Pregunta"),
                    QStringLiteral("Eliminar Pregunta")},
                   757, 361) {
  SetName(QStringLiteral("FormEdPreguntas"));
  // These globals outlive the dialog. Without clearing them, a picture chosen for the previous
  // question would be written into this one by Grabar.
  Imagen_Nombre.clear();
  Imagen_Carpeta.clear();

  LblTituloTema = Etiqueta(PnlDatos, "LblTituloTema", QStringLiteral("Tema:"), 10, 12);
  LblTema = Etiqueta(PnlDatos, "LblTema", QString(), 90, 12);
  // With automatic sizing off, the label keeps its 410 pixels, the width of the memos below,
  // however long the topic name is.
  LblTema->SetAutoSize(false);
  LblTema->SetWidth(410);
  QFont negrita = LblTema->Font();
  negrita.setBold(true);
  LblTema->SetFont(negrita);

  LblNivel = Etiqueta(PnlDatos, "LblNivel", QStringLiteral("Nivel"), 10, 42);
  CbNivel = new tk::TDBLookupComboBox(PnlDatos);
  CbNivel->SetName(QStringLiteral("CbNivel"));
  CbNivel->SetBounds(90, 38, 200, 24);
  CbNivel->SetDataSource(FormDatos->DsPreguntas);
  // The list is bound to sNivel, but Grabar reads the choice from CODNIVEL, so choosing a level
  // here has to set that code in the record.
  CbNivel->SetDataField("sNivel");
  CbNivel->OnClick = [this](tk::TObject* s) { Actualizar_Boton_Aceptar(s); };
  SbNivel = new tk::TSpeedButton(PnlDatos);
  SbNivel->SetName(QStringLiteral("SbNivel"));
  SbNivel->SetCaption(QStringLiteral("..."));
  SbNivel->SetHint(QStringLiteral("Base de datos auxiliar de Niveles"));
  SbNivel->SetShowHint(true);
  SbNivel->SetBounds(294, 38, 26, 24);
  SbNivel->OnClick = [this](tk::TObject* s) { SbNivelClick(s); };

  LblPregunta = Etiqueta(PnlDatos, "LblPregunta", QStringLiteral("Pregunta"), 10, 74);
  DbmPregunta = Memo(PnlDatos, "DbmPregunta", "PREGUNTA",
                     QStringLiteral("Texto completo de la pregunta"));
  DbmPregunta->SetBounds(90, 72, 410, 128);
  // The question text and the level decide whether the dialog can be accepted, so both report
  // changes; the answer memo has no handler because an answer is not required.
  DbmPregunta->OnChange = [this](tk::TObject* s) { Actualizar_Boton_Aceptar(s); };
  LblRespuesta = Etiqueta(PnlDatos, "LblRespuesta", QStringLiteral("Respuesta"), 10, 212);
  LblCorrecta = Etiqueta(PnlDatos, "LblCorrecta", QStringLiteral("Correcta"), 10, 228);
  DbmRespuesta = Memo(PnlDatos, "DbmRespuesta", "RESPUESTA",
                      QStringLiteral("Sólo a titulo informativo del examinante"));
  DbmRespuesta->SetBounds(90, 210, 410, 100);

  PnlImagen = new tk::TPanel(PnlDatos);
  PnlImagen->SetName(QStringLiteral("PnlImagen"));
  PnlImagen->SetAlign(tk::alRight);
  PnlImagen->SetWidth(240);
  PnlImagen->SetBevelOuter(tk::bvLowered);
  LblImagen = new tk::TLabel(PnlImagen);
  LblImagen->SetName(QStringLiteral("LblImagen"));
  LblImagen->SetCaption(QStringLiteral("Lugar destinado para Imagen"));
  LblImagen->SetBounds(14, 10, 212, 16);
  Imagen = new tk::TImage(PnlImagen);
  Imagen->SetName(QStringLiteral("Imagen"));
  Imagen->SetBounds(14, 34, 212, 244);
  Imagen->SetCenter(true);
  Imagen->SetStretch(true);
  Imagen->SetHint(QString::fromUtf8(kPistaImagen));
  Imagen->SetShowHint(true);
  Imagen->OnDblClick = [this](tk::TObject* s) { ImagenDblClick(s); };

  OpenPictureDialog1 = new tk::TOpenPictureDialog(this);
  OpenPictureDialog1->setObjectName(QStringLiteral("OpenPictureDialog1"));
  OpenPictureDialog1->SetDefaultExt(QStringLiteral("jpg"));
}

QWidget* TFormEdPreguntas::Primer_Control() const {
  return CbNivel;
}

bool TFormEdPreguntas::Datos_Completos() const {
  // The question is trimmed first, so a text of blanks or empty lines does not count.
  return !CbNivel->Text().isEmpty() && !DbmPregunta->Text().trimmed().isEmpty();
}

void TFormEdPreguntas::Despues_De_Preparar() {
  LblTema->SetCaption(QString::fromStdString(FormDatos->TblTemas->Active()
                                                 ? FormDatos->TblTemas->FieldByName("TEMA")->AsString()
                                                 : std::string()));
  // The stored picture is looked up only for an edit, and only with a current record to read.
  if (Modo() != kModoEditar || !Tabla()->Active() || Tabla()->IsEmpty()) return;
  const QString imagen = QString::fromStdString(Tabla()->FieldByName("IMAGEN")->AsString());
  const QString camino = QString::fromStdString(Tabla()->FieldByName("CAMINO")->AsString());
  if (imagen.isEmpty()) return;
  const QString fichero = Fichero_Imagen(camino, imagen);
  // The stored names are taken over only if the file exists. Otherwise the globals stay empty and
  // Grabar leaves IMAGEN and CAMINO untouched, so a picture that is temporarily out of reach does
  // not lose its reference.
  if (QFileInfo(fichero).isFile()) {
    Imagen_Nombre = imagen;
    Imagen_Carpeta = camino;
  }
  // After a failed load the hint keeps the file's path, set by Cargar_Imagen, which shows the user
  // what could not be loaded.
  if (Cargar_Imagen(Imagen, fichero)) Imagen->SetHint(QString::fromUtf8(kPistaImagen));
}

void TFormEdPreguntas::SbNivelClick(tk::TObject*) {
  std::unique_ptr<TFormNiveles> niveles(new TFormNiveles(nullptr));
  niveles->DoCreate();
  niveles->ShowModal();
}

void TFormEdPreguntas::ImagenDblClick(tk::TObject*) {
  OpenPictureDialog1->SetInitialDir(QString::fromStdString(Carpeta_Base()) +
                                    QStringLiteral("/Imagenes"));
  // Choosing "/datos/fotos/mapa.jpg" gives the name "mapa.jpg" and the folder "/datos/fotos",
  // which Carpeta_Guardada then turns into its stored form. Cancelling keeps the earlier choice.
  if (OpenPictureDialog1->Execute()) {
    const QFileInfo elegido(OpenPictureDialog1->FileName());
    Imagen_Nombre = elegido.fileName();
    Imagen_Carpeta = Carpeta_Guardada(elegido.absolutePath());
  }
  // Runs after a cancel too, which simply loads the earlier picture again. The path is rebuilt
  // from the stored form, so the box shows the file that the saved names will lead to. If no such
  // file exists, the box is left as it was.
  const QString fichero = Fichero_Imagen(Imagen_Carpeta, Imagen_Nombre);
  if (QFileInfo(fichero).isFile() && Cargar_Imagen(Imagen, fichero))
    Imagen->SetHint(QString::fromUtf8(kPistaImagen));
}

bool TFormEdPreguntas::Antes_De_Grabar() {
  // With either part empty Grabar writes neither, so there is no length to check. Otherwise a name
  // of 30 bytes and a folder of 60 still pass, while a name of 31 is refused with a message.
  if (Imagen_Nombre.isEmpty() || Imagen_Carpeta.isEmpty() ||
      Imagen_Cabe(Imagen_Nombre, Imagen_Carpeta))
    return true;
  Mensaje(QString::fromUtf8(kTituloImagen), QString::fromUtf8(kTextoImagenLarga), kAvisoAtencion);
  return false;
}

void TFormEdPreguntas::Grabar() {
  tk::TDataSet* preguntas = Tabla();
  tk::TDataSet* temas = FormDatos->TblTemas;
  tk::TDataSet* niveles = FormDatos->TblNiveles;
  // This check and the level check below come before the first field is written, so a refusal
  // leaves the question's fields as the user filled them in.
  if (!temas->Active() || temas->IsEmpty())
    throw std::runtime_error("No hay ningún tema al que añadir la pregunta.");
  // The level list stands on the chosen level before its name is copied.
  const tk::Variant codigoNivel = preguntas->FieldByName("CODNIVEL")->Value();
  // Locate runs only when the level list stands elsewhere. It fails if the chosen level has been
  // deleted in the meantime, and the save then stops instead of copying another level's name.
  if (niveles->FieldByName("CODIGO")->Value() != codigoNivel &&
      !niveles->Locate("CODIGO", codigoNivel, {}))
    throw std::runtime_error("El nivel elegido ya no existe.");
  // The question holds its own copies of both names beside the codes; Renombrar_En_Preguntas is
  // what updates such copies after a rename. CODNIVEL is not set here because it already holds the
  // user's choice.
  preguntas->FieldByName("TEMA")->SetAsString(temas->FieldByName("TEMA")->AsString());
  preguntas->FieldByName("NIVEL")->SetAsString(niveles->FieldByName("NIVEL")->AsString());
  preguntas->FieldByName("CODTEMA")->SetAsInteger(temas->FieldByName("CODIGO")->AsInteger());
  // Name and folder are written as a pair or not at all; without a new pair the record keeps the
  // one it has.
  if (!Imagen_Nombre.isEmpty() && !Imagen_Carpeta.isEmpty()) {
    preguntas->FieldByName("IMAGEN")->SetAsString(Imagen_Nombre.toStdString());
    preguntas->FieldByName("CAMINO")->SetAsString(Imagen_Carpeta.toStdString());
  }
  preguntas->Post();
}

void TFormEdPreguntas::Despues_De_Grabar() {
  // Refreshed after the save because an added question changes the total.
  Mostrar_Contador_Preguntas();
}

}  // namespace marvolen
