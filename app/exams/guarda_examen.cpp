/*
 * Shows the modal window over the saved exams and overwrites the current one on request. The
 * toolbar, the navigator and the grid work on the shared tables of FormDatos, which must exist
 * before the window is built. Adding, editing and deleting pass through one routine that opens the
 * record dialog in the matching mode; overwriting asks first and then goes through a free function
 * that needs no window. Both paths hold the history table in a scoped object while they work and
 * rewrite the record count in the caption afterwards.
 */
#include "app/exams/guarda_examen.h"

#include <QFont>

#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "app/bank/banco_comun.h"
#include "app/bank/controles.h"
#include "app/core/avisos.h"
#include "app/core/excepcion.h"
#include "app/core/modulo_datos.h"
#include "app/core/util_ordo.h"
#include "app/exams/ed_guarda_examen.h"
#include "app/exams/historico.h"
#include "engine/dataset/ordo_table.h"
#include "toolkit/ui/db_grid.h"
#include "toolkit/ui/db_navigator.h"
#include "toolkit/ui/panel.h"
#include "toolkit/ui/speed_button.h"

namespace marvolen {

// Built on the first call and kept until the program ends, so callers may hold the reference.
const TTextosVacia& Vacia_Historico() {
  static const TTextosVacia vacia{QStringLiteral("Error al editar Examen."),
                                  QStringLiteral("Error al eliminar Examen."),
                                  QStringLiteral("La base de datos de Marvolen está vacía.")};
  return vacia;
}

tk::TSpeedButton* Boton_Accion(QWidget* barra, const char* nombre, const QString& caption,
                               const QString& pista, int32_t left, int32_t ancho,
                               tk::TNotifyEvent alPulsar) {
  // The action takes its name from the button: "BtnAnadir" gives "AccionBtnAnadir".
  const std::string accion = std::string("Accion") + nombre;
  return Nuevo_Boton(barra, nombre,
                     Nueva_Accion(barra, accion.c_str(), caption, pista, std::move(alPulsar)), left,
                     ancho);
}

TFormGuardaExamen::TFormGuardaExamen(QWidget* owner) : tFormBase(owner) {
  SetName(QStringLiteral("FormGuardaExamen"));
  SetCaption(QStringLiteral("Marvolen"));
  SetBorderStyle(tk::bsSingle);
  SetBorderIcons(tk::biSystemMenu);
  SetPosition(tk::poScreenCenter);
  SetKeyPreview(true);
  SetClientSize(487, 450);
  QFont fuente(QStringLiteral("Arial"));
  fuente.setPixelSize(13);
  setFont(fuente);

  ToolBar1 = Nueva_Barra(this, QStringLiteral("ToolBar1"));
  DBNavigator1 = Nuevo_Navegador(ToolBar1, QStringLiteral("DBNavigator1"), FormDatos->DSNumExamen,
                                 Pistas_Registros(), 4);
  // Positions are set by hand with a gap of 2: this button starts at 112 and is 70 wide, so it
  // ends at 182 and the next starts at 184. The last one ends at 400 + 80 = 480, inside the client
  // width of 487; widening one means moving those after it.
  BtnAnadir = Boton_Accion(ToolBar1, "BtnAnadir", QStringLiteral("Añadir"),
                           QStringLiteral("Añadir un registro"), 112, 70,
                           [this](tk::TObject* s) { BtnAnadirClick(s); });
  BtnEditar = Boton_Accion(ToolBar1, "BtnEditar", QStringLiteral("Editar"),
                           QStringLiteral("Modificar los datos de un registro"), 184, 70,
                           [this](tk::TObject* s) { BtnEditarClick(s); });
  BtnEliminar = Boton_Accion(ToolBar1, "BtnEliminar", QStringLiteral("Eliminar"),
                             QStringLiteral("Eliminar un registro"), 256, 70,
                             [this](tk::TObject* s) { BtnEliminarClick(s); });
  BtnCerrar = Boton_Accion(ToolBar1, "BtnCerrar", QStringLiteral("Cerrar"),
                           QStringLiteral("Cerrar el diálogo"), 328, 70,
                           [this](tk::TObject* s) { BtnCerrarClick(s); });
  BtnGuardar = Boton_Accion(ToolBar1, "BtnGuardar", QStringLiteral("Guardar"),
                            QStringLiteral("Guardar Examen"), 400, 80,
                            [this](tk::TObject* s) { BtnGuardarClick(s); });

  DBGrid1 = new tk::TDBGrid(this);
  DBGrid1->SetName(QStringLiteral("DBGrid1"));
  DBGrid1->SetAlign(tk::alClient);
  DBGrid1->SetOptions(DBGrid1->Options().Include(tk::dgRowSelect));
  DBGrid1->SetHint(QStringLiteral("Contenido de la base de datos (DOBLE CLICK para editar)"));
  DBGrid1->SetShowHint(true);
  // Same data source as the navigator, so moving in either one moves the other.
  DBGrid1->SetDataSource(FormDatos->DSNumExamen);
  DBGrid1->OnDblClick = [this](tk::TObject* s) { BtnEditarClick(s); };

  OnCreate = [this](tk::TObject* s) { FormCreate(s); };
  OnShow = [this](tk::TObject* s) { FormShow(s); };
  OnKeyPress = [this](tk::TObject* s, QChar& k) { FormKeyPress(s, k); };
}

// Runs from DoCreate, before the window is shown. A table that is already open is left as it is.
void TFormGuardaExamen::FormCreate(tk::TObject*) {
  if (!FormDatos->TblNumExamen->Active()) FormDatos->TblNumExamen->Open();
}

void TFormGuardaExamen::FormShow(tk::TObject*) {
  Escribir_Contador();
}

void TFormGuardaExamen::FormKeyPress(tk::TObject*, QChar& key) {
  // 0x1B is Escape. The key is cleared before closing so that it is not processed further.
  if (key != QChar(0x1B)) return;
  key = QChar();
  Close();
}

// Replaces the plain caption set in the constructor, so it has to run again after each operation
// that may change the number of records.
void TFormGuardaExamen::Escribir_Contador() {
  SetCaption(
      Texto_Contador(QString::fromUtf8(kPrefijoGuardaExamen), Registros(FormDatos->TblNumExamen)));
}

// The mode decides what the dialog does. When Puede_Abrir refuses, neither the history table nor
// the dialog is touched.
void TFormGuardaExamen::Abrir(uint8_t modo) {
  if (!Puede_Abrir(modo, FormDatos->TblNumExamen, Vacia_Historico())) return;
  {
    // The inner block keeps this object alive for the whole modal dialog and destroys it before
    // the caption is rewritten.
    TTablaAbierta historia(*FormDatos->TblHistoExamen);
    Mostrar_Dialogo<TFormEdGuardaExamen>(modo);
  }
  Escribir_Contador();
}

void TFormGuardaExamen::BtnAnadirClick(tk::TObject*) {
  Abrir(kModoAnadir);
}

void TFormGuardaExamen::BtnEditarClick(tk::TObject*) {
  Abrir(kModoEditar);
}

void TFormGuardaExamen::BtnEliminarClick(tk::TObject*) {
  Abrir(kModoEliminar);
}

void TFormGuardaExamen::BtnCerrarClick(tk::TObject*) {
  try {
    if (!FormDatos->TblExamen->Active()) FormDatos->TblExamen->Open();
  } catch (...) {
    Excepcion.Tratar_Error(std::current_exception(), "");
  }
  // Outside the try, so a failure to open the exam table is reported and the window still closes.
  Close();
}

void TFormGuardaExamen::BtnGuardarClick(tk::TObject*) {
  // An overwrite on an empty history is an edit of nothing.
  if (!Puede_Abrir(kModoEditar, FormDatos->TblNumExamen, Vacia_Historico())) return;
  if (!Confirmar(QString::fromUtf8(kTituloGuardarExamen), QString::fromUtf8(kTextoSustituir), true,
                 kAvisoConfirmacion, kBotonesSiNo))
    return;
  Guardar_Sobre_Actual();
  Escribir_Contador();
}

// Returns true only after the replacement has finished. An exam without data gives false before
// any question is asked; an exception is reported and also gives false.
bool Guardar_Sobre_Actual() {
  try {
    TTablaAbierta historia(*FormDatos->TblHistoExamen);
    if (!Examen_Con_Datos()) return false;
    Sustituir_Historico(Preguntar_Sello());
  } catch (...) {
    Excepcion.Tratar_Error(std::current_exception(), "Error al EDITAR registro.");
    return false;
  }
  // Placed after the try, so success is announced only once the history object has been destroyed.
  Mensaje(QString::fromUtf8(kTituloGuardarExamen), QString::fromUtf8(kTextoGuardado),
          kAvisoInformacion);
  return true;
}

void Mostrar_Guarda_Examen() {
  std::unique_ptr<TFormGuardaExamen> ventana(new TFormGuardaExamen(nullptr));
  // Fires OnCreate, which opens the table, so it must come before ShowModal. The window has no
  // owner; the unique_ptr deletes it.
  ventana->DoCreate();
  ventana->ShowModal();
}

}  // namespace marvolen
