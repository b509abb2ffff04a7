#pragma once
// TFormEdGenExamen: the dialog that adds, edits or deletes a proposal row
// (the current record of TblResumen) through the edit-dialog protocol. The
// quantity is checked against the current Auxiliar row (the topic, at a
// level or over all levels, the page stands on): asking for more questions
// than it counts says "Error en cantidad" and keeps the dialog open. An
// accepted add or edit writes TEMA, NIVEL, CODTEMA and CODNIVEL (only with
// a level) from that Auxiliar row. A quantity that is not a whole number
// above 0 (empty, a lone sign, letters) keeps Aceptar disabled; adding and
// editing both start with it disabled.

#include "app/bank/form_edicion.h"

namespace tk {
class TDBEdit;
class TLabel;
class TSpinButton;
}  // namespace tk

namespace marvolen {

inline constexpr const char* kTextoErrorCantidad = "Error en cantidad";

class TFormEdGenExamen : public TFormEdicion {
 public:
  explicit TFormEdGenExamen(QWidget* owner);

  tk::TLabel* LblNivel;
  tk::TLabel* Label1;
  tk::TDBEdit* EditNumPreguntas;
  tk::TSpinButton* SpinButton1;

  void SpinButton1UpClick(tk::TObject* sender);
  void SpinButton1DownClick(tk::TObject* sender);

 protected:
  QWidget* Primer_Control() const override;
  bool Datos_Completos() const override;
  bool Antes_De_Grabar() override;
  void Grabar() override;

 private:
  // The quantity typed, false when it is not a whole number.
  bool Cantidad(int32_t& cantidad) const;
  // PREGUNTAS := the quantity shown plus paso (0 below 1).
  void Sumar(int32_t paso);
};

}  // namespace marvolen
