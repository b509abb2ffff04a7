/*
 * Prepares what the printout tests read: picture files on disk and question rows in the data
 * module's tables. Constructing a TBancoInformes creates the pictures; the Escribir methods then
 * append rows from a list of TPreguntaPrueba, usually the one Estandar returns. Nombre_Imagen
 * supplies the names both for the files written and for the rows, so the two stay in step. The
 * fields common to the three tables go through Poner_Pregunta, and each Escribir method adds its
 * own before posting the row.
 */
#include "app/print/testing/banco_informes.h"

#include <QByteArray>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>

#include <stdexcept>

#include "engine/dataset/ordo_table.h"
#include "toolkit/data/field.h"

namespace marvolen::test {

namespace {

// Throws when the file cannot be opened or fewer bytes than given are accepted, so a test stops
// here and not later on a missing picture. The QFile closes itself on leaving the function.
void Escribir_Fichero(const QString& ruta, const QByteArray& bytes) {
  QFile fichero(ruta);
  if (!fichero.open(QIODevice::WriteOnly) || fichero.write(bytes) != bytes.size())
    throw std::runtime_error("cannot write " + ruta.toStdString());
}

// An empty text clears the field instead of storing a zero-length string, so optional values such
// as a missing footer need no check by the caller.
void Poner(tk::TDataSet& tabla, const char* campo, const QString& valor) {
  if (valor.isEmpty())
    tabla.FieldByName(campo)->Clear();
  else
    tabla.FieldByName(campo)->SetAsString(valor.toStdString());
}

// Unlike the text overload, this one has no empty case: 0 is stored as the number 0.
void Poner(tk::TDataSet& tabla, const char* campo, int32_t valor) {
  tabla.FieldByName(campo)->SetAsInteger(valor);
}

// The fields every question row shares.
void Poner_Pregunta(tk::TDataSet& tabla, const TPreguntaPrueba& p) {
  Poner(tabla, "TEMA", p.Tema);
  Poner(tabla, "NIVEL", p.Nivel);
  Poner(tabla, "PREGUNTA", p.Pregunta);
  Poner(tabla, "RESPUESTA", p.Respuesta);
  const QString imagen = TBancoInformes::Nombre_Imagen(p.Imagen);
  Poner(tabla, "IMAGEN", imagen);
  // A row without a picture has both IMAGEN and CAMINO cleared, since the empty QString takes the
  // Clear branch of Poner.
  Poner(tabla, "CAMINO", imagen.isEmpty() ? QString() : QStringLiteral("Imagenes/"));
  Poner(tabla, "CODTEMA", p.CodTema);
  // CODNIVEL stays untouched for a question without a level, while CODTEMA is written even when it
  // is 0.
  if (!p.Nivel.isEmpty()) Poner(tabla, "CODNIVEL", p.CodNivel);
}

}  // namespace

// The member datos_ is built before this body runs, so the program folder is already known here.
// Only three kinds get a file: Falta has a name but nothing is written under it, which is what
// makes its row point to a missing picture.
TBancoInformes::TBancoInformes() {
  const QString imagenes = QString::fromStdString(Carpeta()) + QStringLiteral("Imagenes/");
  QDir().mkpath(imagenes);
  // A picture of two colours, so a drawn page shows where it landed.
  QImage foto(320, 240, QImage::Format_RGB32);
  foto.fill(QColor(0x2E, 0x7D, 0x32));
  {
    // The inner block ends the painter before foto is saved; an image should not be saved while a
    // painter is still active on it.
    QPainter pintor(&foto);
    pintor.fillRect(40, 40, 240, 160, QColor(0xFB, 0xC0, 0x2D));
  }
  if (!foto.save(imagenes + Nombre_Imagen(TImagenPrueba::Existe), "JPG"))
    throw std::runtime_error("cannot write the test picture");
  // The start of a JPEG and nothing after it.
  Escribir_Fichero(imagenes + Nombre_Imagen(TImagenPrueba::Corrupta),
                   QByteArray::fromHex("FFD8FFE000104A46494600010100000100010000FFDB"));
  // A placeable metafile header and a metafile header with no records.
  Escribir_Fichero(imagenes + Nombre_Imagen(TImagenPrueba::Metafichero),
                   QByteArray::fromHex("D7CDC69A0000000000000010E80B60094E000000") +
                       QByteArray::fromHex("010009000003220000000000") + QByteArray(64, '\0'));
}

QString TBancoInformes::Nombre_Imagen(TImagenPrueba imagen) {
  switch (imagen) {
    case TImagenPrueba::Existe:
      return QStringLiteral("foto.jpg");
    case TImagenPrueba::Falta:
      return QStringLiteral("no_esta.jpg");
    case TImagenPrueba::Corrupta:
      return QStringLiteral("rota.jpg");
    case TImagenPrueba::Metafichero:
      return QStringLiteral("dibujo.wmf");
    case TImagenPrueba::Ninguna:
      break;
  }
  // Reached for Ninguna; the empty name is what later leaves the row's picture fields clear.
  return {};
}

std::vector<TPreguntaPrueba> TBancoInformes::Estandar() {
  QStringList larga;
  // Builds "Línea 1 del enunciado" to "Línea 140 del enunciado"; joining them below puts 139 line
  // breaks between them and none at the end.
  for (int32_t i = 1; i <= kLineasLarga; ++i)
    larga << QStringLiteral("Línea %1 del enunciado").arg(i);
  const QString aritmetica = QStringLiteral("Aritmética");
  const QString geometria = QStringLiteral("Geometría");
  const QString basico = QStringLiteral("Básico");
  const QString medio = QStringLiteral("Medio");
  using enum TImagenPrueba;
  // The values follow the member order of TPreguntaPrueba, with CodTema before CodNivel; swapping
  // those two integers would still compile. Level codes repeat across topics: 1 is Básico and 2 is
  // Medio under both, so a level code alone does not tell the topic.
  return {
      {aritmetica, basico, larga.join(u'\n'), QStringLiteral("R1"), Existe, 1, 1},
      {aritmetica, basico, QStringLiteral("P2"), QStringLiteral("R2"), Falta, 1, 1},
      {aritmetica, medio, QStringLiteral("P3"), QStringLiteral("R3"), Existe, 1, 2},
      {aritmetica, medio, QStringLiteral("P4"), QStringLiteral("R4"), Corrupta, 1, 2},
      {geometria, basico, QStringLiteral("P5"), QStringLiteral("R5"), Existe, 2, 1},
      {geometria, basico, QStringLiteral("P6"), QStringLiteral("R6"), Metafichero, 2, 1},
      {geometria, medio, QStringLiteral("P7"), QStringLiteral("R7"), Existe, 2, 2},
      {geometria, medio, QStringLiteral("P8"), QStringLiteral("R8"), Ninguna, 2, 2},
  };
}

void TBancoInformes::Escribir_Preguntas(const std::vector<TPreguntaPrueba>& preguntas) {
  ordo::TOrdoTable& tabla = *datos_.Datos().TablaPreguntas;
  // This method opens and closes the table itself, so it is left closed afterwards, even when the
  // list is empty.
  tabla.Open();
  for (const TPreguntaPrueba& p : preguntas) {
    tabla.Append();
    Poner_Pregunta(tabla, p);
    tabla.Post();
  }
  tabla.Close();
}

void TBancoInformes::Escribir_Examen(const std::vector<TPreguntaPrueba>& preguntas,
                                     const QString& encabezado, const QString& pie) {
  ordo::TOrdoTable& tabla = *datos_.Datos().TablaExamen;
  tabla.Open();
  int32_t indice = 0;
  for (const TPreguntaPrueba& p : preguntas) {
    tabla.Append();
    Poner_Pregunta(tabla, p);
    // The increment happens here and NUMPREGUNTA reuses the result, so the order of these two
    // lines matters: the first row gets 1 in both fields. Numbering starts again at 1 on each
    // call.
    Poner(tabla, "INDICE", ++indice);
    Poner(tabla, "NUMPREGUNTA", indice);
    Poner(tabla, "M_ENCABEZADO", encabezado);
    Poner(tabla, "M_PIE", pie);
    tabla.Post();
  }
  tabla.Close();
}

void TBancoInformes::Escribir_Historico(const std::vector<TPreguntaPrueba>& preguntas,
                                        const QString& descripcion, const QString& encabezado,
                                        const QString& pie) {
  ordo::TOrdoTable& tabla = *datos_.Datos().TblHistoExamen;
  // A table that is already open stays open afterwards; one opened here is closed again at the
  // end.
  const bool abierta = tabla.Active();
  if (!abierta) tabla.Open();
  int32_t numero = 0;
  for (const TPreguntaPrueba& p : preguntas) {
    tabla.Append();
    Poner_Pregunta(tabla, p);
    Poner(tabla, "DESCRIPCION", descripcion);
    Poner(tabla, "NUMERO", ++numero);
    Poner(tabla, "NUMPREGUNTA", numero);
    Poner(tabla, "M_ENCABEZADO", encabezado);
    Poner(tabla, "M_PIE", pie);
    tabla.Post();
  }
  if (!abierta) tabla.Close();
}

}  // namespace marvolen::test
