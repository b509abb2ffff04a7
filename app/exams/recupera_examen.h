#pragma once
// TFormRecuperaExamen: "Recuperar Examen", the modal window that reopens a
// saved exam as the current exam. Left, the grid of saved exams; right, the
// current exam one question at a time ("Pregunta Nº:", topic, level,
// question, "Respuesta correcta" and answer) with "Total Preguntas: n".
//
// While it is open Modo_Actual is 5, and every move to another saved exam
// (grid, navigator, a deletion) loads that saved exam into the current exam
// through the data module's after-scroll handler: the current exam always
// mirrors the saved exam selected on the left. Its toolbar deletes the
// saved exam ("¿Desea ELIMINAR el Examen actual?"), prints it in topic and
// level order, adds questions by hand (the manual selection in mode 4),
// removes the current question, and saves the current exam over the saved
// one.
//
// Every way out (Cerrar, Esc, the close box, Alt+F4) closes NumExamen,
// HistoExamen and Examen and puts back the mode it found; the current exam
// then holds the last saved exam shown.

#include <cstdint>

#include "app/core/form_base.h"

namespace tk {
class TBevel;
class TDBCtrlGrid;
class TDBGrid;
class TDBMemo;
class TDBNavigator;
class TDBText;
class TLabel;
class TPanel;
class TSpeedButton;
}  // namespace tk

namespace marvolen {

inline constexpr const char* kTituloRecuperar = "Recuperar Examen";
inline constexpr const char* kTituloEliminarExamen = "Eliminar Examen";
inline constexpr const char* kTextoEliminarExamen = "¿Desea ELIMINAR el Examen actual?";
inline constexpr const char* kPrefijoTotal = "Total Preguntas: ";
inline constexpr tk::TColor kColorSeleccionRecuperar = 0xCFD5CC;

class TFormRecuperaExamen : public tFormBase {
 public:
  explicit TFormRecuperaExamen(QWidget* owner);
  ~TFormRecuperaExamen() override;

  tk::TPanel* ToolBar1;
  tk::TSpeedButton* BtnEliminar;
  tk::TSpeedButton* SbImprimir;
  tk::TSpeedButton* SbCerrar;
  tk::TBevel* Separador;
  tk::TSpeedButton* BtnAnadirPregunta;
  tk::TSpeedButton* BtnEliminaPregunta;
  tk::TSpeedButton* BtnGuardaExamen;
  tk::TDBNavigator* NavNumExamen;
  tk::TDBNavigator* NavExamen;
  tk::TDBGrid* GridExamenes;
  tk::TDBCtrlGrid* GridPreguntas;
  tk::TLabel* LblPregunta;
  tk::TDBText* TxtCodigo;
  tk::TDBText* TxtTema;
  tk::TDBText* TxtNivel;
  tk::TDBMemo* DbmPregunta;
  tk::TLabel* LblRespuesta;
  tk::TDBMemo* DbmRespuesta;
  tk::TLabel* LblTotPreg;

  void FormCreate(tk::TObject* sender);
  void FormShow(tk::TObject* sender);
  void FormClose(tk::TObject* sender, tk::TCloseAction& action);
  void FormKeyPress(tk::TObject* sender, QChar& key);
  void SbCerrarClick(tk::TObject* sender);
  void BtnEliminarClick(tk::TObject* sender);
  void SbImprimirClick(tk::TObject* sender);
  void BtnAnadirPreguntaClick(tk::TObject* sender);
  void BtnEliminaPreguntaClick(tk::TObject* sender);
  void BtnGuardaExamenClick(tk::TObject* sender);

  // The mode found when the window was shown (put back as it closes).
  uint8_t Modo_Guardado() const noexcept { return modoAnterior_; }

 private:
  // The selected saved exam loaded into the current exam.
  void Cargar();
  void Escribir_Total();

  uint8_t modoAnterior_ = 0;
  bool mostrada_ = false;
  bool cerrada_ = false;
};

// The window shown modally and freed (the main window's action).
void Mostrar_Recupera_Examen();

}  // namespace marvolen
