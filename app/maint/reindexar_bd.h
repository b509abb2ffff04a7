#pragma once
// ReindexarBd: the table maintenance of the "Herramientas" menu.
//
//  - Reparar_Tablas and Compactar_Tablas run one engine operation (repair,
//    or optimise with its indexes rebuilt) over every table file a mask
//    finds in a data folder, in name order, through one exclusive work
//    table bound to the database component. Any file name is a table name
//    here ("copia 2.dat" too): the work table never takes it as a component
//    name. The first table that fails is reported through Tratar_Error with
//    its name, and the loop stops there: earlier tables stay done, later ones
//    are not touched.
//  - TFormReindexarBd explains the task, asks before starting, closes the
//    database, runs the task with its progress bar, says so when every table
//    was done, and on every path afterwards runs the structure upgrade (after
//    a repair) and reopens the tables (with the exam generation tables when
//    that page is active). While the task runs (Trabajando) the window
//    refuses to close.

#include <cstdint>
#include <string>

#include "app/core/form_base.h"

namespace ordo {
class TOrdoDatabase;
}

namespace tk {
class TButton;
class TLabel;
class TPanel;
class TProgressBar;
}  // namespace tk

namespace marvolen {

inline constexpr uint8_t kTareaReindexar = 1;
inline constexpr uint8_t kTareaReparar = 2;

inline constexpr const char* kTextoSinFicheros = "No existen ficheros asociados con la máscara";
inline constexpr const char* kTextoErrorReparar = "Error al reparar el fichero ";
inline constexpr const char* kTextoErrorCompactar = "Error al compactar el fichero ";
inline constexpr const char* kPreguntaComenzar = "¿Desea comenzar la %s de los datos ahora?";
inline constexpr const char* kTextoTerminado = "La %s ha terminado satisfactoriamente";
inline constexpr const char* kTextoReindexarA =
    "Atención: se van a reindexar las bases de datos y se van a reducir sus tamaños eliminando "
    "el espacio que dejan los registros borrados.";
inline constexpr const char* kTextoRepararB =
    "Atención: se van a analizar las bases de datos y se repararán aquéllas que contengan "
    "errores.";
inline constexpr const char* kTextoDuracion =
    "Este proceso puede durar algunos segundos y no debe ser interrumpido para evitar que la "
    "información se degrade.";
inline constexpr const char* kTextoRecomiendaCopia =
    "Se recomienda hacer Copia de Seguridad de los datos";

// Repairs every table the mask finds (a folder joined with "*.dat"; letter
// case is ignored) with the database's session; with a progress bar, its
// range is the number of tables and it advances once per table, letting
// window messages through. True when every table was repaired. No table:
// the message kTextoSinFicheros with the mask in quotes, and false.
bool Reparar_Tablas(ordo::TOrdoDatabase& base, const std::string& mascara,
                    tk::TProgressBar* barra = nullptr);
// The same with the optimise operation (noBackup is passed on to it).
bool Compactar_Tablas(ordo::TOrdoDatabase& base, const std::string& mascara,
                      tk::TProgressBar* barra = nullptr, bool noBackup = false);

class TFormReindexarBd : public tFormBase {
 public:
  explicit TFormReindexarBd(QWidget* owner = nullptr);

  tk::TPanel* PanelInfoExt;
  tk::TPanel* PanelInfo;
  tk::TLabel* LblInfo;
  tk::TPanel* Panel2;
  tk::TProgressBar* ProgressBar;
  tk::TPanel* Panel3;
  tk::TButton* BtnAceptar;
  tk::TButton* BtnCancelar;

  uint8_t Tarea = kTareaReindexar;
  bool Confirmar_Antes = false;
  bool Trabajando = false;

  // Set the window up for its task and show it modally.
  tk::TModalResult SetupReindex();
  tk::TModalResult SetupRepair();

  void FormCreate(tk::TObject* sender);
  void FormShow(tk::TObject* sender);
  void FormCloseQuery(tk::TObject* sender, bool& canClose);
  void BtnAceptarClick(tk::TObject* sender);

 private:
  void Preparar(uint8_t tarea);
};

// The actions "Reparar tablas" and "Optimizar tablas": make the window, run
// its set-up (shown modally) and free it.
void Reparar_Bases_Datos();
void Optimizar_Bases_Datos();

}  // namespace marvolen
