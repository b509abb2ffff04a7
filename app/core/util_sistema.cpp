// UtilSistema: formats, texts, names, windows, the print question, the
// screen cursor and links.
#include "app/core/util_sistema.h"

#include <QDesktopServices>
#include <QUrl>

#include <unistd.h>

#include <climits>
#include <cmath>
#include <stdexcept>

#include "app/core/avisos.h"
#include "platform/format_settings.h"
#include "platform/process.h"
#include "toolkit/ui/control.h"
#include "toolkit/ui/form.h"
#include "toolkit/ui/screen.h"

namespace marvolen {

// True when dates put the month before the day. Ajustar_Formatos sets it and Fecha_Texto follows
// it.
bool Mes_Primero = false;
tk::TColor Color_Foco = kColorFocoInicial;
tk::TColor Color_Previo = tk::clWindow;
std::string Formato_Previo;
// The cursor that Restaurar_Cursor puts back, one level deep.
tk::TCursor Cursor_Previo = tk::crDefault;

namespace {

// The position of the first occurrence, counted from 1, or 0 (as the
// runtime's Pos).
size_t Posicion(const std::string& text, char c) {
  const size_t at = text.find(c);
  return at == std::string::npos ? 0 : at + 1;
}

std::string ToUpperAscii(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

// The hour letter doubled when the format has only one.
std::string DoblarHora(const std::string& format) {
  const std::string lower = Minusculas(format);
  int32_t hours = 0;
  for (char c : lower)
    if (c == 'h') ++hours;
  // "h:nn" becomes "hh:nn" and "H:nn" becomes "HH:nn", since the letter inserted is a copy of the
  // one found. A format with two or more hour letters, or with none, is returned as it is.
  if (hours >= 2) return format;
  size_t at = format.find('h');
  if (at == std::string::npos) at = format.find('H');
  if (at == std::string::npos) return format;
  std::string out = format;
  out.insert(at, 1, format[at]);
  return out;
}

// The second byte of a two-byte UTF-8 letter among á é í ñ ó ú (after the
// lead byte 0xC3), in lower case; the upper-case form is 0x20 less.
bool EsMinusculaAcentuada(unsigned char second) {
  switch (second) {
    case 0xA1:  // á
    case 0xA9:  // é
    case 0xAD:  // í
    case 0xB1:  // ñ
    case 0xB3:  // ó
    case 0xBA:  // ú
      return true;
    default:
      return false;
  }
}

bool EsMayusculaAcentuada(unsigned char second) {
  // Á has 0x81 as its second byte, and adding 0x20 gives 0xA1, the second byte of á.
  return second >= 0x80 && EsMinusculaAcentuada(static_cast<unsigned char>(second + 0x20));
}

// Maps the letters of the Spanish tables one way; everything else is copied.
std::string MapearLetras(std::string_view texto, bool toUpper) {
  // Every change replaces one byte in place, so the length stays the same. Accented letters
  // outside the table, such as ü, are copied unchanged.
  std::string out(texto);
  for (size_t i = 0; i < out.size(); ++i) {
    const auto c = static_cast<unsigned char>(out[i]);
    if (c < 0x80) {
      if (toUpper && c >= 'a' && c <= 'z') out[i] = static_cast<char>(c - 0x20);
      if (!toUpper && c >= 'A' && c <= 'Z') out[i] = static_cast<char>(c + 0x20);
      continue;
    }
    if (c == 0xC3 && i + 1 < out.size()) {
      const auto second = static_cast<unsigned char>(out[i + 1]);
      if (toUpper && EsMinusculaAcentuada(second))
        out[i + 1] = static_cast<char>(second - 0x20);
      else if (!toUpper && EsMayusculaAcentuada(second))
        out[i + 1] = static_cast<char>(second + 0x20);
      // Steps over the second byte of the pair whether it was mapped or not.
      ++i;
    }
  }
  return out;
}

// The length in bytes of the UTF-8 character starting with this byte.
size_t LargoCaracter(unsigned char lead) {
  // A stray continuation byte counts as one, so a walk over malformed text still moves forward.
  if (lead < 0xC0) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return 4;
}

// The first n characters of a UTF-8 text.
std::string Primeros(const std::string& text, size_t n) {
  size_t at = 0;
  for (size_t count = 0; count < n && at < text.size(); ++count)
    at += LargoCaracter(static_cast<unsigned char>(text[at]));
  // A character cut short at the end can carry the position past the text, hence the limit.
  return text.substr(0, std::min(at, text.size()));
}

TLinkOpener& Opener() {
  // Created at the first call, so it is ready however early in the program's start it is asked
  // for.
  static TLinkOpener opener;
  return opener;
}

// The format settings are adjusted once when the program's code is loaded,
// before any window converts a date.
const bool formatosAjustados = [] {
  Ajustar_Formatos();
  return true;
}();

}  // namespace

tClaseAux Objeto_Aux;

// ---- Dates and texts --------------------------------------------------------

void Ajustar_Formatos() {
  (void)formatosAjustados;
  // Works on a copy and stores it whole at the end, so the settings not named here keep their
  // values.
  platform::TFormatSettings settings = *platform::CurrentFormatSettings();
  settings.DateSeparator = '/';
  settings.TimeSeparator = ':';
  const std::string upper = ToUpperAscii(settings.ShortDateFormat);
  // "m/d/yy" has D at 3 and M at 1, so the month goes first; "dd/mm/yyyy" has 1 and 4, so it does
  // not. A year-first "yyyy-mm-dd" also counts as month first, and a format with neither letter as
  // day first.
  Mes_Primero = Posicion(upper, 'D') > Posicion(upper, 'M');
  settings.ShortDateFormat = Mes_Primero ? "mm/dd/yyyy" : "dd/mm/yyyy";
  settings.ShortTimeFormat = DoblarHora(settings.ShortTimeFormat);
  // Copied after the hour has been doubled, so both time formats are the same text.
  settings.LongTimeFormat = settings.ShortTimeFormat;
  platform::SetFormatSettings(settings);
}

std::string Nombre_Mes(int32_t mes, bool capitalizar) {
  // A month outside 1..12 gives an empty name instead of reaching EncodeDate.
  if (mes < 1 || mes > 12) return {};
  // The name comes from the format settings in force; the year and day only complete the date.
  const std::string name = tk::FormatDateTimeText("mmmm", tk::EncodeDate(2000, mes, 1));
  return capitalizar ? Capitalizar(name) : name;
}

std::string Nombre_Mes_Fecha(bool capitalizar, tk::TDateTime fecha) {
  int32_t year = 0, month = 0, day = 0;
  tk::DecodeDate(fecha, year, month, day);
  return Nombre_Mes(month, capitalizar);
}

std::string Fecha_Texto(tk::TDateTime fecha) {
  int32_t year = 0, month = 0, day = 0;
  tk::DecodeDate(fecha, year, month, day);
  // Three characters, not three bytes, so an accented letter is never split. For 5 March 2004,
  // with "marzo" as the month's name, the result is "5-Mar-2004", or "Mar-5-2004" when the month
  // goes first.
  const std::string mes = Primeros(Nombre_Mes(month, true), 3);
  const std::string dia = std::to_string(day);
  if (Mes_Primero) return mes + "-" + dia + "-" + std::to_string(year);
  return dia + "-" + mes + "-" + std::to_string(year);
}

int32_t Dias_Entre(tk::TDateTime desde, tk::TDateTime hasta) {
  // Each date loses its time before the subtraction, so this counts changes of day, not spans of
  // 24 hours: from 10.9 to 11.1 is 1. The result is negative when hasta is the earlier day.
  return static_cast<int32_t>(std::trunc(hasta) - std::trunc(desde));
}

std::string Mayusculas(std::string_view texto) {
  return MapearLetras(texto, true);
}

std::string Minusculas(std::string_view texto) {
  return MapearLetras(texto, false);
}

std::string Capitalizar(std::string_view texto) {
  if (texto.empty()) return {};
  // The first letter may take two bytes: "ñandú" is split after byte 2 and becomes "Ñandú". The
  // rest keeps its case.
  const size_t first = std::min(LargoCaracter(static_cast<unsigned char>(texto[0])), texto.size());
  return Mayusculas(texto.substr(0, first)) + std::string(texto.substr(first));
}

int32_t Contar_Caracter(std::string_view texto, char32_t caracter) {
  // Decoded to whole code points, so an accented letter or a symbol outside the basic plane counts
  // once, not once per byte or unit.
  const QList<uint> codes =
      QString::fromUtf8(texto.data(), static_cast<qsizetype>(texto.size())).toUcs4();
  int32_t count = 0;
  for (uint code : codes)
    if (code == caracter) ++count;
  return count;
}

std::string Nombre_Ordenador() {
  char name[HOST_NAME_MAX + 1] = {};
  // The array starts as zeros and its last byte is never offered, so the name stays terminated
  // even when it is cut. A failure gives an empty text.
  if (gethostname(name, sizeof(name) - 1) != 0) return {};
  return name;
}

std::string Nombre_Usuario() {
  return platform::GetUserNameStr();
}

bool Tomar_Validez() {
  const bool valid = Objeto_Aux.Ultimo_Valido;
  // Reading the flag also resets it, so a failed validation is reported to one caller only; the
  // next call returns true unless the flag has been cleared again.
  Objeto_Aux.Ultimo_Valido = true;
  return valid;
}

// ---- Windows and dialogs ----------------------------------------------------

void Ajustar_Ventana(tk::TForm* ventana, uint8_t porcentaje) {
  if (!ventana) return;
  // Done before the size is read, so the figures below belong to the normal window and not to a
  // maximized or minimized one.
  if (ventana->WindowState() != tk::wsNormal) ventana->SetWindowState(tk::wsNormal);
  const QRect monitor = tk::Screen().MonitorRectOf(ventana);
  int32_t width = ventana->Width();
  int32_t height = ventana->Height();
  // From 100 up the window fills its monitor. With 0 it keeps its size and is only centred, unless
  // it is larger than the monitor either way.
  if (porcentaje >= 100 ||
      (porcentaje == 0 && (width > monitor.width() || height > monitor.height()))) {
    ventana->SetBounds(monitor.left(), monitor.top(), monitor.width(), monitor.height());
    return;
  }
  if (porcentaje > 0) {
    // Multiplied before dividing, as whole-number division first would give 0: 80 on a width of
    // 1920 gives 1536, which leaves 192 on each side.
    width = porcentaje * monitor.width() / 100;
    height = porcentaje * monitor.height() / 100;
  }
  // The monitor's own corner is added because a second monitor does not start at 0, 0.
  ventana->SetBounds(monitor.left() + (monitor.width() - width) / 2,
                     monitor.top() + (monitor.height() - height) / 2, width, height);
}

void Colorear_Panel(tk::TControl* control, uint8_t modo) {
  if (!control) return;
  control->SetColor(modo == 0 ? kColorPanelModo0 : kColorPanelModo1);
  control->SetFontColor(modo == 0 ? kColorTextoModo0 : kColorTextoModo1);
  // The font is changed through a copy of the current one, so its face and size stay.
  QFont font = control->Font();
  font.setBold(true);
  control->SetFont(font);
}

bool Confirmar_Impresion(const QString& nombreInforme) {
  const QString nombre = nombreInforme.isEmpty() ? QStringLiteral("el informe") : nombreInforme;
  return Confirmar(QStringLiteral("Imprimir"), QStringLiteral("¿Desea imprimir %1?").arg(nombre),
                   true, kAvisoConfirmacion, kBotonesSiNo);
}

void Poner_Cursor(tk::TCursor cursor) {
  // Asking again for the cursor already shown must not overwrite the saved one, or restoring would
  // bring back the busy cursor. Two different cursors in a row do overwrite it: only the last one
  // replaced is kept.
  if (cursor != tk::Screen().Cursor()) Cursor_Previo = tk::Screen().Cursor();
  tk::Screen().SetCursor(cursor);
}

void Restaurar_Cursor() {
  tk::Screen().SetCursor(Cursor_Previo);
}

// ---- Links and drives -------------------------------------------------------

TLinkOpener SetLinkOpener(TLinkOpener opener) {
  // Hands back the opener that was in place, so the caller can install it again afterwards.
  TLinkOpener previous = std::move(Opener());
  Opener() = std::move(opener);
  return previous;
}

// Only the link itself is used; the other three arguments are ignored, and an empty link does
// nothing.
void Abrir_Enlace(const QString& enlace, const QString&, const QString&, int32_t) {
  if (enlace.isEmpty()) return;
  QString target = enlace;
  const QString upper = enlace.trimmed().toUpper();
  const bool conEsquema =
      upper.startsWith(QStringLiteral("HTTP://")) || upper.startsWith(QStringLiteral("HTTPS://")) ||
      upper.startsWith(QStringLiteral("FTP://")) || upper.startsWith(QStringLiteral("MAILTO:"));
  // An "@" alone marks a mail address, but a web address may hold one too, so a link that already
  // names its scheme is left as it is. The comparison is made on a trimmed upper-case copy.
  if (enlace.contains(u'@') && !conEsquema) target = QStringLiteral("mailto:") + enlace;
  // An installed opener takes the place of the desktop and receives the link with any added
  // "mailto:", its outer blanks still there.
  if (const TLinkOpener& opener = Opener()) {
    opener(target);
    return;
  }
  // The desktop opens it; a failure is not reported.
  QDesktopServices::openUrl(QUrl::fromUserInput(target.trimmed()));
}

// Every letter, in either case, gives false; any other character raises std::invalid_argument.
bool Unidad_Disponible(char unidad) {
  const bool letter = (unidad >= 'A' && unidad <= 'Z') || (unidad >= 'a' && unidad <= 'z');
  if (!letter) throw std::invalid_argument("Assertion failed: a drive letter was expected");
  return false;
}

}  // namespace marvolen
