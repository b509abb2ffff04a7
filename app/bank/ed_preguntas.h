#pragma once
// TFormEdPreguntas: the dialog that adds, edits and deletes a question of
// the current topic (the current record of TblPreguntas) through the
// edit-dialog protocol. Its level is chosen in the lookup box CbNivel (on
// sNivel, which sets CODNIVEL), its texts in two memos, its picture by a
// double click on the picture box; SbNivel opens the levels window.
//
// Saving copies TEMA and CODTEMA of the current topic and NIVEL of the
// chosen level (TblNiveles is put on CODNIVEL first), and the chosen
// picture's names (refused, with nothing written, when they do not fit
// IMAGEN and CAMINO). Opening a question for editing loads its picture
// apart from the edit: a picture that is missing or cannot be read leaves
// the box empty with the file's name as its hint, and the edit goes on.

#include "app/bank/form_edicion.h"

namespace tk {
class TDBLookupComboBox;
class TDBMemo;
class TImage;
class TLabel;
class TOpenPictureDialog;
class TSpeedButton;
}  // namespace tk

namespace marvolen {

inline constexpr const char* kPistaImagen =
    "Doble Click para editar Imagen (Tamaño máximo 212x244)";

class TFormEdPreguntas : public TFormEdicion {
 public:
  explicit TFormEdPreguntas(QWidget* owner);

  tk::TLabel* LblTituloTema;
  tk::TLabel* LblTema;
  tk::TLabel* LblNivel;
  tk::TDBLookupComboBox* CbNivel;
  tk::TSpeedButton* SbNivel;
  tk::TLabel* LblPregunta;
  tk::TDBMemo* DbmPregunta;
  tk::TLabel* LblRespuesta;
  tk::TLabel* LblCorrecta;
  tk::TDBMemo* DbmRespuesta;
  tk::TPanel* PnlImagen;
  tk::TLabel* LblImagen;
  tk::TImage* Imagen;
  tk::TOpenPictureDialog* OpenPictureDialog1;

  void SbNivelClick(tk::TObject* sender);
  void ImagenDblClick(tk::TObject* sender);

 protected:
  QWidget* Primer_Control() const override;
  bool Datos_Completos() const override;
  void Despues_De_Preparar() override;
  bool Antes_De_Grabar() override;
  void Grabar() override;
  void Despues_De_Grabar() override;
};

}  // namespace marvolen
