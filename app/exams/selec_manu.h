#pragma once
// TFormSelecManu: the modal window "Selección manual de preguntas". It
// browses the question bank (TablaPreguntas in TEMA;NIVEL order) filtered by
// the topic and level boxes, jumps to the n-th question of that list, copies
// the current question into the current exam (TblExamen) unless the exam
// already holds it (by NUMPREGUNTA, searched through TablaExamen), and
// removes exam rows, and prints the exam (and, when asked, its answer sheet)
// with Modo_Actual 6 meanwhile. Its two position labels ("Pregunta n / m")
// are written by the data module's after-scroll handlers while Modo_Actual
// is 4.
//
// Its callers open TablaPreguntas and TblExamen and set the mode; the window
// leaves them open, restores TablaPreguntas' index and filter as it found
// them, and never touches Modo_Anterior.
//
// Generar_Examen_Manual and Anadir_Preguntas_A_Mano are its two callers'
// routines: each opens what the window needs, shows it in mode 4 and puts
// the mode and every table's open state back afterwards.

#include <string>

#include "app/core/form_base.h"

namespace tk {
class TDBCtrlGrid;
class TDBLookupComboBox;
class TDBMemo;
class TDBNavigator;
class TEdit;
class TLabel;
class TPanel;
class TSpeedButton;
}  // namespace tk

namespace marvolen {

inline constexpr const char* kTituloSeleccionManual = "Selección manual de preguntas";
inline constexpr const char* kTextoPreguntaRepetida = "La pregunta está repetida";
inline constexpr const char* kTituloEliminarPregunta = "Eliminar pregunta";
inline constexpr const char* kTextoEliminarPregunta = "¿Desea eliminar la pregunta seleccionada?";

class TFormSelecManu : public tFormBase {
 public:
  explicit TFormSelecManu(QWidget* owner);
  ~TFormSelecManu() override;

  tk::TPanel* PnlDatos;
  tk::TDBNavigator* DBNavigator1;
  tk::TSpeedButton* BtnFin;
  tk::TEdit* EditNumPreg;
  tk::TLabel* LblNumPregunta;
  tk::TLabel* LblNumPregExamen;
  tk::TDBNavigator* DBNavigator2;
  tk::TPanel* PnlFiltro;
  tk::TLabel* LblTema;
  tk::TDBLookupComboBox* CbTema;
  tk::TLabel* LblNivel;
  tk::TDBLookupComboBox* CbNivel;
  tk::TSpeedButton* SbEliminaFiltro;
  tk::TSpeedButton* SbImprimir;
  tk::TSpeedButton* BtnCerrar;
  tk::TDBCtrlGrid* GridPreguntas;
  tk::TDBMemo* DbmPregunta;
  tk::TLabel* LblRespuesta;
  tk::TDBMemo* DbmRespuesta;
  tk::TSpeedButton* BtnAnadir;
  tk::TSpeedButton* SpeedButton2;
  tk::TDBCtrlGrid* GridExamen;
  tk::TDBMemo* DbmPergExamen;

  void FormCreate(tk::TObject* sender);
  void FormShow(tk::TObject* sender);
  void CbTemaClick(tk::TObject* sender);
  void CbNivelClick(tk::TObject* sender);
  void CbTemaKeyUp(tk::TObject* sender, uint16_t& key, uint8_t shift);
  void CbNivelKeyUp(tk::TObject* sender, uint16_t& key, uint8_t shift);
  void SbEliminaFiltroClick(tk::TObject* sender);
  void EditNumPregChange(tk::TObject* sender);
  void BtnFinClick(tk::TObject* sender);
  void DBNavigator1Click(tk::TObject* sender);
  void BtnAnadirClick(tk::TObject* sender);
  void SpeedButton2Click(tk::TObject* sender);
  // The exam printed in mode 6 (no after-scroll handler acts while the
  // reports walk TblExamen); the mode and the labels put back afterwards.
  void SbImprimirClick(tk::TObject* sender);
  void BtnCerrarClick(tk::TObject* sender);

  // Filters TablaPreguntas by the boxes' choices (none: not filtered).
  void Filtrar_Seleccion();
  // Whether the exam holds the current question already (says so).
  bool Pregunta_Repetida();

 private:
  void Escribir_Etiquetas();
  std::string indiceAnterior_;
  std::string filtroAnterior_;
  bool filtradaAnterior_ = false;
};

// "Generar Examen Manual": Examen emptied (its components closed first),
// the bank and the exam opened, the window shown in mode 4; afterwards the
// mode before it, the database closed when that is the presentation page,
// and every other table as it was.
void Generar_Examen_Manual();
// The offer after an automatic exam: the window in mode 4 over the exam,
// with the topics and levels opened for its boxes; the mode and the tables'
// open state put back afterwards.
void Anadir_Preguntas_A_Mano();
// The remove button of the window: the current exam row (TblExamen) deleted
// after "¿Desea eliminar la pregunta seleccionada?"; a failure shown with
// "Error al ELIMINAR registro.". Whether a row went.
bool Eliminar_Pregunta_Examen();

}  // namespace marvolen
