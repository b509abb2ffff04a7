#pragma once
// TImagenesInforme: the pictures a report puts in its rows' picture boxes.
//
// For each printed row the box gets the picture named by the row's CAMINO
// and IMAGEN (read as the question windows store them, camino_imagen.h), or
// is emptied: a row without a picture, or whose file is missing, unreadable,
// undecodable or of a kind the program cannot draw (metafiles), prints an
// empty box, never the picture of an earlier row, and never fails the run.
// A picture is decoded at the box's print resolution (the report layer's
// kPictureDotsPerInch), so a large photograph costs what the box shows.
// The last few pictures read are kept (checked against the file's size and
// time of change before reuse), as a run reads the same file for each row
// that names it and every run of the report reads them all again.

#include <QDateTime>
#include <QImage>
#include <QSize>
#include <QString>

#include <cstdint>
#include <list>

namespace tk {
class TDataSet;
class TReportPicture;
}  // namespace tk

namespace marvolen {

class TImagenesInforme {
 public:
  // Fills or empties Caja from the current row of Tabla (its CAMINO and
  // IMAGEN fields).
  void Cargar(tk::TReportPicture* caja, tk::TDataSet* tabla);
  // The picture of a file for a box of the given size in tenths of a
  // millimetre; a null image when it cannot be shown.
  QImage Leer(const QString& fichero, int32_t ancho, int32_t alto);

  static constexpr size_t kGuardadas = 16;

 private:
  struct TGuardada {
    QString Fichero;
    QSize Pixeles;
    int64_t Bytes = 0;
    QDateTime Cambio;
    QImage Imagen;
  };
  std::list<TGuardada> guardadas_;  // most recent first
};

}  // namespace marvolen
