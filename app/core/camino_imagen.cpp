/*
 * Turns a picture's folder into the text stored for it and turns stored text back into a full file
 * name. Both directions start from the cleaned program folder, so a folder stored as relative
 * follows the program when Carpeta_Base changes. The work is on text alone: whether a picture
 * exists is not checked.
 */
#include "app/core/camino_imagen.h"

#include <QDir>
#include <QRegularExpression>
#include <QStringList>

#include "app/core/comun.h"

namespace marvolen {

namespace {

QString Carpeta_Programa_Limpia() {
  return QDir::cleanPath(QString::fromStdString(Carpeta_Base()));
}

// A folder written the Windows way: a drive letter, a network name or a
// backslash anywhere.
bool Es_Carpeta_Windows(const QString& camino) {
  if (camino.contains(u'\\')) return true;
  return camino.size() >= 2 && camino[0].isLetter() && camino[1] == u':';
}

}  // namespace

QString Carpeta_Guardada(const QString& carpetaAbsoluta) {
  const QString programa = Carpeta_Programa_Limpia();
  const QString carpeta = QDir::cleanPath(carpetaAbsoluta);
  if (carpeta == programa) return QStringLiteral("./");
  // The added slash keeps siblings out: for a program in /opt/m, /opt/m/Fotos gives "Fotos/" but
  // /opt/m2/Fotos stays absolute.
  if (carpeta.startsWith(programa + u'/')) return carpeta.mid(programa.size() + 1) + u'/';
  return carpeta.endsWith(u'/') ? carpeta : carpeta + u'/';
}

QString Fichero_Imagen(const QString& camino, const QString& imagen) {
  if (imagen.isEmpty()) return {};
  const QString programa = Carpeta_Programa_Limpia();
  if (Es_Carpeta_Windows(camino)) {
    // Only the last folder's name means something on this system.
    const QStringList partes =
        camino.split(QRegularExpression(QStringLiteral("[\\\\/]")), Qt::SkipEmptyParts);
    QString ultima = partes.isEmpty() ? QString() : partes.last();
    // A bare drive such as "C:\" leaves "C:", which names no folder, so the program's folder
    // itself is used.
    if (ultima.size() == 2 && ultima[1] == u':') ultima.clear();
    return QDir::cleanPath(programa + u'/' + ultima + u'/' + imagen);
  }
  if (camino.startsWith(u'/')) return QDir::cleanPath(camino + u'/' + imagen);
  return QDir::cleanPath(programa + u'/' + camino + u'/' + imagen);
}

}  // namespace marvolen
