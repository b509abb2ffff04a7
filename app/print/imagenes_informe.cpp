#include "app/print/imagenes_informe.h"

#include <QFileInfo>

#include <cmath>
#include <exception>

#include "app/core/camino_imagen.h"
#include "toolkit/data/data_set.h"
#include "toolkit/data/field.h"
#include "toolkit/report/page_setup.h"
#include "toolkit/report/picture_store.h"
#include "toolkit/report/report_element.h"
#include "toolkit/ui/ext_ctrls.h"

namespace marvolen {

namespace {

int32_t Pixeles(int32_t decimas) {
  const double pixeles =
      std::ceil(std::max(decimas, 1) * tk::kPictureDotsPerInch / tk::kTenthsPerInch);
  return static_cast<int32_t>(std::min<double>(pixeles, tk::kMaxPictureSide));
}

QString Texto_Campo(tk::TDataSet* tabla, const char* nombre) {
  tk::TField* campo = tabla->FieldByName(nombre);
  return campo->IsNull() ? QString() : QString::fromStdString(campo->AsString());
}

}  // namespace

void TImagenesInforme::Cargar(tk::TReportPicture* caja, tk::TDataSet* tabla) {
  caja->Clear();
  if (!tabla || !tabla->Active() || tabla->IsEmpty()) return;
  const QString fichero =
      Fichero_Imagen(Texto_Campo(tabla, "CAMINO"), Texto_Campo(tabla, "IMAGEN"));
  if (fichero.isEmpty()) return;
  caja->Picture = Leer(fichero, caja->Width, caja->Height);
}

QImage TImagenesInforme::Leer(const QString& fichero, int32_t ancho, int32_t alto) {
  const QFileInfo info(fichero);
  if (!info.isFile()) return {};
  const QSize pixeles(Pixeles(ancho), Pixeles(alto));
  const int64_t bytes = info.size();
  const QDateTime cambio = info.lastModified();
  for (auto it = guardadas_.begin(); it != guardadas_.end(); ++it) {
    if (it->Fichero != fichero || it->Pixeles != pixeles) continue;
    if (it->Bytes != bytes || it->Cambio != cambio) {
      guardadas_.erase(it);
      break;
    }
    guardadas_.splice(guardadas_.begin(), guardadas_, it);
    return guardadas_.front().Imagen;
  }
  QImage imagen;
  try {
    imagen = tk::ReadPictureFile(fichero, pixeles, false);
  } catch (const std::exception&) {
    // Missing between the check and the read, truncated, undecodable, too
    // large, or a kind no reader knows (metafiles): an empty box.
    imagen = QImage();
  }
  // Stored in the format the prepared pages keep, so they share its data.
  if (!imagen.isNull()) imagen.convertTo(QImage::Format_ARGB32_Premultiplied);
  guardadas_.push_front({fichero, pixeles, bytes, cambio, imagen});
  if (guardadas_.size() > kGuardadas) guardadas_.pop_back();
  return imagen;
}

}  // namespace marvolen
