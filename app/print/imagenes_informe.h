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
//
// Decoding a photograph is most of a report's work, so as a run starts
// Anticipar reads the picture names of the first rows and decodes their
// files on the worker threads of the process's thread pool while the run
// lays the pages out; a row takes its picture from there (once its file is
// still the one decoded: same size and time of change), or decodes it then.
// The last few pictures taken are kept for the next rows and runs.

#include <QDateTime>
#include <QImage>
#include <QSize>
#include <QString>

#include <cstdint>
#include <future>
#include <list>
#include <map>
#include <utility>

namespace tk {
class TDataSet;
class TReportPicture;
}  // namespace tk

namespace marvolen {

class TImagenesInforme {
 public:
  // Rows whose pictures Anticipar decodes ahead (the first pages' worth and
  // more; a listing's later rows decode as they print).
  static constexpr int32_t kFilasAnticipadas = 256;
  static constexpr size_t kGuardadas = 16;

  // Starts decoding the pictures of Tabla's first rows for boxes like Caja,
  // walking the rows from the first (the run walks them again).
  void Anticipar(tk::TDataSet* tabla, const tk::TReportPicture* caja);
  // Fills or empties Caja from the current row of Tabla (its CAMINO and
  // IMAGEN fields).
  void Cargar(tk::TReportPicture* caja, tk::TDataSet* tabla);
  // The picture of a file for a box of the given size in tenths of a
  // millimetre; a null image when it cannot be shown.
  QImage Leer(const QString& fichero, int32_t ancho, int32_t alto);

 private:
  struct TVersion {
    int64_t Bytes = 0;
    QDateTime Cambio;
    bool operator==(const TVersion&) const = default;
  };
  struct TGuardada {
    QString Fichero;
    QSize Pixeles;
    TVersion Version;
    QImage Imagen;
  };
  struct TPendiente {
    TVersion Version;
    std::shared_future<QImage> Imagen;
  };
  using TClave = std::pair<QString, std::pair<int32_t, int32_t>>;

  static QImage Decodificar(const QString& fichero, QSize pixeles);
  const TGuardada* Guardada(const QString& fichero, QSize pixeles, const TVersion& version);
  void Guardar(const QString& fichero, QSize pixeles, const TVersion& version,
               const QImage& imagen);

  std::list<TGuardada> guardadas_;  // most recent first
  std::map<TClave, TPendiente> pendientes_;
};

}  // namespace marvolen
