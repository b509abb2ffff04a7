#pragma once
// TFormEdNiveles: the dialog that adds, edits and deletes a level (the
// current record of TblNiveles) through the edit-dialog protocol. A rename
// also writes the new name into NIVEL of every question of the level (by
// CODNIVEL); a deletion removes only the level (its questions keep their
// CODNIVEL and NIVEL).

#include "app/bank/form_edicion.h"

namespace tk {
class TDBEdit;
class TLabel;
}  // namespace tk

namespace marvolen {

class TFormEdNiveles : public TFormEdicion {
 public:
  explicit TFormEdNiveles(QWidget* owner);

  tk::TLabel* Label1;
  tk::TDBEdit* EditNivel;

 protected:
  QWidget* Primer_Control() const override;
  bool Datos_Completos() const override;
  void Grabar() override;
};

}  // namespace marvolen
