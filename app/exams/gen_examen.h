#pragma once
// TFormExamen: the exam generation page of the main window (embedded,
// without border, filling its page; made once and kept to the end of the
// run). Above, the level box (CbNivel over the levels of TablaNiveles),
// "Eliminar filtro" and the grid of available questions per topic
// (Auxiliar); below, a toolbar and the grid of proposal rows (Resumen).
// Proposal rows are added, edited and deleted through TFormEdGenExamen;
// "Generar Examen" draws them into the current exam, then offers manual
// additions, a page header and a page footer; "Imprimir" prints the current
// exam and, when asked, its answer sheet; "Guardar" and "Recuperar" open the
// saved-exams window and the recover window over the current exam.
//
// Invariants:
//  - SbGenExamen and SbGuardar (with their actions and popup items) are
//    enabled exactly while Resumen holds a row (after every action that may
//    change it); SbRecuperar always is;
//  - the proposal rows survive page changes: only the first show and
//    "Limpiar" clear them;
//  - the Auxiliar rows carry a level exactly when CbNivel shows one (the
//    count at that level); a page shown again counts all levels with the box
//    cleared;
//  - Esc does nothing on the page.

#include "toolkit/ui/form.h"

class QWidget;

namespace tk {
class TAction;
class TDBGrid;
class TDBLookupComboBox;
class TDBNavigator;
class TLabel;
class TPanel;
class TPopupMenu;
class TSpeedButton;
}  // namespace tk

namespace marvolen {

inline constexpr const char* kTituloEditarResumen = "Error al editar Resumen.";
inline constexpr const char* kTituloEliminarResumen = "Error al eliminar Nivel.";
inline constexpr const char* kTextoResumenVacio = "La base de datos de Resumen está vacía.";
inline constexpr const char* kTextoPropuestaSinPreguntas =
    "El tema de la propuesta ya no tiene preguntas.";
inline constexpr const char* kTextoLimpiar = "Desea limpiar la tabla?";
inline constexpr const char* kTextoSinPropuestas = "No hay datos para generar examen";
inline constexpr const char* kTextoGenerado = "El examen se ha generado correctamente.";
inline constexpr const char* kTextoOtrasPreguntas = "¿Desea añadir otras preguntas?";
inline constexpr const char* kTextoEncabezado =
    "¿Desea seleccionar un Encabezado para este Examen?";
inline constexpr const char* kTextoPie = "¿Desea seleccionar un Pie para este Examen?";

class TFormExamen : public tk::TForm {
 public:
  explicit TFormExamen(QWidget* owner);
  ~TFormExamen() override;

  tk::TPanel* PnlNivel;
  tk::TLabel* Label1;
  tk::TDBLookupComboBox* CbNivel;
  tk::TSpeedButton* SbEliminaFiltro;
  tk::TDBNavigator* NavAux;
  tk::TDBGrid* GridTemas;
  tk::TPanel* ToolBar1;
  tk::TSpeedButton* SbAnadir;
  tk::TSpeedButton* SbEditar;
  tk::TSpeedButton* SbEliminar;
  tk::TSpeedButton* SbLimpiar;
  tk::TSpeedButton* SbGenExamen;
  tk::TSpeedButton* SbImprimir;
  tk::TSpeedButton* SbGuardar;
  tk::TSpeedButton* SbRecuperar;
  tk::TSpeedButton* SbEncabezado;
  tk::TSpeedButton* BtnPie;
  tk::TDBNavigator* NavResumen;
  tk::TPanel* PnlResumen;
  tk::TDBGrid* DBGrid1;
  tk::TPopupMenu* PmResumen;

  tk::TAction* AccionAnade;
  tk::TAction* AccionEditar;
  tk::TAction* AccionElimina;
  tk::TAction* AccionLimpiar;
  tk::TAction* AccionGeneraExamen;
  tk::TAction* AccionImprimeExamen;
  tk::TAction* AccionGuardarExamen;
  tk::TAction* RecuperarExamen;
  tk::TAction* AccionEncabezadoExamen;
  tk::TAction* AccionPieExamen;

  void FormCreate(tk::TObject* sender);
  // The first show only: counts over all levels, proposal rows cleared.
  void FormShow(tk::TObject* sender);
  void CbNivelClick(tk::TObject* sender);
  void SbEliminaFiltroClick(tk::TObject* sender);
  void AccionAnadeExecute(tk::TObject* sender);
  void AccionEditarExecute(tk::TObject* sender);
  void AccionEliminaExecute(tk::TObject* sender);
  void AccionLimpiarExecute(tk::TObject* sender);
  void AccionGeneraExamenExecute(tk::TObject* sender);
  void AccionImprimeExamenExecute(tk::TObject* sender);
  void AccionGuardarExamenExecute(tk::TObject* sender);
  void RecuperarExamenExecute(tk::TObject* sender);
  void AccionEncabezadoExamenExecute(tk::TObject* sender);
  void AccionPieExamenExecute(tk::TObject* sender);
  void Actualizar_Boton_Generar_Examen();
  void Actualizar_Boton_Guardar_Examen();

  // The page shown again (its tables reopened, Auxiliar emptied): the level
  // box cleared and the counts over all levels rebuilt.
  void Volver_A_Mostrar();

 private:
  // After a failed generation: the page's tables reopened and Examen emptied.
  void Recuperar_Tras_Fallo();
  // Shows the dialog in a mode, then updates the buttons.
  void Abrir_Dialogo(uint8_t modo);
  // Both buttons that follow the proposal rows.
  void Actualizar_Botones();
  bool mostrada_ = false;
};

extern TFormExamen* FormExamen;

// What the main window's "Generar Examen Aleatorio" does to the tables and
// the page's window: the database closed, Auxiliar emptied, the page's
// tables opened (Abrir_Tablas_Examen), then the window made in the page the
// first time (its first show fills Auxiliar) or its counts rebuilt. A window
// that cannot be made is reported ("No se ha podido crear el formulario de
// Marvolen") and the result is null.
TFormExamen* Mostrar_Pagina_Examen(QWidget* pagina);

}  // namespace marvolen
