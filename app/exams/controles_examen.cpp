/*
 * Creates labels and read-only data memos for the exam windows, already named and placed, and
 * hands them back to the caller while the parent widget owns them.
 */
#include "app/exams/controles_examen.h"

#include "toolkit/ui/db_memo.h"
#include "toolkit/ui/label.h"

namespace marvolen {

tk::TLabel* Nueva_Etiqueta(QWidget* parent, const char* nombre, const QString& caption,
                           QRect sitio) {
  auto* etiqueta = new tk::TLabel(parent);
  // Names are read as Latin-1, so keep them plain ASCII: an accented letter in UTF-8 would turn
  // into two characters.
  etiqueta->SetName(QString::fromLatin1(nombre));
  etiqueta->SetCaption(caption);
  etiqueta->SetBounds(sitio.x(), sitio.y(), sitio.width(), sitio.height());
  return etiqueta;
}

tk::TDBMemo* Nuevo_Memo_Lectura(QWidget* parent, const char* nombre, tk::TDataSource* origen,
                                const char* campo, QRect sitio) {
  auto* memo = new tk::TDBMemo(parent);
  memo->SetName(QString::fromLatin1(nombre));
  memo->SetReadOnly(true);
  memo->SetColor(tk::clInfoBk);
  memo->SetScrollBars(tk::ssVertical);
  memo->SetBounds(sitio.x(), sitio.y(), sitio.width(), sitio.height());
  memo->SetDataSource(origen);
  memo->SetDataField(campo);
  return memo;
}

}  // namespace marvolen
