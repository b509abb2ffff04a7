/*
 * Runs the data module against real tables in a temporary program folder, one fresh folder per
 * test. The fixture points the program folder there and starts the module on the first call to
 * Datos(); the tests then check the files created, the wiring of the components, the start
 * sequence, the opening and closing of tables, and the cursors and links at work. Several tests
 * load the sample bank first and compare the tables with counts taken from the bank itself. The
 * fixture's destructor puts the global folder and Modo_Actual back, because both outlive a test.
 */
#include "app/core/modulo_datos.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/core/comun.h"
#include "app/core/crear_tablas.h"
#include "app/core/util_sistema.h"
#include "app/core/testing/banco_muestra.h"
#include "app/core/testing/cargar_banco.h"
#include "app/core/testing/describir_tabla.h"
#include "engine/dataset/engine_services.h"
#include "engine/dataset/ordo_session.h"
#include "platform/file_io.h"
#include "platform/testing/temp_folder.h"
#include "toolkit/data/field.h"

namespace marvolen {
namespace {

using test::DescribirTabla;

// What the program's files must hold, written out by hand.
struct TTablaEsperada {
  const char* Fichero;
  // Fields in file order, parted by "|". The text is compared whole with what DescribirTabla
  // returns, so order, sizes and marks all count.
  const char* Campos;
  // Written as name=fields, with ";" between the fields of one index; empty for a table with no
  // index.
  const char* Indices;
  uint16_t Version;
};

// Kept apart from the program's schema on purpose of comparison: a change to a table's structure
// fails here until this list is changed too. Rows are found by Fichero, so their order is free.
const TTablaEsperada kTablasEsperadas[] = {
    {"Temas.DAT", "TEMA S40|CODIGO A", "Codigo=CODIGO", 1},
    {"Niveles.DAT", "NIVEL S20|CODIGO A", "Codigo=CODIGO", 1},
    {"Preguntas.DAT",
     "TEMA S40|NIVEL S20|PREGUNTA M|RESPUESTA M|CODNIVEL I|CODIGO A|IMAGEN S30|CAMINO S60|"
     "CODTEMA I",
     "Orden_Tema_Nivel=TEMA;NIVEL ci|Orden_Tema=CODTEMA|Codigo=CODIGO", 4},
    {"Auxiliar.DAT", "TEMA S40|PREGUNTAS I|NIVEL S20|CODNIVEL I|CODTEMA I", "", 1},
    {"Resumen.DAT", "TEMA S40|NIVEL S20|PREGUNTAS I|CODTEMA I|CODNIVEL I|CODIGO I", "", 1},
    {"Puente.DAT",
     "NIVEL S20|PREGUNTA M|RESPUESTA M|TEMA S40|IMAGEN S30|CAMINO S60|CODNIVEL I|CODTEMA I|"
     "CODIGO A|ORDEN I|NUMPREGUNTA I",
     "Orden=ORDEN", 2},
    {"Numeros.DAT", "NUMERO I", "", 1},
    {"Examen.DAT",
     "TEMA S40|NIVEL S20|PREGUNTA M|RESPUESTA M|CODIGO I|IMAGEN S30|CAMINO S60|NUMPREGUNTA I|"
     "CODTEMA I|CODNIVEL I|ENCABEZADO I|PIE I|M_ENCABEZADO M|M_PIE M|INDICE I",
     "Orden_Indice=INDICE", 6},
    {"NumExamen.DAT", "FECHA D!|DESCRIPCION S20!", "Descripcion_Fecha=DESCRIPCION;FECHA", 1},
    {"HistoExamen.DAT",
     "FECHA D|TEMA S40|NIVEL S20|PREGUNTA M|RESPUESTA M|DESCRIPCION S20|NUMERO I|IMAGEN S30|"
     "CAMINO S60|NUMPREGUNTA I|CODTEMA I|CODNIVEL I|ENCABEZADO I|CODIGO I|PIE I|M_ENCABEZADO M|"
     "M_PIE M",
     "Orden_Tema_Nivel=TEMA;NIVEL ci|Descripcion_Fecha=DESCRIPCION;FECHA", 8},
    {"Encabezado.DAT", "ENCABEZADO M|CODIGO A", "", 1},
    {"Pies.DAT", "PIE M|CODIGO A", "", 1},
    {"Config.DAT",
     "F_BACKUP D|VERSION S5|NOMBREFOTO S40|CAMINO S120|TITULAR M|NOMBRE_BACKUP S40|"
     "CARPETA_BACKUP S250|DIASBACKUP I|CLAVE_HABILITADA L",
     "", 1},
    {"Clave.DAT", "CLAVE S12", "", 1},
};

// Keeps the order of the disk listing. A folder that is missing or empty simply gives no names.
std::vector<std::string> Ficheros(const std::string& carpeta) {
  std::vector<platform::TDiskEntry> entries;
  platform::GetDiskFolderEntries(entries, carpeta + "/*");
  std::vector<std::string> nombres;
  for (const auto& entry : entries) nombres.push_back(entry.Name);
  return nombres;
}

class ModuloDatosTest : public ::testing::Test {
 protected:
  // The members are already built when this body runs, so folder_ can be used although it is
  // declared further down.
  ModuloDatosTest() { Fijar_Carpeta_Programa(folder_.Path()); }
  ~ModuloDatosTest() override {
    // The module goes first, while the program folder still points at its tables.
    datos_.reset();
    Fijar_Carpeta_Programa("");
    Modo_Actual = kModoPresentacion;
  }

  // Creates and starts the module once, then returns the same one. A test that resets datos_ gets
  // a second program start over the same folder from its next call.
  TFormDatos& Datos() {
    if (!datos_) {
      datos_ = std::make_unique<TFormDatos>(nullptr);
      datos_->DataModuleCreate();
    }
    return *datos_;
  }
  std::string Ruta(const std::string& fichero) const { return Carpeta_Datos() + "/" + fichero; }
  test::TBancoCargado CargarMuestra() {
    return test::CargarBanco(Datos(), test::LeerBancoMuestra(test::FicheroBancoMuestra()),
                             folder_.Path() + "Imagenes");
  }

  // Members are destroyed in reverse order, so this scope outlives both the folder and the module.
  ordo::TDatasetComponentsScope scope_;
  platform::test::TTempFolder folder_;
  std::unique_ptr<TFormDatos> datos_;
};

TEST_F(ModuloDatosTest, AFreshFolderGetsEveryTableAsTheProgramExpectsIt) {
  Datos();
  ASSERT_EQ(Tablas_Presentes(Carpeta_Datos()).size(), 14u);
  // Each file is described from disk rather than through the module's components, so an error in
  // the declared fields cannot hide one in the file.
  for (const TTablaEsperada& esperada : kTablasEsperadas) {
    SCOPED_TRACE(esperada.Fichero);
    const test::TDescripcionTabla d = DescribirTabla(Ruta(esperada.Fichero));
    EXPECT_EQ(d.Campos, esperada.Campos);
    EXPECT_EQ(d.Indices, esperada.Indices);
    EXPECT_EQ(d.Version, esperada.Version);
    EXPECT_TRUE(d.Cifrada);
    EXPECT_EQ(d.Clave, "vom27");
  }
  // The tables' files and nothing else; no safety copy.
  for (const std::string& fichero : Ficheros(Carpeta_Datos())) {
    // For a name without a dot, rfind gives npos and adding 1 wraps to 0, so the whole name is
    // taken as the extension and the check fails as it should.
    const std::string ext = fichero.substr(fichero.rfind('.') + 1);
    EXPECT_TRUE(ext == "DAT" || ext == "IDX" || ext == "BLB") << fichero;
  }
  // An attribute value of -1 stands for a path that does not exist: a first start must not create
  // the temporary folder.
  EXPECT_EQ(platform::GetDiskFileAttributes(Carpeta_Temporal()), -1);
  // Every component opens on its file with its persistent fields.
  for (ordo::TOrdoTable* tabla : Datos().Tablas()) {
    SCOPED_TRACE(tabla->Name());
    // Opening matches the persistent fields with the file's columns, so a field declared with a
    // wrong name or type would show up here. The tables stay open until the database is closed
    // below.
    ASSERT_NO_THROW(tabla->Open());
    EXPECT_TRUE(tabla->IsEmpty());
  }
  Datos().Cerrar_Base_Datos();
}

TEST_F(ModuloDatosTest, AFolderMissingOnlyPiesCreatesNothingAndTheOpeningNamesIt) {
  Datos();
  // Ends the first start so that the files of Pies can be deleted; the next Datos() is a second
  // start over the remaining thirteen tables.
  datos_.reset();
  ASSERT_TRUE(Borrar_Ficheros(Carpeta_Datos(), "Pies.*", false));
  const std::vector<std::string> antes = Ficheros(Carpeta_Datos());

  Datos();
  // A folder that already holds some tables is not completed: the second start neither adds nor
  // removes a file.
  EXPECT_EQ(Ficheros(Carpeta_Datos()), antes);
  try {
    // The missing table is noticed only here, at its own opening, and not by DataModuleCreate.
    Datos().TblPies->Open();
    FAIL() << "Pies opened";
  } catch (const ordo::program::EOrdoEngineError& error) {
    EXPECT_THAT(error.what(), ::testing::HasSubstr("Pies"));
  }
  // The failed opening must leave the component closed, not half open.
  EXPECT_FALSE(Datos().TblPies->Active());
  Datos().TblTemas->Open();  // the others still open
  EXPECT_TRUE(Datos().TblTemas->Active());
}

TEST_F(ModuloDatosTest, ComponentsSourcesAndFieldsAreTheOnesTheWindowsName) {
  struct TComponente {
    const char* Nombre;
    const char* Fichero;
    // Name of the data source over the table, or "" when it has none.
    const char* Origen;
  };
  // The rows follow the order of Tablas(), since the loop compares position by position.
  const TComponente componentes[] = {
      {"TblTemas", "Temas.DAT", "DSTemas"},
      {"TablaTemas", "Temas.DAT", ""},
      {"TblNiveles", "Niveles.DAT", "DsNiveles"},
      {"TablaNiveles", "Niveles.DAT", "DstNivel"},
      {"TblPreguntas", "Preguntas.DAT", "DsPreguntas"},
      {"TablaPreguntas", "Preguntas.DAT", "DsTPreguntas"},
      {"ListaPreg", "Preguntas.DAT", "DsListaPreg"},
      {"TblAux", "Auxiliar.DAT", "DsAux"},
      {"TblResumen", "Resumen.DAT", "DsResumen"},
      {"TablaResumen", "Resumen.DAT", ""},
      {"TblPuente", "Puente.DAT", "DsPuente"},
      {"TblNumeros", "Numeros.DAT", "DsNumeros"},
      {"TNumeros", "Numeros.DAT", ""},
      {"TblExamen", "Examen.DAT", "DsExamen"},
      {"TablaExamen", "Examen.DAT", ""},
      {"TblNumExamen", "NumExamen.DAT", "DSNumExamen"},
      {"TblHistoExamen", "HistoExamen.DAT", "DsHistoExamen"},
      {"TblEncabezados", "Encabezado.DAT", "DsEncabezados"},
      {"TblPies", "Pies.DAT", "DsPies"},
      {"TblConfig", "Config.DAT", "DsConfig"},
      {"TblClave", "Clave.DAT", "DsClave"},
  };
  // Built without DataModuleCreate: names, fields and sources must be complete after the
  // constructor alone, with no table on disk.
  TFormDatos datos(nullptr);
  // Must stop the test on a mismatch, as the loop indexes Tablas() with the positions of this
  // list.
  ASSERT_EQ(datos.Tablas().size(), std::size(componentes));
  for (size_t i = 0; i < std::size(componentes); ++i) {
    const TComponente& c = componentes[i];
    SCOPED_TRACE(c.Nombre);
    // Found by name through the owner, which checks SetName and the ownership together; a
    // component of another type gives null.
    auto* tabla = dynamic_cast<ordo::TOrdoTable*>(datos.FindComponent(c.Nombre));
    ASSERT_NE(tabla, nullptr);
    EXPECT_EQ(datos.Tablas()[i], tabla);
    EXPECT_EQ(tabla->GetTableName(), c.Fichero);
    EXPECT_EQ(tabla->GetDatabaseName(), "Vudidor");
    EXPECT_FALSE(tabla->AutoDisplayLabels());
    EXPECT_FALSE(tabla->CopyOnAppend());
    // Compares two truth values, so the lookup field must be present on TblPreguntas and TblAux
    // and absent from the other tables.
    EXPECT_EQ(tabla->FindField("sNivel") != nullptr,
              tabla == datos.TblPreguntas || tabla == datos.TblAux);
    if (*c.Origen != '\0') {
      auto* origen = dynamic_cast<tk::TDataSource*>(datos.FindComponent(c.Origen));
      ASSERT_NE(origen, nullptr);
      EXPECT_EQ(origen->DataSet(), tabla);
      EXPECT_FALSE(origen->AutoEdit());
    }
  }
  // Adds a space after every name, including the last, which is why the expected texts end in one.
  auto nombres = [](tk::TDataSet* d) {
    std::string texto;
    for (int32_t i = 0; i < d->FieldCount(); ++i) texto += d->Fields()[i]->FieldName() + " ";
    return texto;
  };
  EXPECT_EQ(nombres(datos.TablaExamen),
            "TEMA CODIGO NUMPREGUNTA NIVEL PREGUNTA RESPUESTA IMAGEN CAMINO CODTEMA CODNIVEL "
            "ENCABEZADO PIE M_ENCABEZADO M_PIE INDICE ");
  // The same file in the schema's order: only TablaExamen is rearranged.
  EXPECT_EQ(nombres(datos.TblExamen),
            "TEMA NIVEL PREGUNTA RESPUESTA CODIGO IMAGEN CAMINO NUMPREGUNTA CODTEMA CODNIVEL "
            "ENCABEZADO PIE M_ENCABEZADO M_PIE INDICE ");
  EXPECT_EQ(datos.DbVudidor->GetDatabaseName(), "Vudidor");
  EXPECT_FALSE(datos.DbVudidor->GetKeepConnection());
}

TEST_F(ModuloDatosTest, DataModuleCreateHandsOverThePasswordAndRunsTheStructureCheck) {
  std::vector<std::string> carpetas;
  // The earlier routine is kept because the installed one is global to the program.
  TActualizarEstructura previa =
      SetActualizarEstructura([&](const std::string& carpeta) {
        // The tables exist and the session already knows their password.
        EXPECT_EQ(Tablas_Presentes(carpeta).size(), 14u);
        // Strict detection still has to be off here, since DataModuleCreate turns it on only after
        // this routine returns.
        EXPECT_FALSE(ordo::DefaultSession().GetStrictChangeDetection());
        carpetas.push_back(carpeta);
      });
  // The first call starts the module, and with it the routine above.
  Datos();
  // Restored before the test ends, because the lambda refers to the local carpetas.
  SetActualizarEstructura(previa);
  // Equality with a one-element list proves two things: the routine ran exactly once, and it was
  // given the data folder.
  EXPECT_EQ(carpetas, std::vector<std::string>{Carpeta_Datos()});
  EXPECT_EQ(Datos().DbVudidor->GetDirectory(), Carpeta_Datos());
  EXPECT_TRUE(ordo::DefaultSession().GetStrictChangeDetection());
  EXPECT_TRUE(ordo::DefaultSession().GetActive());
}

TEST_F(ModuloDatosTest, VaciarExamenDeletesEveryRowOneByOne) {
  // No rows, one, two and a larger number; all four rounds use the same module, so each also
  // starts from what the one before left.
  for (int32_t filas : {0, 1, 2, 137}) {
    SCOPED_TRACE(filas);
    TFormDatos& datos = Datos();
    datos.TablaExamen->Open();
    for (int32_t i = 0; i < filas; ++i) {
      datos.TablaExamen->Append();
      // Gives 0, 7, 1, 8, 2 and so on, repeating after 13 rows: the index gets keys out of order
      // and, with 137 rows, duplicates.
      datos.TablaExamen->FieldByName("INDICE")->SetAsInteger(i * 7 % 13);
      datos.TablaExamen->FieldByName("PREGUNTA")->SetAsString("P" + std::to_string(i));
      datos.TablaExamen->Post();
    }
    datos.TablaExamen->Last();  // Vaciar_Examen starts from the first row itself
    datos.Vaciar_Examen();
    EXPECT_TRUE(datos.TablaExamen->IsEmpty());
    // Vaciar_Examen empties the table but leaves it open; closing it is up to the caller.
    EXPECT_TRUE(datos.TablaExamen->Active());
    datos.TablaExamen->Close();
    // Reads through the other component on the same file, so the rows are gone from the file and
    // not just from one cursor.
    datos.TblExamen->Open();
    EXPECT_EQ(datos.TblExamen->RecordCount(), 0);
    datos.TblExamen->Close();
  }
}

TEST_F(ModuloDatosTest, CerrarBaseDatosClosesAllTwentyOneTables) {
  TFormDatos& datos = Datos();
  for (ordo::TOrdoTable* tabla : datos.Tablas()) tabla->Open();
  // Makes sure all the tables were open, or the check after the closing would prove nothing.
  for (ordo::TOrdoTable* tabla : datos.Tablas()) ASSERT_TRUE(tabla->Active()) << tabla->Name();
  datos.Cerrar_Base_Datos();
  for (ordo::TOrdoTable* tabla : datos.Tablas()) EXPECT_FALSE(tabla->Active()) << tabla->Name();
  EXPECT_FALSE(datos.DbVudidor->GetConnected());
  // Nothing of the data folder stays open: creating the tables at the first
  // start left no connection behind.
  EXPECT_EQ(ordo::DefaultSession().GetEngineSession()->GetDirectoryCount(), 0u);
  // The groups open what they name, in a database that works again.
  datos.Abrir_Tablas();
  datos.Abrir_Tablas_Examen();
  // Collected in the order of Tablas(), not in the order of opening, so the expected lists follow
  // the declarations.
  std::vector<std::string> abiertas;
  for (ordo::TOrdoTable* tabla : datos.Tablas())
    if (tabla->Active()) abiertas.push_back(tabla->Name());
  // Ten tables: the three of Abrir_Tablas and the seven of Abrir_Tablas_Examen.
  EXPECT_EQ(abiertas, (std::vector<std::string>{"TblTemas", "TablaTemas", "TblNiveles",
                                                "TablaNiveles", "TblPreguntas", "TablaPreguntas",
                                                "TblAux", "TblResumen", "TblEncabezados",
                                                "TblPies"}));
  datos.Cerrar_Tablas_Examen();
  abiertas.clear();
  for (ordo::TOrdoTable* tabla : datos.Tablas())
    if (tabla->Active()) abiertas.push_back(tabla->Name());
  // Closing the exam group leaves the three tables of Abrir_Tablas open.
  EXPECT_EQ(abiertas, (std::vector<std::string>{"TblTemas", "TblNiveles", "TblPreguntas"}));
}


// The tables are Spanish: the case-insensitive text indexes put accented
// capitals beside their letter and "ñ" after "n", never after "Z".
TEST_F(ModuloDatosTest, TextIndexesOrderTopicsAsSpanishDoes) {
  ordo::TOrdoTable* preguntas = Datos().TablaPreguntas;
  // Chosen before opening, so the rows come in index order from the start.
  preguntas->SetIndexName("Orden_Tema_Nivel");
  preguntas->Open();
  // Added in an order that differs from the expected one. Only TEMA is filled in, so the level
  // cannot influence the result.
  for (const char* tema : {"Zoología", "álgebra", "Ética", "Ñu", "Árboles", "nube", "Biología"}) {
    preguntas->Append();
    preguntas->FieldByName("TEMA")->SetAsString(tema);
    preguntas->Post();
  }
  std::vector<std::string> temas;
  for (preguntas->First(); !preguntas->Eof(); preguntas->Next())
    temas.push_back(preguntas->FieldByName("TEMA")->AsString());
  // "álgebra" precedes "Árboles" because l comes before r once case and accent are set aside. A
  // plain comparison of bytes would put the accented initials after "Zoología".
  EXPECT_EQ(temas, (std::vector<std::string>{"álgebra", "Árboles", "Biología", "Ética", "nube",
                                             "Ñu", "Zoología"}));
  preguntas->Close();
}

// The rows of a dataset's field, in the dataset's order.
std::vector<std::string> Columna(tk::TDataSet* d, const char* campo) {
  // Walks the whole dataset and leaves its cursor at the end, so a caller that needs a position
  // has to set it again.
  std::vector<std::string> valores;
  for (d->First(); !d->Eof(); d->Next()) valores.push_back(d->FieldByName(campo)->AsString());
  return valores;
}

// Stops with the cursor on the first match. Without a match it returns false and the cursor is
// left at the end.
bool IrA(tk::TDataSet* d, const char* campo, const std::string& valor) {
  for (d->First(); !d->Eof(); d->Next())
    if (d->FieldByName(campo)->AsString() == valor) return true;
  return false;
}

TEST_F(ModuloDatosTest, TheQuestionsPageShowsExactlyTheCurrentTopicsQuestions) {
  const test::TBancoMuestra banco = test::LeerBancoMuestra(test::FicheroBancoMuestra());
  const test::TBancoCargado cargado = CargarMuestra();
  // Expected number of questions per topic, counted from the bank's own data and not from the
  // tables.
  std::map<std::string, int32_t> porTema;
  for (const test::TPreguntaMuestra& p : banco.Preguntas) ++porTema[p.Tema];
  TFormDatos& datos = Datos();
  datos.Abrir_Tablas();
  int32_t temas = 0;
  // Moving the master is all the loop does to change topic; TblPreguntas is never told which one
  // to show.
  for (datos.TblTemas->First(); !datos.TblTemas->Eof(); datos.TblTemas->Next(), ++temas) {
    const std::string tema = datos.TblTemas->FieldByName("TEMA")->AsString();
    const int32_t codigo = datos.TblTemas->FieldByName("CODIGO")->AsInteger();
    SCOPED_TRACE(tema);
    // Compares the stored code with the one the loader reported for this topic.
    EXPECT_EQ(codigo, cargado.Temas.at(tema));
    // The detail follows the master to its first question.
    EXPECT_EQ(datos.TblPreguntas->RecNo(), 1);
    int32_t filas = 0;
    // Checks both halves of the link: no row of another topic appears, and the count below shows
    // that none of this topic is missing.
    for (datos.TblPreguntas->First(); !datos.TblPreguntas->Eof(); datos.TblPreguntas->Next()) {
      EXPECT_EQ(datos.TblPreguntas->FieldByName("CODTEMA")->AsInteger(), codigo);
      EXPECT_EQ(datos.TblPreguntas->FieldByName("TEMA")->AsString(), tema);
      ++filas;
    }
    EXPECT_EQ(filas, porTema.at(tema));
    // RecordCount must agree with the rows walked, so it counts the range and not the whole file.
    EXPECT_EQ(datos.TblPreguntas->RecordCount(), porTema.at(tema));
  }
  EXPECT_EQ(temas, 4);

  // The topic deletion's loop through the link removes exactly that topic's
  // questions.
  ASSERT_TRUE(IrA(datos.TblTemas, "TEMA", "Lengua Castellana"));
  // Saved now because the checks below look for this code among the remaining questions.
  const int32_t lengua = datos.TblTemas->FieldByName("CODIGO")->AsInteger();
  // Each Delete brings the next question of the range under the cursor, so the loop ends when the
  // topic has none left.
  datos.TblPreguntas->First();
  while (!datos.TblPreguntas->Eof()) datos.TblPreguntas->Delete();
  // ListaPreg has no link to a topic, so it sees every question still in the file.
  datos.ListaPreg->Open();
  std::map<int32_t, int32_t> quedan;
  for (datos.ListaPreg->First(); !datos.ListaPreg->Eof(); datos.ListaPreg->Next())
    ++quedan[datos.ListaPreg->FieldByName("CODTEMA")->AsInteger()];
  // Uses count, because the [] operator would insert the code being looked for.
  EXPECT_EQ(quedan.count(lengua), 0u);
  for (const auto& [tema, n] : porTema) {
    if (tema != "Lengua Castellana") {
      // A topic that had lost all its questions would read as 0 here and fail.
      EXPECT_EQ(quedan[cargado.Temas.at(tema)], n) << tema;
    }
  }
  EXPECT_EQ(datos.ListaPreg->RecordCount(), static_cast<int32_t>(banco.Preguntas.size()) -
                                                porTema.at("Lengua Castellana"));
}

TEST_F(ModuloDatosTest, TwoComponentsOverOneFileKeepTheirOwnPositionAndIndex) {
  CargarMuestra();
  TFormDatos& datos = Datos();
  datos.Abrir_Tablas();
  // Set on this component only; the index names checked further down show that the other two keep
  // their own.
  datos.TablaPreguntas->SetIndexName("Orden_Tema_Nivel");
  datos.TablaPreguntas->Open();
  datos.ListaPreg->Open();
  // Each in its own order: topic and level, physical, the topic's range.
  const std::vector<std::string> temas = Columna(datos.TablaPreguntas, "TEMA");
  // std::is_sorted compares bytes while the index follows Spanish order, so this check suits topic
  // names on which both agree.
  EXPECT_TRUE(std::is_sorted(temas.begin(), temas.end()));
  const std::vector<std::string> codigos = Columna(datos.ListaPreg, "CODIGO");
  ASSERT_EQ(codigos.size(), 40u);
  // With no index the rows come in the order they were loaded, and their codes run from 1 to 40.
  for (size_t i = 0; i < codigos.size(); ++i) EXPECT_EQ(codigos[i], std::to_string(i + 1));
  // Each moves alone.
  datos.TablaPreguntas->First();
  // Seven rows on from row 1 is row 8.
  datos.TablaPreguntas->MoveBy(7);
  datos.ListaPreg->Last();
  datos.TblPreguntas->First();
  datos.TblPreguntas->Next();
  // The three cursors were moved one after another; each must still be where its own last move
  // left it.
  EXPECT_EQ(datos.TablaPreguntas->RecNo(), 8);
  EXPECT_EQ(datos.ListaPreg->RecNo(), 40);
  EXPECT_EQ(datos.TblPreguntas->RecNo(), 2);
  EXPECT_EQ(datos.TablaPreguntas->GetIndexName(), "Orden_Tema_Nivel");
  EXPECT_EQ(datos.ListaPreg->GetIndexName(), "");
  EXPECT_EQ(datos.TblPreguntas->GetIndexName(), "Orden_Tema");
  // A post through one is seen through the other after a refresh.
  datos.ListaPreg->First();  // the first question is the first topic's first
  // Taken as a key to find the same question through TblPreguntas, whose row numbers belong to the
  // topic's range.
  const std::string codigo = datos.ListaPreg->FieldByName("CODIGO")->AsString();
  datos.ListaPreg->Edit();
  datos.ListaPreg->FieldByName("PREGUNTA")->SetAsString("¿Cambiada por la otra?");
  datos.ListaPreg->Post();
  // The other cursor may hold rows read before the post, so it has to read them again.
  datos.TblPreguntas->Refresh();
  ASSERT_TRUE(IrA(datos.TblPreguntas, "CODIGO", codigo));
  EXPECT_EQ(datos.TblPreguntas->FieldByName("PREGUNTA")->AsString(), "¿Cambiada por la otra?");
  // The edit and the refresh on the other two components have not moved this one.
  EXPECT_EQ(datos.TablaPreguntas->RecNo(), 8);
}

TEST_F(ModuloDatosTest, EachAfterScrollHandlerWritesOnlyInItsMode) {
  CargarMuestra();
  TFormDatos& datos = Datos();
  // Three exam rows, two saved exams with two and three questions.
  datos.TablaExamen->Open();
  // Three rows, so that the manual selection label can read "Pregunta 2 / 3".
  for (int32_t i = 0; i < 3; ++i) {
    datos.TablaExamen->Append();
    datos.TablaExamen->FieldByName("PREGUNTA")->SetAsString("Actual " + std::to_string(i));
    datos.TablaExamen->Post();
  }
  datos.TablaExamen->Close();
  // Different sizes, so that a total of 3 can only come from "Final" and not from "Parcial".
  const std::pair<const char*, int32_t> guardados[] = {{"Parcial", 2}, {"Final", 3}};
  datos.TblNumExamen->Open();
  datos.TblHistoExamen->Open();
  for (const auto& [descripcion, preguntas] : guardados) {
    datos.TblNumExamen->Append();
    // Both exams share one date, so the description alone tells their questions apart.
    datos.TblNumExamen->FieldByName("FECHA")->SetAsDateTime(46000.0);
    datos.TblNumExamen->FieldByName("DESCRIPCION")->SetAsString(descripcion);
    datos.TblNumExamen->Post();
    for (int32_t i = 0; i < preguntas; ++i) {
      datos.TblHistoExamen->Append();
      datos.TblHistoExamen->FieldByName("FECHA")->SetAsDateTime(46000.0);
      datos.TblHistoExamen->FieldByName("DESCRIPCION")->SetAsString(descripcion);
      datos.TblHistoExamen->FieldByName("PREGUNTA")
          ->SetAsString(std::string(descripcion) + " " + std::to_string(i));
      datos.TblHistoExamen->Post();
    }
  }
  // Everything is closed so that each mode below starts by opening its own tables.
  datos.Cerrar_Base_Datos();

  // The recover window's routines, as it registers them: the history of the
  // selected exam (a range on its description and date), copied to the exam.
  std::map<std::string, std::string> etiquetas;
  // Each hook records its text under its own name, so a handler that writes to the wrong label is
  // noticed.
  datos.Ganchos.LblContador = [&](const std::string& t) { etiquetas["LblContador"] = t; };
  datos.Ganchos.LblTotPreg = [&](const std::string& t) { etiquetas["LblTotPreg"] = t; };
  datos.Ganchos.LblNumPregunta = [&](const std::string& t) { etiquetas["LblNumPregunta"] = t; };
  datos.Ganchos.LblNumPregExamen = [&](const std::string& t) {
    etiquetas["LblNumPregExamen"] = t;
  };
  datos.Ganchos.Filtrar_Historico = [&] {
    // The link is set up on the first call only; later calls find the master source in place and
    // just open the table.
    if (datos.TblHistoExamen->GetMasterSource() == nullptr) {
      datos.TblHistoExamen->Close();
      datos.TblHistoExamen->SetIndexName("Descripcion_Fecha");
      datos.TblHistoExamen->SetMasterSource(datos.DSNumExamen);
      // Paired in order with the fields of Descripcion_Fecha: description with description, date
      // with date.
      datos.TblHistoExamen->SetMasterFields("DESCRIPCION;FECHA");
    }
    datos.TblHistoExamen->Open();
  };
  datos.Ganchos.Historico_a_Examen = [&] {
    for (datos.TblHistoExamen->First(); !datos.TblHistoExamen->Eof(); datos.TblHistoExamen->Next()) {
      // TablaExamen is already open and empty at this point; the handler sees to both before it
      // calls this hook.
      datos.TablaExamen->Append();
      datos.TablaExamen->FieldByName("PREGUNTA")
          ->SetAsString(datos.TblHistoExamen->FieldByName("PREGUNTA")->AsString());
      datos.TablaExamen->Post();
    }
  };

  for (uint8_t modo = 0; modo <= 6; ++modo) {
    SCOPED_TRACE("Modo_Actual " + std::to_string(modo));
    // Matches none of the modes the handlers test for, so opening and placing the tables writes no
    // label.
    Modo_Actual = 200;  // no handler acts while the tables are placed
    datos.Abrir_Tablas();
    for (ordo::TOrdoTable* tabla : {datos.TablaPreguntas, datos.TblExamen, datos.TblNumExamen}) {
      tabla->Open();
      tabla->First();
    }
    // Returns to the first topic, whose ten questions give the 10 of "Pregunta: 2/10".
    datos.TblTemas->First();
    // Cleared after the tables are placed, so that only the four moves below can fill it.
    etiquetas.clear();
    Modo_Actual = modo;
    // All four tables move from row 1 to row 2 in every mode; what changes from one round to the
    // next is which handler answers.
    datos.TblPreguntas->Next();
    datos.TablaPreguntas->Next();
    datos.TblExamen->Next();
    datos.TblNumExamen->Next();

    // Stays empty for the other modes, where no handler may write at all.
    std::map<std::string, std::string> esperadas;
    if (modo == kModoPreguntas) esperadas = {{"LblContador", "Pregunta: 2/10"}};
    // TablaPreguntas has no topic link and counts all 40 questions. The exam has 3 rows whether or
    // not "Final" has already replaced the original ones.
    if (modo == kModoSeleccionManual)
      esperadas = {{"LblNumPregunta", "Pregunta 2 / 40"}, {"LblNumPregExamen", "Pregunta 2 / 3"}};
    if (modo == kModoRecuperarExamen) esperadas = {{"LblTotPreg", "Total Preguntas: 3"}};
    EXPECT_EQ(etiquetas, esperadas);
    if (modo == kModoRecuperarExamen) {
      // The handler closes the table it wrote through and reopens TblExamen, the one the window
      // shows.
      EXPECT_FALSE(datos.TablaExamen->Active());
      EXPECT_TRUE(datos.TblExamen->Active());
      // The three "Actual" rows are gone and the questions of "Parcial" are not mixed in.
      EXPECT_EQ(Columna(datos.TblExamen, "PREGUNTA"),
                (std::vector<std::string>{"Final 0", "Final 1", "Final 2"}));
    }
    datos.Cerrar_Base_Datos();
  }

  // Empty tables: "Pregunta: 0/0" on the questions page, nothing in manual
  // selection.
  Modo_Actual = 200;
  datos.TablaExamen->Open();
  // Empties the exam so that the text functions can be tried on a table without rows.
  datos.Vaciar_Examen();
  datos.TablaExamen->Close();
  datos.Abrir_Tablas();
  // Adds a topic that no question refers to, which gives TblPreguntas an empty range.
  datos.TblTemas->Append();
  datos.TblTemas->FieldByName("TEMA")->SetAsString("Sin preguntas");
  datos.TblTemas->Post();
  datos.TblExamen->Open();
  etiquetas.clear();
  Modo_Actual = kModoPreguntas;
  // The search passes through the other topics first, so the label may be written several times;
  // what counts is the last text, left by the empty topic.
  ASSERT_TRUE(IrA(datos.TblTemas, "TEMA", "Sin preguntas"));
  EXPECT_EQ(etiquetas["LblContador"], "Pregunta: 0/0");
  // The same empty table gives "" from one function and "Pregunta: 0/0" from the other, so the two
  // cannot be exchanged.
  EXPECT_EQ(Texto_Numero_Pregunta(datos.TblExamen), "");
  EXPECT_EQ(Texto_Contador_Preguntas(datos.TblExamen), "Pregunta: 0/0");
}

}  // namespace
}  // namespace marvolen
