#pragma once
// UtilSistema: the small services every window of the program uses.
//
//  - Formats: Ajustar_Formatos fixes the process-wide date and time formats
//    once at start-up ("dd/mm/yyyy", or "mm/dd/yyyy" when the settings write
//    the month first; the hour doubled; times without seconds). The settings
//    are the runtime's process-wide ones, Spanish whatever the environment
//    says (platform/format_settings.h).
//  - Texts: Spanish case mapping of exactly a-z and á é í ñ ó ú (every other
//    character, ü included, stays as it is), month names, date texts, day
//    counts. Texts are UTF-8.
//  - Numeric entry (Control_Numerico): a key filter that lets only a number
//    be typed into an edit, with the locale's decimal separator.
//  - Focus highlighting (Resaltar_Controles): the control with the focus
//    takes Color_Foco while it can be edited.
//  - Windows: placement on the window's own monitor, panel colours, the print
//    question, the single-value screen cursor.
//  - Shell and files: links, the program's folder, path joining ("\" and "/"
//    accepted, "/" written), file search by mask without regard to case,
//    copying and deleting what a mask finds. No routine changes the process's
//    current folder.
//
// Objeto_Aux is the one helper object whose methods are the handlers the
// routines install on other windows' controls. Everything here runs on the
// window thread.

#include <QString>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/data/component.h"
#include "toolkit/data/date_time.h"

class QWidget;

namespace tk {
// The toolkit's colour and cursor values (toolkit/ui/graphics.h).
using TColor = uint32_t;
using TCursor = int16_t;
class TControl;
class TEdit;
class TField;
class TForm;
}  // namespace tk

namespace marvolen {

// ---- Unit state -------------------------------------------------------------

// The settings write the month before the day (set by Ajustar_Formatos).
extern bool Mes_Primero;
// Background of the control that has the focus (the main window sets its own).
extern tk::TColor Color_Foco;
// Background of the highlighted control before it got the focus.
extern tk::TColor Color_Previo;
// Display format of the numeric field being edited, emptied while editing.
extern std::string Formato_Previo;
// The screen cursor saved by Poner_Cursor.
extern tk::TCursor Cursor_Previo;

inline constexpr tk::TColor kColorFocoInicial = 0xFFFFE0;
// Colorear_Panel: mode 0 grey-green with navy text, mode 1 white with maroon text.
inline constexpr tk::TColor kColorPanelModo0 = 0xCFD5CC;
inline constexpr tk::TColor kColorTextoModo0 = 0x800000;
inline constexpr tk::TColor kColorPanelModo1 = 0xFFFFFF;
inline constexpr tk::TColor kColorTextoModo1 = 0x000080;

// ---- Dates and texts --------------------------------------------------------

// Date separator "/", time separator ":", Mes_Primero and the short date
// format from the settings' short date format, the first hour letter of the
// short time format doubled when it has one hour letter, and the long time
// format made equal to the short one. Changes the process-wide settings.
void Ajustar_Formatos();

// "3-May-2001": day, the first three letters of the capitalised month name,
// year (month first when Mes_Primero), without leading zeros.
std::string Fecha_Texto(tk::TDateTime fecha);
// The settings' long name of month 1..12 (empty for another number),
// capitalised when asked.
std::string Nombre_Mes(int32_t mes, bool capitalizar);
std::string Nombre_Mes_Fecha(bool capitalizar, tk::TDateTime fecha);
// Whole days from the first date to the second (negative when the second is
// earlier); the times of day are ignored.
int32_t Dias_Entre(tk::TDateTime desde, tk::TDateTime hasta);

std::string Mayusculas(std::string_view texto);
std::string Minusculas(std::string_view texto);
// Mayusculas of the first character, the rest unchanged.
std::string Capitalizar(std::string_view texto);
// How many times the character occurs in the text.
int32_t Contar_Caracter(std::string_view texto, char32_t caracter);

// The computer's name, whole, and the name of the user running the program.
std::string Nombre_Ordenador();
std::string Nombre_Usuario();

// ---- Numeric entry ----------------------------------------------------------

// Restricts typing in the edit to a number with the given decimals (0: an
// integer), negative only when allowed: the edit's tag holds the decimals,
// plus 10 when negatives are allowed, and its key-press event, when it has
// none, becomes Objeto_Aux's key filter. For a data edit the field's
// set-text event, when it has none, becomes Objeto_Aux's real or integer
// validation (a refused text warns and leaves the field as it was); a data
// edit whose dataset is closed gets the warning kTextoCampoCerrado instead.
void Control_Numerico(tk::TEdit* edit, uint8_t decimales, bool negativos);
// True for an empty text or a number; otherwise a warning names the text and
// the answer is false.
bool Es_Real(std::string_view texto);
bool Es_Entero(std::string_view texto);
// The edit's text holds "-" or "+".
bool Tiene_Signo(const tk::TEdit* edit);
// The result of the last numeric validation; it is true again afterwards.
bool Tomar_Validez();

inline constexpr const char* kTextoRealInvalido = "\"%s\" no es un valor real válido";
inline constexpr const char* kTextoEnteroInvalido = "\"%s\" no es un valor entero válido";
inline constexpr const char* kTextoCampoCerrado =
    "La base de datos del campo %s está cerrada.\rNo se puede asignar control de errores al "
    "campo";

// ---- Focus highlighting -----------------------------------------------------

// Gives every editable control below the parent (edits and memos that are
// not read-only, data-aware ones and lookup combo boxes included; combo and
// list boxes; searched through the windowed controls that hold them)
// Objeto_Aux's enter and exit handlers, where it has none of its own. A
// control is highlighted while it can be edited: enabled, not read-only and,
// when it is bound to a data source, its dataset inserting or editing.
void Resaltar_Controles(QWidget* padre);

// ---- Windows and dialogs ----------------------------------------------------

// Restores the window to its normal state and places it on its monitor:
// 100 or more covers the monitor; 1 to 99 takes that share of it, centred;
// 0 centres the window as it is, or covers the monitor when it does not fit.
void Ajustar_Ventana(tk::TForm* ventana, uint8_t porcentaje);
// Colours the control by mode (0 or 1) and makes its font bold.
void Colorear_Panel(tk::TControl* control, uint8_t modo);
// "¿Desea imprimir <name>?" ("el informe" when the name is empty).
bool Confirmar_Impresion(const QString& nombreInforme);
void Poner_Cursor(tk::TCursor cursor);
void Restaurar_Cursor();

// ---- Shell and files --------------------------------------------------------

// Opens a link with the desktop's handler: a text with "@" and no scheme
// becomes a "mailto:" link; an empty link does nothing; failures are not
// reported. The parameters, folder and show command have no use here.
void Abrir_Enlace(const QString& enlace, const QString& parametros = {},
                  const QString& carpeta = {}, int32_t mostrar = 1);
// Drive letters have no meaning here: false for every letter. Anything but a
// letter is the caller's error and raises std::invalid_argument.
bool Unidad_Disponible(char unidad);
// The folder of the program's executable, without a final "/".
std::string Carpeta_Programa();
// The full path of the name in the folder: "\" and "/" both separate, "/"
// is written, runs of separators become one, the result is trimmed and
// expanded against the current folder ("." and ".." resolved).
std::string Unir_Camino(std::string_view carpeta, std::string_view nombre);
// Adds to the list every entry of the mask's folder whose name matches the
// mask without regard to case, sorted: the full path or the bare name,
// without the extension unless asked; folders only when asked.
void Buscar_Ficheros(std::string_view mascara, std::vector<std::string>& lista,
                     bool caminosCompletos, bool carpetas, bool extensiones);
// Copies every file of the folder matching the mask into the destination
// folder (created when missing), replacing files of the same name; true when
// every file was copied, or when nothing matched.
bool Copiar_Ficheros(std::string_view carpeta, std::string_view mascara, std::string_view destino);
// Deletes every file of the folder matching the mask, for good or into the
// desktop's trash; true when every file went, or when nothing matched.
bool Borrar_Ficheros(std::string_view carpeta, std::string_view mascara, bool papelera);

// The opener Abrir_Enlace hands its target to (tests install a fake);
// returns the one it replaces. An empty one restores the desktop's.
using TLinkOpener = std::function<void(const QString& target)>;
TLinkOpener SetLinkOpener(TLinkOpener opener);

// ---- The helper object ------------------------------------------------------

// The handlers the routines above install on other windows' controls.
class tClaseAux {
 public:
  // The last numeric validation succeeded.
  bool Ultimo_Valido = true;

  // Key press of a numeric edit (Control_Numerico).
  void Filtrar_Tecla_Numerica(tk::TObject* sender, QChar& key);
  // The set-text event of a numeric field: the text when valid, else nothing.
  void Validar_Texto_Real(tk::TField* sender, const std::string& text);
  void Validar_Texto_Entero(tk::TField* sender, const std::string& text);
  // Enter and exit events of a highlighted control.
  void Entrar_Control(tk::TObject* sender);
  void Salir_Control(tk::TObject* sender);
};

extern tClaseAux Objeto_Aux;

}  // namespace marvolen
