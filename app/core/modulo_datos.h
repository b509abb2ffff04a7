#pragma once
// TFormDatos: the program's data module. It owns the database component
// DbVudidor ("Vudidor", over the "Datos" folder), one table component per
// use of a table (21 over the 14 files of the schema), the persistent field
// objects of each, and the data sources the windows bind to. Every window
// and routine reaches the tables through it (the global FormDatos).
//
// Invariants:
//  - every table component names its file "<Table>.DAT" (one spelling per
//    file), has AutoDisplayLabels and CopyOnAppend off and declares the
//    schema's fields with their types and sizes (TablaExamen in its own
//    order; TblPreguntas and TblAux add the lookup field sNivel);
//  - two components over one file are two cursors, each with its own
//    position, index, filter and range;
//  - every data source has AutoEdit off: no control starts an edit;
//  - TblPreguntas follows DSTemas through "Orden_Tema" (CODTEMA) on the
//    topic's CODIGO.
//
// The after-scroll handlers write labels of windows built on top of the
// module: each window registers the hook of its label in Ganchos (and the
// recover window its two routines), so the module links no window. A hook
// nobody registered is skipped.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/dataset/ordo_database.h"
#include "engine/dataset/ordo_table.h"
#include "toolkit/data/component.h"
#include "toolkit/data/data_source.h"

namespace marvolen {

struct TTablaEsquema;

using TEscribirEtiqueta = std::function<void(const std::string& texto)>;

// What the windows register with the module.
struct TGanchosDatos {
  TEscribirEtiqueta LblContador;       // questions window
  TEscribirEtiqueta LblTotPreg;        // recover window
  TEscribirEtiqueta LblNumPregunta;    // manual selection
  TEscribirEtiqueta LblNumPregExamen;  // manual selection
  std::function<void()> Filtrar_Historico;
  std::function<void()> Historico_a_Examen;
};

// The check and upgrade of the tables' structure, run by DataModuleCreate on
// the data folder (the program installs the structure upgrade's routine).
using TActualizarEstructura = std::function<void(const std::string& carpeta)>;
TActualizarEstructura SetActualizarEstructura(TActualizarEstructura rutina);

class TFormDatos : public tk::TComponent {
 public:
  explicit TFormDatos(tk::TComponent* owner);
  ~TFormDatos() override;

  ordo::TOrdoDatabase* DbVudidor = nullptr;

  ordo::TOrdoTable* TblTemas = nullptr;
  ordo::TOrdoTable* TablaTemas = nullptr;
  ordo::TOrdoTable* TblNiveles = nullptr;
  ordo::TOrdoTable* TablaNiveles = nullptr;
  ordo::TOrdoTable* TblPreguntas = nullptr;
  ordo::TOrdoTable* TablaPreguntas = nullptr;
  ordo::TOrdoTable* ListaPreg = nullptr;
  ordo::TOrdoTable* TblAux = nullptr;
  ordo::TOrdoTable* TblResumen = nullptr;
  ordo::TOrdoTable* TablaResumen = nullptr;
  ordo::TOrdoTable* TblPuente = nullptr;
  ordo::TOrdoTable* TblNumeros = nullptr;
  ordo::TOrdoTable* TNumeros = nullptr;
  ordo::TOrdoTable* TblExamen = nullptr;
  ordo::TOrdoTable* TablaExamen = nullptr;
  ordo::TOrdoTable* TblNumExamen = nullptr;
  ordo::TOrdoTable* TblHistoExamen = nullptr;
  ordo::TOrdoTable* TblEncabezados = nullptr;
  ordo::TOrdoTable* TblPies = nullptr;
  ordo::TOrdoTable* TblConfig = nullptr;
  ordo::TOrdoTable* TblClave = nullptr;

  tk::TDataSource* DSTemas = nullptr;
  tk::TDataSource* DsNiveles = nullptr;
  tk::TDataSource* DstNivel = nullptr;
  tk::TDataSource* DsPreguntas = nullptr;
  tk::TDataSource* DsTPreguntas = nullptr;
  tk::TDataSource* DsListaPreg = nullptr;
  tk::TDataSource* DsAux = nullptr;
  tk::TDataSource* DsResumen = nullptr;
  tk::TDataSource* DsPuente = nullptr;
  tk::TDataSource* DsNumeros = nullptr;
  tk::TDataSource* DsExamen = nullptr;
  tk::TDataSource* DSNumExamen = nullptr;
  tk::TDataSource* DsHistoExamen = nullptr;
  tk::TDataSource* DsEncabezados = nullptr;
  tk::TDataSource* DsPies = nullptr;
  tk::TDataSource* DsConfig = nullptr;
  tk::TDataSource* DsClave = nullptr;

  TGanchosDatos Ganchos;

  // The 21 table components in declaration order.
  const std::vector<ordo::TOrdoTable*>& Tablas() const noexcept { return tablas_; }

  // Points the database at the data folder, hands the session the tables'
  // password, creates the tables of a fresh folder (Crear_Tablas_Iniciales),
  // runs the structure check and upgrade, and turns strict change detection
  // on. Catches nothing.
  void DataModuleCreate();

  void Abrir_Tablas();
  void Cerrar_Base_Datos();
  void Abrir_Tablas_Examen();
  void Cerrar_Tablas_Examen();
  // Deletes every row of TablaExamen (which the caller opened), one by one.
  void Vaciar_Examen();

  void TblPreguntasAfterScroll(tk::TDataSet* dataSet);
  void TblNumExamenAfterScroll(tk::TDataSet* dataSet);
  void TablaPreguntasAfterScroll(tk::TDataSet* dataSet);
  void TblExamenAfterScroll(tk::TDataSet* dataSet);

 private:
  ordo::TOrdoTable* NuevaTabla(const std::string& nombre, const std::string& tabla);
  tk::TDataSource* NuevoOrigen(const std::string& nombre, ordo::TOrdoTable* tabla);
  void DeclararCampos(ordo::TOrdoTable* tabla, const TTablaEsquema& esquema,
                      const std::vector<std::string>& orden);
  void DeclararNivel(ordo::TOrdoTable* tabla);

  std::vector<ordo::TOrdoTable*> tablas_;
};

extern TFormDatos* FormDatos;

// "Pregunta: n/m" ("Pregunta: 0/0" on an empty table) and "Pregunta n / m"
// ("" on an empty table) of a dataset's position.
std::string Texto_Contador_Preguntas(tk::TDataSet* tabla);
std::string Texto_Numero_Pregunta(tk::TDataSet* tabla);

}  // namespace marvolen
