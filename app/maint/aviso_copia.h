#pragma once
// Aviso_de_Copia_de_Seguridad: the reminder of an overdue backup that the
// main window's close query shows before its own question. With no backup
// ever made (Config_F_BACKUP 0) it always asks; otherwise it asks once the
// whole days since the last save reach Config_DIASBACKUP. "Sí" runs the
// backup action it is given; "No" (the default) goes on closing.

#include <cstdint>
#include <functional>
#include <string>

#include "toolkit/data/date_time.h"

namespace marvolen {

inline constexpr const char* kTituloAvisoCopia = "Copia de seguridad";

// The two reminder texts (the second with the days since the last save).
std::string Texto_Sin_Copia();
std::string Texto_Dias_Sin_Copia(int32_t dias);

// Asks as described above on the day hoy (its time is ignored); true when
// the user asked for the backup, which hacerCopia then ran.
bool Aviso_de_Copia_de_Seguridad(const std::function<void()>& hacerCopia, tk::TDateTime hoy);
// The same today.
bool Aviso_de_Copia_de_Seguridad(const std::function<void()>& hacerCopia);

}  // namespace marvolen
