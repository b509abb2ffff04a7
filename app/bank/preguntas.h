#pragma once
// TFormPreguntas: the questions page of the main window (embedded, without
// border, filling its page): the topics on the left and the current topic's
// questions on the right, one at a time (its level, question and answer),
// through the data module's master/detail link. A title panel with the
// question counter of the topic ("Preguntas (n registros)", rewritten when
// the page shows, after every question dialog and whenever the questions
// shown change) and the position label LblContador (written through the
// data module's hook); a toolbar with the topics' navigator, the question
// buttons, Imprimir (while the listings are installed) and the questions'
// navigator. Double clicks edit: the topic grid a topic, the question
// panel and memos a question.

#include <QString>

#include <memory>

#include "app/bank/banco_comun.h"
#include "toolkit/ui/form.h"

namespace tk {
class TAction;
class TDBCtrlGrid;
class TDBGrid;
class TDBMemo;
class TDBNavigator;
class TDBText;
class TDataLink;
class TLabel;
class TPanel;
class TPopupMenu;
class TSpeedButton;
}  // namespace tk

namespace marvolen {

inline constexpr const char* kPrefijoPreguntas = "Preguntas (";

class TFormPreguntas : public tk::TForm {
 public:
  explicit TFormPreguntas(QWidget* owner);
  ~TFormPreguntas() override;

  tk::TPanel* PnlTitulo;
  tk::TLabel* LblContador;
  tk::TPanel* ToolBar1;
  tk::TDBNavigator* NavTemas;
  tk::TSpeedButton* BtnAnadir;
  tk::TSpeedButton* BtnEditar;
  tk::TSpeedButton* BtnEliminar;
  tk::TSpeedButton* SbImprimir;
  tk::TDBNavigator* NavPreguntas;
  tk::TDBGrid* GridTemas;
  tk::TDBCtrlGrid* GridPreguntas;
  tk::TLabel* LblNivelPregunta;
  tk::TDBText* TxtNivel;
  tk::TDBMemo* DbmPregunta;
  tk::TLabel* LblRespuesta;
  tk::TDBMemo* DbmRespuesta;
  tk::TPopupMenu* PmTemas;
  tk::TPopupMenu* PmPreguntas;
  tk::TPopupMenu* PmImprimir;

  tk::TAction* AccionAnadePregunta;
  tk::TAction* AccionEditaPregunta;
  tk::TAction* AccionEliminaPregunta;
  tk::TAction* AccionAnadeTema;
  tk::TAction* AccionEditaTema;
  tk::TAction* AccionEliminaTema;
  tk::TAction* AccionImprime;

  void FormShow(tk::TObject* sender);
  void AccionAnadePreguntaExecute(tk::TObject* sender);
  void AccionEditaPreguntaExecute(tk::TObject* sender);
  void AccionEliminaPreguntaExecute(tk::TObject* sender);
  void AccionAnadeTemaExecute(tk::TObject* sender);
  void AccionEditaTemaExecute(tk::TObject* sender);
  void AccionEliminaTemaExecute(tk::TObject* sender);
  void AccionImprimeExecute(tk::TObject* sender);
  // "Preguntas (n registros)" on the title panel.
  void Escribir_Contador();
  // The memos drawn flat (the main window does it when it shows the page).
  void Memos_Planos();

 private:
  class TEnlacePreguntas;
  void Abrir_Pregunta(uint8_t modo);
  void Abrir_Tema(uint8_t modo);

  std::unique_ptr<TEnlacePreguntas> enlace_;
};

extern TFormPreguntas* FormPreguntas;

const TTextosVacia& Vacia_Preguntas();

}  // namespace marvolen
