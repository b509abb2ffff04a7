#pragma once
// Where a question's picture is: IMAGEN holds the file name (at most 30
// characters) and CAMINO its folder with a final separator (at most 60). A
// picture inside the program's folder is stored with its folder relative to
// it ("Imagenes/"), any other with its absolute folder. A stored relative
// folder is read against the program's folder, and a stored Windows folder
// ("C:\...\Imagenes\") as the program's folder of the same last name. The
// question windows store the names; the windows and the printouts read them.

#include <QString>

namespace marvolen {

// The folder to store for a picture's folder (absolute, with or without a
// final "/"): relative to the program's folder when inside it.
QString Carpeta_Guardada(const QString& carpetaAbsoluta);
// The full file name of a stored picture (CAMINO, IMAGEN); "" when IMAGEN
// is empty.
QString Fichero_Imagen(const QString& camino, const QString& imagen);

}  // namespace marvolen
