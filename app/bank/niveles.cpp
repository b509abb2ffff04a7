/*
 * Shows the levels table in a grid and sends every add, edit and delete to one dialog. The toolbar
 * buttons and the grid's double click run actions that end in Abrir with a mode, which checks the
 * table, shows the dialog and refreshes the counter in the caption. Grid, navigator and counter
 * all work on FormDatos, so that module has to exist before the window is built.
 */
#include "app/bank/niveles.h"

#include <QFont>

#include "app/bank/controles.h"
#include "app/bank/ed_niveles.h"
#include "app/core/modulo_datos.h"
#include "toolkit/ui/actions.h"
#include "toolkit/ui/db_grid.h"
#include "toolkit/ui/panel.h"

namespace marvolen {

// Built on the first call and shared afterwards, so the reference stays valid for the rest of the
// run. The order is edit title, delete title, message.
const TTextosVacia& Vacia_Niveles() {
  static const TTextosVacia vacia{QStringLiteral("Error al editar Nivel."),
                                  QStringLiteral("Error al eliminar Nivel."),
                                  QStringLiteral("La base de datos de Niveles está vacía.")};
  return vacia;
}

TFormNiveles::TFormNiveles(QWidget* owner) : tFormBase(owner) {
  SetName(QStringLiteral("FormNiveles"));
  SetCaption(QStringLiteral("Niveles"));
  SetBorderStyle(tk::bsSingle);
  SetBorderIcons(tk::biSystemMenu);
  SetPosition(tk::poScreenCenter);
  SetKeyPreview(true);
  SetClientSize(487, 286);
  QFont fuente(QStringLiteral("Arial"));
  fuente.setPixelSize(13);
  setFont(fuente);

  // One callback serves the three record actions; the mode passed to it tells them apart.
  const TAccionesRegistro acciones =
      Nuevas_Acciones_Registro(this, [this](uint8_t modo) { Abrir(modo); });
  AccionAnadir = acciones.Anadir;
  AccionEditar = acciones.Editar;
  AccionEliminar = acciones.Eliminar;
  AccionSalir = Nueva_Accion(this, "AccionSalir", QStringLiteral("&Cerrar"),
                             QStringLiteral("Cerrar el diálogo"),
                             [this](tk::TObject* s) { AccionSalirExecute(s); });

  ToolBar1 = Nueva_Barra(this, QStringLiteral("ToolBar1"));
  NavNiveles = Nuevo_Navegador(ToolBar1, QStringLiteral("NavNiveles"), FormDatos->DsNiveles,
                               Pistas_Registros(), 4);
  // The buttons are 80 wide and 82 apart, which leaves a gap of 2: 112, 194, 276, 358.
  BtnAnadir = Nuevo_Boton(ToolBar1, "BtnAnadir", AccionAnadir, 112, 80);
  BtnEditar = Nuevo_Boton(ToolBar1, "BtnEditar", AccionEditar, 194, 80);
  BtnEliminar = Nuevo_Boton(ToolBar1, "BtnEliminar", AccionEliminar, 276, 80);
  BtnSalir = Nuevo_Boton(ToolBar1, "BtnSalir", AccionSalir, 358, 80);

  GridNiveles = new tk::TDBGrid(this);
  GridNiveles->SetName(QStringLiteral("GridNiveles"));
  GridNiveles->SetAlign(tk::alClient);
  // Include adds row selection to the options the grid already has; setting dgRowSelect alone
  // would drop the others.
  GridNiveles->SetOptions(GridNiveles->Options().Include(tk::dgRowSelect));
  GridNiveles->SetHint(QStringLiteral("Contenido de la base de datos (DOBLE CLICK para editar)"));
  GridNiveles->SetShowHint(true);
  GridNiveles->SetDataSource(FormDatos->DsNiveles);
  GridNiveles->OnDblClick = [this](tk::TObject*) { AccionEditar->Execute(); };

  OnShow = [this](tk::TObject* s) { FormShow(s); };
  OnKeyPress = [this](tk::TObject* s, QChar& k) { FormKeyPress(s, k); };
}

void TFormNiveles::FormShow(tk::TObject*) {
  Escribir_Contador();
}

void TFormNiveles::FormKeyPress(tk::TObject*, QChar& key) {
  // Other keys pass through untouched, so the grid keeps its own keyboard handling.
  if (key != QChar(0x1B)) return;
  key = QChar();
  Close();
}

void TFormNiveles::Escribir_Contador() {
  // Replaces the plain "Niveles" set by the constructor, so the count appears from the first
  // showing on.
  SetCaption(Texto_Contador(QString::fromUtf8(kPrefijoNiveles), Registros(FormDatos->TblNiveles)));
}

void TFormNiveles::AccionAnadirExecute(tk::TObject*) {
  Abrir(kModoAnadir);
}

void TFormNiveles::AccionEditarExecute(tk::TObject*) {
  Abrir(kModoEditar);
}

void TFormNiveles::AccionEliminarExecute(tk::TObject*) {
  Abrir(kModoEliminar);
}

void TFormNiveles::Abrir(uint8_t modo) {
  if (Puede_Abrir(modo, FormDatos->TblNiveles, Vacia_Niveles()))
    Mostrar_Dialogo<TFormEdNiveles>(modo);
  // Runs whether or not the dialog was shown, so the caption is right after an add, a delete or a
  // refusal.
  Escribir_Contador();
}

void TFormNiveles::AccionSalirExecute(tk::TObject*) {
  Close();
}

}  // namespace marvolen
