#pragma once
// Whether a text fits a string field of the program's tables once written in
// their code page (Windows-1252): a longer text would be stored cut, and a
// cut folder or file name names another file. A text the code page cannot
// hold fits nothing.

#include <string>

namespace tk {
class TField;
}

namespace marvolen {

inline constexpr const char* kTituloConfiguracion = "Configuración";
inline constexpr const char* kTextoDemasiadoLargo =
    "El nombre o la carpeta es demasiado largo para guardarlo.";

bool Cabe_En_Campo(const tk::TField* campo, const std::string& texto);

}  // namespace marvolen
