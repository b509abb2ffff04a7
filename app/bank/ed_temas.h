#pragma once
// TFormEdTemas: the dialog that adds, edits and deletes a topic (the
// current record of TblTemas) through the edit-dialog protocol.
//  - A rename also writes the new name into TEMA of every question of the
//    topic (by CODTEMA), after the topic's post; a second Aceptar after a
//    failed rename of the questions writes what is left.
//  - A deletion deletes the topic's questions one by one (the questions
//    page's table follows the topic), then the topic: interrupted, it leaves
//    the topic with the questions not yet deleted.

#include "app/bank/form_edicion.h"

namespace tk {
class TDBEdit;
class TLabel;
}  // namespace tk

namespace marvolen {

class TFormEdTemas : public TFormEdicion {
 public:
  explicit TFormEdTemas(QWidget* owner);

  tk::TLabel* Label1;
  tk::TDBEdit* EditTema;

 protected:
  QWidget* Primer_Control() const override;
  bool Datos_Completos() const override;
  void Grabar() override;
  void Eliminar() override;
};

// Deletes every question of the current topic through TblPreguntas (opened
// for it when closed, and closed again).
void Eliminar_Preguntas_Del_Tema();

}  // namespace marvolen
