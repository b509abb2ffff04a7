/*
 * Builds the data module's components entirely in code and drives them at run time. The
 * constructor wires the database, the tables, their data sources and their field objects without
 * opening anything; DataModuleCreate then ties them to the data folder, and must run before a
 * table is opened. From there the windows open tables in groups, and the after-scroll handlers
 * turn cursor moves into label texts through Ganchos, each acting only while Modo_Actual holds its
 * own mode. The recover handler does more: it rewrites the current exam from a saved one.
 */
#include "app/core/modulo_datos.h"

#include <utility>

#include "app/core/comun.h"
#include "app/core/crear_tablas.h"
#include "app/core/esquema.h"
#include "engine/dataset/ordo_session.h"
#include "toolkit/data/field.h"
#include "toolkit/data/string_field.h"

namespace marvolen {

// The constructor does not set it. The destructor clears it only when it points at the module
// being destroyed, so a second instance can go without disturbing the first.
TFormDatos* FormDatos = nullptr;

namespace {

// A function-local static is built on first use, so a routine can be installed even during static
// initialisation. It starts empty, and DataModuleCreate skips an empty one.
TActualizarEstructura& RutinaActualizar() {
  static TActualizarEstructura rutina;
  return rutina;
}

// The field order of TablaExamen.
const std::vector<std::string> kOrdenTablaExamen = {
    "TEMA",     "CODIGO",   "NUMPREGUNTA", "NIVEL",      "PREGUNTA",
    "RESPUESTA", "IMAGEN",  "CAMINO",      "CODTEMA",    "CODNIVEL",
    "ENCABEZADO", "PIE",    "M_ENCABEZADO", "M_PIE",     "INDICE"};

// The test is needed because calling an empty std::function throws std::bad_function_call.
void Escribir(const TEscribirEtiqueta& etiqueta, const std::string& texto) {
  if (etiqueta) etiqueta(texto);
}

}  // namespace

// Returns the routine it replaces, so a caller can put the earlier one back afterwards.
TActualizarEstructura SetActualizarEstructura(TActualizarEstructura rutina) {
  return std::exchange(RutinaActualizar(), std::move(rutina));
}

TFormDatos::TFormDatos(tk::TComponent* owner) : tk::TComponent(owner) {
  SetName("FormDatos");
  DbVudidor = new ordo::TOrdoDatabase(this);
  DbVudidor->SetName("DbVudidor");
  DbVudidor->SetDatabaseName("Vudidor");
  DbVudidor->SetSessionName(ordo::kDefaultSessionName);
  DbVudidor->SetKeepConnection(false);

  // The order of these calls is the order of Tablas(). The name given here is the schema's table
  // name, which can differ from the component's: TblEncabezados uses "Encabezado".
  TblTemas = NuevaTabla("TblTemas", "Temas");
  TablaTemas = NuevaTabla("TablaTemas", "Temas");
  TblNiveles = NuevaTabla("TblNiveles", "Niveles");
  TablaNiveles = NuevaTabla("TablaNiveles", "Niveles");
  TblPreguntas = NuevaTabla("TblPreguntas", "Preguntas");
  TablaPreguntas = NuevaTabla("TablaPreguntas", "Preguntas");
  ListaPreg = NuevaTabla("ListaPreg", "Preguntas");
  TblAux = NuevaTabla("TblAux", "Auxiliar");
  TblResumen = NuevaTabla("TblResumen", "Resumen");
  TablaResumen = NuevaTabla("TablaResumen", "Resumen");
  TblPuente = NuevaTabla("TblPuente", "Puente");
  TblNumeros = NuevaTabla("TblNumeros", "Numeros");
  TNumeros = NuevaTabla("TNumeros", "Numeros");
  TblExamen = NuevaTabla("TblExamen", "Examen");
  TablaExamen = NuevaTabla("TablaExamen", "Examen");
  TblNumExamen = NuevaTabla("TblNumExamen", "NumExamen");
  TblHistoExamen = NuevaTabla("TblHistoExamen", "HistoExamen");
  TblEncabezados = NuevaTabla("TblEncabezados", "Encabezado");
  TblPies = NuevaTabla("TblPies", "Pies");
  TblConfig = NuevaTabla("TblConfig", "Config");
  TblClave = NuevaTabla("TblClave", "Clave");

  // Four tables get no source: TablaTemas, TablaResumen, TNumeros and TablaExamen.
  DSTemas = NuevoOrigen("DSTemas", TblTemas);
  DsNiveles = NuevoOrigen("DsNiveles", TblNiveles);
  DstNivel = NuevoOrigen("DstNivel", TablaNiveles);
  DsPreguntas = NuevoOrigen("DsPreguntas", TblPreguntas);
  DsTPreguntas = NuevoOrigen("DsTPreguntas", TablaPreguntas);
  DsListaPreg = NuevoOrigen("DsListaPreg", ListaPreg);
  DsAux = NuevoOrigen("DsAux", TblAux);
  DsResumen = NuevoOrigen("DsResumen", TblResumen);
  DsPuente = NuevoOrigen("DsPuente", TblPuente);
  DsNumeros = NuevoOrigen("DsNumeros", TblNumeros);
  DsExamen = NuevoOrigen("DsExamen", TblExamen);
  DSNumExamen = NuevoOrigen("DSNumExamen", TblNumExamen);
  DsHistoExamen = NuevoOrigen("DsHistoExamen", TblHistoExamen);
  DsEncabezados = NuevoOrigen("DsEncabezados", TblEncabezados);
  DsPies = NuevoOrigen("DsPies", TblPies);
  DsConfig = NuevoOrigen("DsConfig", TblConfig);
  DsClave = NuevoOrigen("DsClave", TblClave);

  // Tabla_Esquema is asked here with the file name and in NuevaTabla with the table name, so it
  // has to resolve both forms.
  for (ordo::TOrdoTable* tabla : tablas_) {
    const TTablaEsquema& esquema = Tabla_Esquema(tabla->GetTableName());
    DeclararCampos(tabla, esquema, tabla == TablaExamen ? kOrdenTablaExamen
                                                        : std::vector<std::string>{});
  }
  // Runs after the schema's fields are declared, so CODNIVEL is already there and sNivel comes
  // last in the field order.
  DeclararNivel(TblPreguntas);
  DeclararNivel(TblAux);
  TblNumExamen->FieldByName("FECHA")->SetEditMask("!99/99/9999;1;_");

  // The questions of the current topic: a key range on CODTEMA.
  TblPreguntas->SetIndexName("Orden_Tema");
  TblPreguntas->SetMasterSource(DSTemas);
  // The master's CODIGO is matched with CODTEMA, the field of the detail's index: on a topic with
  // CODIGO 3 the table shows only rows whose CODTEMA is 3.
  TblPreguntas->SetMasterFields("CODIGO");

  // The lambdas capture this, which is why the destructor removes them before it closes the
  // database.
  TblPreguntas->AfterScroll = [this](tk::TDataSet* d) { TblPreguntasAfterScroll(d); };
  TablaPreguntas->AfterScroll = [this](tk::TDataSet* d) { TablaPreguntasAfterScroll(d); };
  TblExamen->AfterScroll = [this](tk::TDataSet* d) { TblExamenAfterScroll(d); };
  TblNumExamen->AfterScroll = [this](tk::TDataSet* d) { TblNumExamenAfterScroll(d); };
}

TFormDatos::~TFormDatos() {
  if (FormDatos == this) FormDatos = nullptr;
  // The tables close before the database they use goes.
  for (ordo::TOrdoTable* tabla : tablas_) tabla->AfterScroll = nullptr;
  if (DbVudidor != nullptr) DbVudidor->Close();
}

// Registers the table in tablas_ as well; the field declaration and the destructor both work from
// that list, so a table created elsewhere would miss them.
ordo::TOrdoTable* TFormDatos::NuevaTabla(const std::string& nombre, const std::string& tabla) {
  auto* componente = new ordo::TOrdoTable(this);
  componente->SetName(nombre);
  componente->SetDatabaseName("Vudidor");
  componente->SetTableName(Tabla_Esquema(tabla).Fichero);
  componente->SetAutoDisplayLabels(false);
  componente->SetCopyOnAppend(false);
  tablas_.push_back(componente);
  return componente;
}

tk::TDataSource* TFormDatos::NuevoOrigen(const std::string& nombre, ordo::TOrdoTable* tabla) {
  auto* origen = new tk::TDataSource(this);
  origen->SetName(nombre);
  origen->SetAutoEdit(false);
  origen->SetDataSet(tabla);
  return origen;
}

// With an empty orden the schema's own order is used. Otherwise a field is declared only if orden
// names it, and a name unknown to the schema is silently dropped, so a new Examen column must also
// go into kOrdenTablaExamen.
void TFormDatos::DeclararCampos(ordo::TOrdoTable* tabla, const TTablaEsquema& esquema,
                                const std::vector<std::string>& orden) {
  std::vector<const TCampoEsquema*> campos;
  if (orden.empty()) {
    for (const TCampoEsquema& campo : esquema.Campos) campos.push_back(&campo);
  } else {
    for (const std::string& nombre : orden)
      for (const TCampoEsquema& campo : esquema.Campos)
        if (campo.Nombre == nombre) campos.push_back(&campo);
  }
  for (const TCampoEsquema* campo : campos) {
    tk::TField* field = tk::CreateFieldOfType(campo->Tipo, this, campo->Nombre);
    // The prefix keeps names apart when two components share a file: TblTemasCODIGO and
    // TablaTemasCODIGO.
    field->SetName(tabla->Name() + campo->Nombre);
    field->SetFieldName(campo->Nombre);
    if (campo->Tamano > 0) field->SetSize(campo->Tamano);
    field->SetRequired(campo->Requerido);
    field->SetDataSet(tabla);
  }
}

// Shows the level's text beside its code: a row with CODNIVEL 2 displays the NIVEL of the
// TblNiveles row whose CODIGO is 2. The size matches the 20 characters of NIVEL.
void TFormDatos::DeclararNivel(ordo::TOrdoTable* tabla) {
  auto* nivel = new tk::TStringField(this);
  nivel->SetName(tabla->Name() + "sNivel");
  nivel->SetFieldName("sNivel");
  nivel->SetSize(20);
  nivel->SetFieldKind(tk::fkLookup);
  nivel->SetLookupDataSet(TblNiveles);
  nivel->SetKeyFields("CODNIVEL");
  nivel->SetLookupKeyFields("CODIGO");
  nivel->SetLookupResultField("NIVEL");
  nivel->SetDataSet(tabla);
}

// The order matters: the password is known before any table is touched, and the structure routine
// finds the tables already created. Strict change detection comes on last, so it is off while that
// routine runs and stays untouched if a step throws.
void TFormDatos::DataModuleCreate() {
  const std::string carpeta = Carpeta_Datos();
  DbVudidor->SetDirectory(carpeta);
  ordo::DefaultSession().AddPassword(Clave_Tablas());
  Crear_Tablas_Iniciales(carpeta);
  if (RutinaActualizar()) RutinaActualizar()(carpeta);
  ordo::DefaultSession().SetStrictChangeDetection(true);
}

// TblTemas opens before TblPreguntas, whose range depends on the current topic.
void TFormDatos::Abrir_Tablas() {
  TblTemas->Open();
  TblPreguntas->Open();
  TblNiveles->Open();
}

void TFormDatos::Cerrar_Base_Datos() { DbVudidor->Close(); }

// TablaExamen is not in this group; code that calls Vaciar_Examen opens it separately. Keep the
// list equal to the one in Cerrar_Tablas_Examen.
void TFormDatos::Abrir_Tablas_Examen() {
  for (ordo::TOrdoTable* tabla :
       {TablaTemas, TablaPreguntas, TablaNiveles, TblAux, TblResumen, TblEncabezados, TblPies})
    tabla->Open();
}

void TFormDatos::Cerrar_Tablas_Examen() {
  for (ordo::TOrdoTable* tabla :
       {TablaTemas, TablaPreguntas, TablaNiveles, TblAux, TblResumen, TblEncabezados, TblPies})
    tabla->Close();
}

void TFormDatos::Vaciar_Examen() {
  // Delete leaves the cursor on the following row, so the loop has no Next; adding one would skip
  // every second row.
  TablaExamen->First();
  while (!TablaExamen->Eof()) TablaExamen->Delete();
}

std::string Texto_Contador_Preguntas(tk::TDataSet* tabla) {
  // For a linked table this counts the rows in range, not in the file: the second of a topic's ten
  // questions gives "Pregunta: 2/10".
  const int32_t total = tabla->RecordCount();
  if (total <= 0) return "Pregunta: 0/0";
  return "Pregunta: " + std::to_string(tabla->RecNo()) + "/" + std::to_string(total);
}

std::string Texto_Numero_Pregunta(tk::TDataSet* tabla) {
  const int32_t total = tabla->RecordCount();
  if (total <= 0) return "";
  return "Pregunta " + std::to_string(tabla->RecNo()) + " / " + std::to_string(total);
}

void TFormDatos::TblPreguntasAfterScroll(tk::TDataSet*) {
  if (Modo_Actual != kModoPreguntas) return;
  Escribir(Ganchos.LblContador, Texto_Contador_Preguntas(TblPreguntas));
}

// Selecting a saved exam filters the history, replaces the current exam's rows through TablaExamen
// and reopens TblExamen to show them.
void TFormDatos::TblNumExamenAfterScroll(tk::TDataSet*) {
  if (Modo_Actual != kModoRecuperarExamen) return;
  if (Ganchos.Filtrar_Historico) Ganchos.Filtrar_Historico();
  TblExamen->Close();
  if (!TablaExamen->Active()) TablaExamen->Open();
  // The saved exam replaces the current one in one transaction: a failure
  // leaves the current exam as it was, and the rows are written out at the
  // commit rather than locked, journalled and flushed one by one.
  const bool propia = !DbVudidor->GetInTransaction();
  // When a transaction is already running, its owner decides on commit and rollback, and this
  // handler does neither.
  if (propia) DbVudidor->StartTransaction();
  try {
    Vaciar_Examen();
    if (Ganchos.Historico_a_Examen) Ganchos.Historico_a_Examen();
    if (propia) DbVudidor->Commit(false);
  } catch (...) {
    if (propia) {
      try {
        // A row still being edited is cancelled before the rollback, and the refresh then rereads
        // the restored rows. The connection is checked because the failure may have cost it.
        if (TablaExamen->State() != tk::dsBrowse) TablaExamen->Cancel();
        if (DbVudidor->GetConnected() && DbVudidor->GetInTransaction()) DbVudidor->Rollback();
        TablaExamen->Refresh();
      } catch (...) {
        // The copy's own failure is the one reported.
      }
    }
    // Rethrows the exception of the outer catch, since the inner one has already been handled.
    throw;
  }
  TablaExamen->Close();
  TblExamen->Open();
  // Counts the history as Filtrar_Historico left it, so the total is that of the selected exam.
  Escribir(Ganchos.LblTotPreg,
           "Total Preguntas: " + std::to_string(TblHistoExamen->RecordCount()));
}

void TFormDatos::TablaPreguntasAfterScroll(tk::TDataSet*) {
  if (Modo_Actual != kModoSeleccionManual) return;
  Escribir(Ganchos.LblNumPregunta, Texto_Numero_Pregunta(TablaPreguntas));
}

void TFormDatos::TblExamenAfterScroll(tk::TDataSet*) {
  if (Modo_Actual != kModoSeleccionManual) return;
  Escribir(Ganchos.LblNumPregExamen, Texto_Numero_Pregunta(TblExamen));
}

}  // namespace marvolen
