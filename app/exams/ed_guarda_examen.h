#pragma once
// TFormEdGuardaExamen: the dialog of the saved-exams window over the current
// NumExamen row (TblNumExamen), through the edit-dialog protocol:
//  - mode 0 saves the current exam under the description and date typed:
//    refused with "No hay datos para guardar" while the exam is empty and
//    with "Ya existe un examen guardado con esa descripción y fecha." for a
//    key another saved exam has; otherwise the header and footer questions,
//    then the row and the exam's rows in one transaction, and "El examen se
//    ha guardado con éxito";
//  - mode 1 renames the saved exam: its row and its questions take the new
//    description and date, its content stays (the current exam plays no
//    part, so it works with an empty one); a key taken by another saved
//    exam is refused;
//  - mode 2 deletes the saved exam and its questions.
// A failure is shown ("Error al AÑADIR registro.", ...) after everything it
// wrote was rolled back; the dialog stays open with the typed values. Every
// close cancels an unposted row and closes TblExamen.
//
// The date button beside the date is disabled: the date is typed through
// the field's mask. Aceptar needs a description and at least one digit of
// the date.

#include "app/bank/form_edicion.h"
#include "app/exams/historico.h"

namespace tk {
class TDBEdit;
class TLabel;
}  // namespace tk

namespace marvolen {

class tBotonFecha;

class TFormEdGuardaExamen : public TFormEdicion {
 public:
  explicit TFormEdGuardaExamen(QWidget* owner);

  tk::TLabel* Label1;
  tk::TDBEdit* EditDescripcion;
  tk::TLabel* Label2;
  tk::TDBEdit* EditFecha;
  tBotonFecha* tBotonFecha1;

  // The key the saved exam had when the dialog opened in mode 1.
  const TClaveHistorico& Clave_Anterior() const { return anterior_; }

 protected:
  QWidget* Primer_Control() const override;
  bool Datos_Completos() const override;
  void Despues_De_Preparar() override;
  bool Antes_De_Grabar() override;
  void Grabar() override;
  void Eliminar() override;

 private:
  TClaveHistorico anterior_;
};

// Whether the text of a date edit holds at least one digit.
bool Fecha_Tecleada(const QString& texto);

}  // namespace marvolen
