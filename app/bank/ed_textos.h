#pragma once
// The edit dialogs of the page header and footer entries, through the
// edit-dialog protocol: one memo on the entry's text (both scroll bars),
// Aceptar enabled while it is not empty. A deletion removes only the entry:
// exams already stamped keep their copies of its text.
//  - TFormEdEncabezado: ENCABEZADO of TblEncabezados ("Encabezado").
//  - TFormEdPie: PIE of TblPies ("Pie").

#include "app/bank/form_edicion.h"

namespace tk {
class TDBMemo;
class TDataSource;
class TLabel;
}  // namespace tk

namespace marvolen {

// A dialog editing one memo of a table.
class TFormEdTexto : public TFormEdicion {
 public:
  tk::TLabel* Label1;
  tk::TDBMemo* Memo;

 protected:
  TFormEdTexto(QWidget* owner, tk::TDataSet* tabla, tk::TDataSource* origen,
               TTitulosEdicion titulos, const char* nombreMemo, const char* campo,
               const QString& etiqueta);
  QWidget* Primer_Control() const override;
  bool Datos_Completos() const override;
};

class TFormEdEncabezado : public TFormEdTexto {
 public:
  explicit TFormEdEncabezado(QWidget* owner);
  tk::TDBMemo* DbmEncabezado;
};

class TFormEdPie : public TFormEdTexto {
 public:
  explicit TFormEdPie(QWidget* owner);
  tk::TDBMemo* DbmPie;
};

}  // namespace marvolen
