/*
 * Turns the picture named by a data row into an image sized for a report's picture box. Anticipar
 * walks the first rows and queues decodes, leaving their futures in pendientes_; Cargar later asks
 * Leer for each row's picture, which looks in guardadas_, then in pendientes_, and decodes on the
 * spot if neither has it. Both stores are keyed by file and pixel size and checked against the
 * file's size and time of change. Worker threads receive only a file name and a size, so both
 * stores and the dataset stay with the calling thread.
 */
#include "app/print/imagenes_informe.h"

#include <QFileInfo>
#include <QThreadPool>

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>
#include <set>

#include "app/core/camino_imagen.h"
#include "toolkit/data/data_set.h"
#include "toolkit/data/field.h"
#include "toolkit/report/page_setup.h"
#include "toolkit/report/picture_store.h"
#include "toolkit/report/report_element.h"
#include "toolkit/ui/image.h"

namespace marvolen {

namespace {

// Lengths below one tenth count as one, and the cap at kMaxPictureSide is applied while the value
// is still a double, before it is narrowed.
int32_t Pixeles(int32_t decimas) {
  const double pixeles =
      std::ceil(std::max(decimas, 1) * tk::kPictureDotsPerInch / tk::kTenthsPerInch);
  return static_cast<int32_t>(std::min<double>(pixeles, tk::kMaxPictureSide));
}

QSize Pixeles_Caja(int32_t ancho, int32_t alto) {
  return {Pixeles(ancho), Pixeles(alto)};
}

QString Texto_Campo(tk::TDataSet* tabla, const char* nombre) {
  tk::TField* campo = tabla->FieldByName(nombre);
  return campo->IsNull() ? QString() : QString::fromStdString(campo->AsString());
}

// The picture file of the current row ("" for none).
QString Fichero_Fila(tk::TDataSet* tabla) {
  return Fichero_Imagen(Texto_Campo(tabla, "CAMINO"), Texto_Campo(tabla, "IMAGEN"));
}

}  // namespace

QImage TImagenesInforme::Decodificar(const QString& fichero, QSize pixeles) {
  QImage imagen;
  try {
    imagen = tk::ReadPictureFile(fichero, pixeles, false);
  } catch (const std::exception&) {
    // Missing between the check and the read, truncated, undecodable, too
    // large, or a kind no reader knows (metafiles): an empty box.
    return {};
  }
  // In the format the prepared pages keep, so they share its data.
  imagen.convertTo(QImage::Format_ARGB32_Premultiplied);
  return imagen;
}

// Pictures left over from an earlier run are dropped first, even when there is no row to read. The
// cursor ends on the first row.
void TImagenesInforme::Anticipar(tk::TDataSet* tabla, const tk::TReportPicture* caja) {
  pendientes_.clear();
  if (!tabla || !tabla->Active() || tabla->IsEmpty()) return;
  const QSize pixeles = Pixeles_Caja(caja->Width, caja->Height);
  std::set<QString> vistos;
  int32_t filas = 0;
  for (tabla->First(); !tabla->Eof() && filas < kFilasAnticipadas; tabla->Next(), ++filas) {
    const QString fichero = Fichero_Fila(tabla);
    // Rows sharing a file queue one decode; the repeated rows still count towards
    // kFilasAnticipadas.
    if (fichero.isEmpty() || !vistos.insert(fichero).second) continue;
    const QFileInfo info(fichero);
    if (!info.isFile()) continue;
    // Taken before the decode starts, so a file changed afterwards no longer matches in Leer.
    const TVersion version{info.size(), info.lastModified()};
    if (Guardada(fichero, pixeles, version)) continue;
    // Shared because std::promise cannot be copied. The task holds its own reference and no
    // pointer to this object, so clearing pendientes_ while it runs is harmless.
    auto promesa = std::make_shared<std::promise<QImage>>();
    pendientes_[{fichero, {pixeles.width(), pixeles.height()}}] = {version,
                                                                   promesa->get_future().share()};
    QThreadPool::globalInstance()->start([promesa, fichero, pixeles] {
      // Decodificar raises nothing; a failure gives an empty box.
      promesa->set_value(Decodificar(fichero, pixeles));
    });
  }
  tabla->First();
}

void TImagenesInforme::Cargar(tk::TReportPicture* caja, tk::TDataSet* tabla) {
  // Comes before the early returns, so each of them leaves the box empty.
  caja->Clear();
  if (!tabla || !tabla->Active() || tabla->IsEmpty()) return;
  const QString fichero = Fichero_Fila(tabla);
  if (fichero.isEmpty()) return;
  caja->Picture = Leer(fichero, caja->Width, caja->Height);
}

const TImagenesInforme::TGuardada* TImagenesInforme::Guardada(const QString& fichero, QSize pixeles,
                                                              const TVersion& version) {
  for (auto it = guardadas_.begin(); it != guardadas_.end(); ++it) {
    if (it->Fichero != fichero || it->Pixeles != pixeles) continue;
    // A changed file makes its entry useless: it is erased here and the caller decodes again.
    if (it->Version != version) {
      guardadas_.erase(it);
      return nullptr;
    }
    // Moves the hit to the front without copying it, which leaves the least recently used entry at
    // the back for Guardar to drop.
    guardadas_.splice(guardadas_.begin(), guardadas_, it);
    return &guardadas_.front();
  }
  return nullptr;
}

void TImagenesInforme::Guardar(const QString& fichero, QSize pixeles, const TVersion& version,
                               const QImage& imagen) {
  guardadas_.push_front({fichero, pixeles, version, imagen});
  if (guardadas_.size() > kGuardadas) guardadas_.pop_back();
}

QImage TImagenesInforme::Leer(const QString& fichero, int32_t ancho, int32_t alto) {
  const QFileInfo info(fichero);
  if (!info.isFile()) return {};
  const QSize pixeles = Pixeles_Caja(ancho, alto);
  const TVersion version{info.size(), info.lastModified()};
  if (const TGuardada* guardada = Guardada(fichero, pixeles, version)) return guardada->Imagen;
  QImage imagen;
  bool decodificada = false;
  if (auto it = pendientes_.find({fichero, {pixeles.width(), pixeles.height()}});
      it != pendientes_.end()) {
    // Copied out because the erase destroys the map's entry.
    const TPendiente pendiente = it->second;
    pendientes_.erase(it);
    if (pendiente.Version == version) {
      // Waits here if the worker has not finished yet.
      imagen = pendiente.Imagen.get();
      decodificada = true;
    }
  }
  if (!decodificada) imagen = Decodificar(fichero, pixeles);
  // Null images are kept too, so an undecodable file is not tried again while its entry lasts and
  // the file is unchanged.
  Guardar(fichero, pixeles, version, imagen);
  return imagen;
}

}  // namespace marvolen
