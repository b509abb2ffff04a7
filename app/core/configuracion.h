#pragma once
// Configuracion: the one row of the Config table copied into globals that
// every window reads, the program's title and version texts, the scrambling
// of the access password and the password state of the run.
//
//  - Leer_Configuracion is the only writer of the Config_* globals. It reads
//    the row through FormDatos->TblConfig without an edit and edits only
//    when the row is missing (an empty table gets one), DIASBACKUP is null
//    or 0 (it becomes 10) or VERSION is not Version_Programa. So a row that
//    another user holds in edit is still read, as long as nothing must be
//    written. On failure it raises and leaves every global as it was;
//    Configuracion_Leida then answers false until a read succeeds.
//  - Passwords are scrambled on their Windows-1252 bytes (the code page of
//    the program's tables) and compared only in scrambled form. A scrambled
//    password is kept as the text the CLAVE field holds (UTF-8 of those
//    bytes; every byte 1..255 survives the field), so stored and typed forms
//    compare as plain strings.
//
// Everything here runs on the window thread.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "toolkit/data/date_time.h"

namespace marvolen {

// ---- The configuration row --------------------------------------------------
extern tk::TDateTime Config_F_BACKUP;  // 0: no backup yet
extern std::string Config_VERSION;
extern std::string Config_NOMBREFOTO;
extern std::string Config_CAMINO;
extern std::string Config_TITULAR;
extern std::string Config_NOMBRE_BACKUP;
extern std::string Config_CARPETA_BACKUP;  // with its final separator
extern int32_t Config_DIASBACKUP;          // never 0 after a read
extern bool Config_CLAVE_HABILITADA;

inline constexpr int32_t kDiasBackupPorDefecto = 10;

// "V1.20".
std::string Version_Programa();
// "Marvolen V1.20".
std::string Titulo_Programa();

// Reads the configuration row into the globals (see above). Needs FormDatos;
// TblConfig is closed afterwards unless it was open before.
void Leer_Configuracion();
// Whether the last Leer_Configuracion succeeded (false before the first).
bool Configuracion_Leida();

// ---- The access password ----------------------------------------------------
inline constexpr std::string_view kLlaveClave = "Tq4mWz7PkaNe";
inline constexpr int32_t kLongitudMaximaClave = 12;
inline constexpr uint16_t kPaginaCodigosClave = 1252;

inline constexpr const char* kClaveNoGuardable =
    "La clave contiene caracteres que no se pueden guardar";
inline constexpr const char* kClaveDemasiadoLarga = "La clave no puede tener más de 12 caracteres";

// A password that cannot be scrambled into something CLAVE keeps: a
// character Windows-1252 lacks, a scrambled byte 0 or a scrambled form
// ending in a blank (the field would keep it cut, at the zero or without its
// trailing blanks, and the password could never match again), or more than
// 12 characters. what() is the Spanish text shown to the user.
class EClaveNoValida : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The scrambling itself on bytes: byte i (1-based) of n becomes
// (byte + key[p]) mod 256, p starting at n and wrapping from 12 to 1. Any
// byte values; at most 12 bytes (more raise EClaveNoValida).
std::string Codificar_Bytes_Clave(std::string_view bytes);
// The scrambled form of a typed password (UTF-8), as CLAVE holds it; ""
// for "". Raises EClaveNoValida (see above).
std::string Codificar_Clave(std::string_view texto);
// Whether a typed password matches a scrambled one as CLAVE holds it; a
// password that cannot be scrambled matches nothing.
bool Clave_Coincide(std::string_view texto, std::string_view guardada);
// For the configuration window when it stores a new password: the caller has
// opened TblClave and put its row into edit. Clave_Guardada := CLAVE as it
// is now; returns Codificar_Clave(texto). A refused password raises
// EClaveNoValida before anything changes.
std::string Cargar_Clave(std::string_view texto);

// ---- Password state of the run ----------------------------------------------
// The scrambled password Clave held before the last change made in the
// configuration window during this run ("" until then); only Cargar_Clave
// writes it.
extern std::string Clave_Guardada;
// The last answer to the password prompt was the right password.
extern bool Clave_Aceptada;
// The application was minimised and the password has not been given since.
extern bool Minimizado;
// The restore prompt is on screen.
extern bool Pidiendo_Clave;
// The main window has been activated once.
extern bool Ya_Activada;
// Always 0 (the main window's creation sets it).
extern int32_t Cierre_Directo;

}  // namespace marvolen
