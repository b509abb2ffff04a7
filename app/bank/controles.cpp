/*
 * Builds the toolbars, title panels, navigators, actions and print popup that the list windows are
 * assembled from. A window usually makes its actions first and then hands the same action to a
 * button and a menu item, so both run one handler. That handler calls the window's own opening
 * function with an edit mode. The print popup needs no such function: its items start their
 * listings directly, asking banco_comun for the captions and the current topic.
 */
#include "app/bank/controles.h"

#include <QFont>
#include <QWidget>

#include <utility>

#include "app/bank/banco_comun.h"
#include "toolkit/ui/actions.h"
#include "toolkit/ui/data_scroll_bar.h"
#include "toolkit/ui/db_ctrl_grid.h"
#include "toolkit/ui/db_navigator.h"
#include "toolkit/ui/menus.h"
#include "toolkit/ui/panel.h"
#include "toolkit/ui/speed_button.h"

namespace marvolen {

// Same order as the buttons Nuevo_Navegador shows: first, prior, next, last.
QStringList Pistas_Registros() {
  return {QStringLiteral("Primer Registro"), QStringLiteral("Registro Anterior"),
          QStringLiteral("Registro Siguiente"), QStringLiteral("Ultimo Registro")};
}

tk::TPanel* Nueva_Barra(QWidget* parent, const QString& nombre) {
  auto* barra = new tk::TPanel(parent);
  barra->SetName(nombre);
  barra->SetAlign(tk::alTop);
  barra->SetHeight(kAltoBarra);
  barra->SetBevelOuter(tk::bvNone);
  return barra;
}

tk::TPanel* Nuevo_Titulo(QWidget* parent, const QString& nombre) {
  auto* titulo = new tk::TPanel(parent);
  titulo->SetName(nombre);
  titulo->SetAlign(tk::alTop);
  titulo->SetHeight(24);
  titulo->SetAlignment(tk::taLeftJustify);
  titulo->SetColor(tk::clTeal);
  titulo->SetFontColor(tk::clWhite);
  QFont fuente(QStringLiteral("Arial"));
  // A size in pixels keeps the text within the fixed 24-pixel panel whatever the screen's
  // resolution in dots per inch.
  fuente.setPixelSize(13);
  fuente.setBold(true);
  titulo->SetFont(fuente);
  return titulo;
}

tk::TDBNavigator* Nuevo_Navegador(QWidget* parent, const QString& nombre, tk::TDataSource* origen,
                                  const QStringList& pistas, int32_t left) {
  auto* navegador = new tk::TDBNavigator(parent);
  navegador->SetName(nombre);
  // Only movement is offered. Adding, editing and deleting go through the actions, which open a
  // dialog in the matching mode.
  navegador->SetVisibleButtons(tk::TButtonSet{tk::nbFirst, tk::nbPrior, tk::nbNext, tk::nbLast});
  navegador->SetHints(pistas);
  navegador->SetShowHint(true);
  // Top 3 plus height 24 leaves 3 pixels below in a bar of kAltoBarra (30); Nuevo_Boton uses the
  // same figures so that both line up.
  navegador->SetBounds(left, 3, 100, 24);
  navegador->SetDataSource(origen);
  return navegador;
}

tk::TAction* Nueva_Accion(QObject* owner, const char* nombre, const QString& caption,
                          const QString& hint, tk::TNotifyEvent alEjecutar) {
  auto* accion = new tk::TAction(owner);
  accion->setObjectName(QString::fromLatin1(nombre));
  accion->SetCaption(caption);
  accion->SetHint(hint);
  accion->OnExecute = std::move(alEjecutar);
  return accion;
}

TAccionesRegistro Nuevas_Acciones_Registro(QObject* owner, std::function<void(uint8_t)> abrir) {
  // Turns a mode into an event handler. Each handler holds its own copy of abrir and of the mode,
  // so it stays valid after this function returns; whatever abrir itself refers to must outlive
  // the actions.
  const auto en = [abrir](uint8_t modo) { return [abrir, modo](tk::TObject*) { abrir(modo); }; };
  // The accelerators are A, E and M; Eliminar cannot use its first letter without clashing with
  // Editar.
  return {Nueva_Accion(owner, "AccionAnadir", QStringLiteral("&Añadir"),
                       QStringLiteral("Añadir un registro"), en(kModoAnadir)),
          Nueva_Accion(owner, "AccionEditar", QStringLiteral("&Editar"),
                       QStringLiteral("Modificar los datos de un registro"), en(kModoEditar)),
          Nueva_Accion(owner, "AccionEliminar", QStringLiteral("Eli&minar"),
                       QStringLiteral("Eliminar un registro"), en(kModoEliminar))};
}

tk::TSpeedButton* Nuevo_Boton(QWidget* parent, const char* nombre, tk::TAction* accion,
                              int32_t left, int32_t width) {
  auto* boton = new tk::TSpeedButton(parent);
  boton->SetName(QString::fromLatin1(nombre));
  boton->SetFlat(true);
  boton->SetAction(accion);
  boton->SetShowHint(true);
  boton->SetBounds(left, 3, width, 24);
  return boton;
}

tk::TMenuItem* Nuevo_Item(tk::TPopupMenu* menu, const char* nombre, tk::TAction* accion) {
  auto* item = new tk::TMenuItem(menu);
  item->setObjectName(QString::fromLatin1(nombre));
  item->SetAction(accion);
  menu->Items()->Add(item);
  return item;
}

void Sin_Barra_Registros(tk::TDBCtrlGrid* rejilla) {
  rejilla->setFrameShape(QFrame::NoFrame);
  rejilla->ScrollBar()->hide();
  rejilla->SetColor(rejilla->SelectedColor());
}

void Nuevo_Separador(tk::TPopupMenu* menu) {
  auto* linea = new tk::TMenuItem(menu);
  // A caption of a single hyphen makes the item a dividing line.
  linea->SetCaption(QStringLiteral("-"));
  menu->Items()->Add(linea);
}

tk::TPopupMenu* Nuevo_Menu_Imprimir(QObject* owner) {
  // Object names in the order of TListadoPreguntas. The loop index picks the name, the caption and
  // the listing together, so a listing added to the enum needs an entry here and in Titulo_Listado
  // at the same position.
  static const char* const kNombres[kListadosPreguntas] = {
      "TodoslosTemasPreguntaRespuesta1", "TodoslosTemasSloPreguntas1",
      "TodoslosTemasSloRespuestas1",     "TemaSeleccionadoPreguntaRespuesta1",
      "TemaSeleccionadoSloPreguntas1",   "TemaSeleccionadoSloRespuesta1"};
  auto* menu = new tk::TPopupMenu(owner);
  menu->setObjectName(QStringLiteral("PmImprimir"));
  for (int32_t i = 0; i < kListadosPreguntas; ++i) {
    const auto listado = static_cast<TListadoPreguntas>(i);
    auto* item = new tk::TMenuItem(menu);
    item->setObjectName(QString::fromLatin1(kNombres[i]));
    item->SetCaption(Titulo_Listado(listado));
    // The topic is read when the item is clicked, not when the menu is built, so it follows the
    // current question. Listings of all topics get an empty string.
    item->OnClick = [listado](tk::TObject*) {
      Iniciar_Listado(listado, Listado_De_Un_Tema(listado) ? Tema_Pregunta_Actual() : QString());
    };
    menu->Items()->Add(item);
  }
  return menu;
}

void Desplegar_Menu_Imprimir(tk::TPopupMenu* menu, tk::TSpeedButton* boton) {
  // The button's Left and Top are relative to its parent, so the parent does the mapping to the
  // screen. A button from Nuevo_Boton gives 3 + 24 + 22 = 49 pixels below the parent's top edge.
  QWidget* padre = boton->Widget()->parentWidget();
  const QPoint punto = padre->mapToGlobal(
      QPoint(boton->Left(), boton->Top() + boton->Height() + kDesplazamientoMenuImprimir));
  menu->Popup(punto.x(), punto.y());
}

}  // namespace marvolen
