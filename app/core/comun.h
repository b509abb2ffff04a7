#pragma once
// Comun: where the program keeps its data and which page is active.
//
//  - Folders: "Datos" (the tables) and "Temp" (the structure upgrade's
//    safety copy) lie in the program's folder, the folder of the executable
//    unless a test or a staging tool set another one (Fijar_Carpeta_Programa).
//  - Preparar_Carpeta_Temporal never destroys an earlier copy: a "Temp" that
//    already holds files is what an interrupted upgrade left, the only copy
//    of the tables from before it, so it is renamed "Temp.<aaaammdd-hhmmss>"
//    (with "-2", "-3", ... when that name is taken) and a new empty "Temp"
//    is made.
//  - Modo_Actual tells which page or window is active (0 presentation,
//    1 topics, 2 questions, 3 exam generation, 4 manual selection,
//    5 recover exam, 6 printing from the manual selection); Modo_Anterior is
//    the one before it.
//  - Pagina_Informacion tells the information window which page to open
//    first (1 information, 4 licence, 5 contact, 6 about); the action that
//    opens the window sets it.
//
// Everything here runs on the window thread.

#include <cstdint>
#include <string>

namespace marvolen {

// ---- Modes --------------------------------------------------------------------
extern uint8_t Modo_Actual;
extern uint8_t Modo_Anterior;

inline constexpr uint8_t kModoPresentacion = 0;
inline constexpr uint8_t kModoTemas = 1;
inline constexpr uint8_t kModoPreguntas = 2;
inline constexpr uint8_t kModoGenExamen = 3;
inline constexpr uint8_t kModoSeleccionManual = 4;
inline constexpr uint8_t kModoRecuperarExamen = 5;
inline constexpr uint8_t kModoImprimirSeleccion = 6;

// ---- The information window's first page -------------------------------------
extern uint8_t Pagina_Informacion;

inline constexpr uint8_t kPaginaInformacion = 1;
inline constexpr uint8_t kPaginaLicencia = 4;
inline constexpr uint8_t kPaginaContactar = 5;
inline constexpr uint8_t kPaginaAcercaDe = 6;

// ---- Folders ------------------------------------------------------------------
// The program's folder without a final "/": the one set, else the
// executable's. An empty text goes back to the executable's.
std::string Carpeta_Base();
void Fijar_Carpeta_Programa(const std::string& carpeta);

// The program's folder followed by "/Datos", without a final "/".
std::string Carpeta_Datos();
// The program's folder joined with "Temp".
std::string Carpeta_Temporal();

// What Preparar_Carpeta_Temporal did.
struct TPreparacionTemporal {
  bool Correcta = false;
  // The folder an earlier copy was moved to ("" when there was none).
  std::string Copia_Anterior;
};
// Makes "Temp" exist and be empty without deleting anything: an earlier
// copy with files is renamed aside first (see above). Correcta is false when
// the folder could not be made or the earlier copy not moved (nothing is
// deleted then either).
TPreparacionTemporal Preparar_Carpeta_Temporal();
// Deletes every file in "Temp" when it exists; true when every file went.
bool Vaciar_Carpeta_Temporal();
// Deletes every file in "Temp" and removes the folder when it exists; true
// when the folder is gone.
bool Borrar_Carpeta_Temporal();
// Whether the folder holds at least one file.
bool Carpeta_Con_Ficheros(const std::string& carpeta);

// The password of the program's tables, handed to the session at start-up.
std::string Clave_Tablas();

}  // namespace marvolen
