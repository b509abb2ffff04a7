#pragma once
// Building blocks of the question bank's list windows: a 30-pixel toolbar,
// its navigators (first, prior, next and last only) and flat buttons, the
// teal title panel, the actions the buttons and menu items share, the
// one-record control grid without its record scroll bar, and the print
// popup with the six question listings.

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>

#include "toolkit/data/component.h"
#include "toolkit/ui/graphics.h"

class QObject;
class QWidget;

namespace tk {
class TAction;
class TDataSource;
class TDBCtrlGrid;
class TDBNavigator;
class TMenuItem;
class TPanel;
class TPopupMenu;
class TSpeedButton;
}  // namespace tk

namespace marvolen {

inline constexpr int32_t kAltoBarra = 30;
inline constexpr tk::TColor kColorRejilla = 0xDAD3DC;
// How far below the print button's bottom edge its popup opens.
inline constexpr int32_t kDesplazamientoMenuImprimir = 22;

// The hints of a navigator moving records, topics or questions.
QStringList Pistas_Registros();

// A panel docked at the top, 30 pixels high.
tk::TPanel* Nueva_Barra(QWidget* parent, const QString& nombre);
// A panel docked at the top with white bold text on teal.
tk::TPanel* Nuevo_Titulo(QWidget* parent, const QString& nombre);
tk::TDBNavigator* Nuevo_Navegador(QWidget* parent, const QString& nombre,
                                  tk::TDataSource* origen, const QStringList& pistas,
                                  int32_t left);
tk::TAction* Nueva_Accion(QObject* owner, const char* nombre, const QString& caption,
                          const QString& hint, tk::TNotifyEvent alEjecutar);
// The add, edit and delete actions of a list window ("AccionAnadir",
// "AccionEditar", "AccionEliminar" with their captions and hints), each
// opening the window's dialog in its mode.
struct TAccionesRegistro {
  tk::TAction* Anadir;
  tk::TAction* Editar;
  tk::TAction* Eliminar;
};
TAccionesRegistro Nuevas_Acciones_Registro(QObject* owner, std::function<void(uint8_t)> abrir);
tk::TSpeedButton* Nuevo_Boton(QWidget* parent, const char* nombre, tk::TAction* accion,
                              int32_t left, int32_t width);
tk::TMenuItem* Nuevo_Item(tk::TPopupMenu* menu, const char* nombre, tk::TAction* accion);
void Nuevo_Separador(tk::TPopupMenu* menu);

// A one-record control grid whose records move by navigators, buttons and
// the wheel: its own record scroll bar is hidden, since beside its memos'
// scroll bars it would read as a second one, and the grid, without a
// frame, takes its panel's colour (the selected colour, set before), so
// the strip the hidden bar leaves joins the panel.
void Sin_Barra_Registros(tk::TDBCtrlGrid* rejilla);

// The print popup: one item per listing, each starting it in the preview
// (the one-topic listings on the current question's topic).
tk::TPopupMenu* Nuevo_Menu_Imprimir(QObject* owner);
// Shows the popup at the button's left edge, 22 pixels below its bottom.
void Desplegar_Menu_Imprimir(tk::TPopupMenu* menu, tk::TSpeedButton* boton);

}  // namespace marvolen
