/*
 * Builds the topics page and wires its controls to the topic table of the data module. The toolbar
 * buttons, the grid's popup menu and its double click trigger shared action objects; those for
 * adding, editing and deleting end in Abrir, which checks the table, runs the dialog and refreshes
 * the counter. The navigator and the grid use the same data source, so they follow one current
 * record. FormDatos must exist before the page is constructed.
 */
#include "app/bank/temas.h"

#include <QFont>

#include "app/bank/banco_comun.h"
#include "app/bank/controles.h"
#include "app/bank/ed_temas.h"
#include "app/core/modulo_datos.h"
#include "toolkit/ui/actions.h"
#include "toolkit/ui/db_grid.h"
#include "toolkit/ui/menus.h"
#include "toolkit/ui/panel.h"

namespace marvolen {

TFormTemas* FormTemas = nullptr;

// Built on the first call and kept until the program ends, so callers may hold the reference. The
// texts are the title for an edit, the title for a delete and the message common to both.
const TTextosVacia& Vacia_Temas() {
  static const TTextosVacia vacia{QStringLiteral("Error al editar Tema."),
                                  QStringLiteral("Error al eliminar Tema."),
                                  QStringLiteral("La base de datos de Temas está vacía.")};
  return vacia;
}

TFormTemas::TFormTemas(QWidget* owner) : tk::TForm(owner) {
  SetName(QStringLiteral("FormTemas"));
  SetCaption(QStringLiteral("Temas"));
  SetBorderStyle(tk::bsNone);
  SetClientSize(776, 450);
  QFont fuente(QStringLiteral("Arial"));
  fuente.setPixelSize(13);
  setFont(fuente);

  // One callback serves the three record actions; the mode it receives tells Abrir which one was
  // triggered.
  const TAccionesRegistro acciones =
      Nuevas_Acciones_Registro(this, [this](uint8_t modo) { Abrir(modo); });
  AccionAnadir = acciones.Anadir;
  AccionEditar = acciones.Editar;
  AccionEliminar = acciones.Eliminar;
  AccionImprime = Nueva_Accion(this, "AccionImprime", QStringLiteral("&Imprimir"),
                               QStringLiteral("Imprimir"),
                               [this](tk::TObject* s) { AccionImprimeExecute(s); });

  PnlCaption = Nuevo_Titulo(this, QStringLiteral("PnlCaption"));
  ToolBar1 = Nueva_Barra(this, QStringLiteral("ToolBar1"));
  NavTemas = Nuevo_Navegador(ToolBar1, QStringLiteral("NavTemas"), FormDatos->DSTemas,
                             Pistas_Registros(), 4);
  BtnAnadir = Nuevo_Boton(ToolBar1, "BtnAnadir", AccionAnadir, 112, 80);
  BtnEditar = Nuevo_Boton(ToolBar1, "BtnEditar", AccionEditar, 194, 80);
  BtnEliminar = Nuevo_Boton(ToolBar1, "BtnEliminar", AccionEliminar, 276, 80);
  SbImprimir = Nuevo_Boton(ToolBar1, "SbImprimir", AccionImprime, 358, 80);

  GridTemas = new tk::TDBGrid(this);
  GridTemas->SetName(QStringLiteral("GridTemas"));
  GridTemas->SetAlign(tk::alClient);
  GridTemas->SetOptions(GridTemas->Options().Include(tk::dgRowSelect));
  GridTemas->SetColor(kColorRejilla);
  QFont negrita(QStringLiteral("Arial"));
  negrita.setPixelSize(12);
  negrita.setBold(true);
  GridTemas->SetFont(negrita);
  GridTemas->SetHint(QStringLiteral("Contenido de la base de datos (DOBLE CLICK para editar)"));
  GridTemas->SetShowHint(true);
  tk::TColumn* columna = GridTemas->AddColumn();
  columna->SetFieldName("TEMA");
  columna->SetTitleCaption(QStringLiteral("Tema"));
  columna->SetTitleAlignment(tk::taCenter);
  columna->SetWidth(720);
  GridTemas->SetDataSource(FormDatos->DSTemas);
  // Runs the action itself, so a double click behaves like the Editar button, including the
  // message on an empty table.
  GridTemas->OnDblClick = [this](tk::TObject*) { AccionEditar->Execute(); };

  PmGrid = new tk::TPopupMenu(this);
  PmGrid->setObjectName(QStringLiteral("PmGrid"));
  Nuevo_Item(PmGrid, "Anadir1", AccionAnadir);
  Nuevo_Item(PmGrid, "Editar1", AccionEditar);
  Nuevo_Item(PmGrid, "Eliminar1", AccionEliminar);
  Nuevo_Item(PmGrid, "Imprimir1", AccionImprime);
  GridTemas->SetPopupMenu(PmGrid);
  PmImprimir = Nuevo_Menu_Imprimir(this);

  OnShow = [this](tk::TObject* s) { FormShow(s); };
}

TFormTemas::~TFormTemas() {
  // The global is cleared only while it points at this page, so destroying another instance leaves
  // it alone.
  if (FormTemas == this) FormTemas = nullptr;
}

void TFormTemas::FormShow(tk::TObject*) {
  Escribir_Contador();
}

void TFormTemas::Escribir_Contador() {
  // The prefix brings the opening parenthesis and Texto_Contador the rest: one row gives " Temas
  // (1 registro)", four give " Temas (4 registros)".
  PnlCaption->SetCaption(
      Texto_Contador(QString::fromUtf8(kPrefijoTemas), Registros(FormDatos->TblTemas)));
}

void TFormTemas::AccionAnadirExecute(tk::TObject*) {
  Abrir(kModoAnadir);
}

void TFormTemas::AccionEditarExecute(tk::TObject*) {
  Abrir(kModoEditar);
}

void TFormTemas::AccionEliminarExecute(tk::TObject*) {
  Abrir(kModoEliminar);
}

void TFormTemas::Abrir(uint8_t modo) {
  // The dialog is modal, so the counter is read after it closes; it is also rewritten after a
  // refusal or a cancel.
  if (Puede_Abrir(modo, FormDatos->TblTemas, Vacia_Temas())) Mostrar_Dialogo<TFormEdTemas>(modo);
  Escribir_Contador();
}

void TFormTemas::AccionImprimeExecute(tk::TObject*) {
  Desplegar_Menu_Imprimir(PmImprimir, SbImprimir);
}

}  // namespace marvolen
