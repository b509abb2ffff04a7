// The exam history's routines over real tables: the filter texts (quotes,
// "*", "%", an empty description, dates of several years) and the rows they
// select beside a direct comparison; a save, reopening and saving again
// keeping every field with the header and footer; renames (the content
// kept, a date-only change); a key already taken; deleting "AB*" beside
// "ABC"; and a save, an overwrite, a rename and a recover step failing at
// every k-th write (ENOSPC, EIO, a short write) leaving the history and the
// current exam as they were, the tables sound, and the same change going
// through once the fault is gone.
// MARVOLEN_FUZZ_ROUNDS=0 tries every write.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "app/bank/testing/banco_prueba.h"
#include "app/core/comun.h"
#include "app/core/modulo_datos.h"
#include "app/core/testing/disco_lleno.h"
#include "app/exams/historico.h"
#include "engine/dataset/ordo_table.h"
#include "platform/testing/os_faults.h"
#include "toolkit/data/date_time.h"
#include "toolkit/data/field.h"

namespace marvolen {
namespace {

using platform::test::TOsCall;
using platform::test::TOsFault;
using platform::test::TScopedOsFaults;

tk::TDateTime Dia(int32_t anio, int32_t mes, int32_t dia) {
  return tk::EncodeDate(anio, mes, dia);
}

// Every field of a history row, NUMERO first.
const std::vector<std::string> kCamposHistoria = {
    "DESCRIPCION", "FECHA",  "NUMERO", "TEMA",         "NIVEL",   "PREGUNTA",
    "RESPUESTA",   "IMAGEN", "CAMINO", "NUMPREGUNTA",  "CODTEMA", "CODNIVEL",
    "ENCABEZADO",  "CODIGO", "PIE",    "M_ENCABEZADO", "M_PIE"};

// The exam fields a saved exam keeps (INDICE is the print order only).
const std::vector<std::string> kCamposExamen = {
    "TEMA",   "CODIGO",  "NUMPREGUNTA", "NIVEL",      "PREGUNTA", "RESPUESTA",    "IMAGEN",
    "CAMINO", "CODTEMA", "CODNIVEL",    "ENCABEZADO", "PIE",      "M_ENCABEZADO", "M_PIE"};

// A row short enough to print: its first characters and a hash of it all.
std::string Corta(const std::string& fila) {
  return fila.substr(0, 40) + "..#" + std::to_string(std::hash<std::string>{}(fila));
}

class HistoricoTest : public ::testing::Test {
 protected:
  HistoricoTest() : banco_(false) {}

  void SetUp() override {
    Datos().TblNumExamen->Open();
    Datos().TblHistoExamen->Open();
  }
  void TearDown() override { Modo_Actual = kModoPresentacion; }

  TFormDatos& Datos() { return banco_.Datos(); }

  // The current exam: n questions whose texts carry the tag, memos of that
  // size, stamped with a header and footer; INDICE runs backwards so the
  // print order differs from the physical one.
  void Llenar_Examen(int32_t n, const std::string& marca, size_t memo = 40) {
    ordo::TOrdoTable* examen = Datos().TblExamen;
    examen->Close();
    Datos().TablaExamen->Open();
    Datos().Vaciar_Examen();
    Datos().TablaExamen->Close();
    examen->Open();
    for (int32_t i = 1; i <= n; ++i) {
      const std::string s = marca + "-" + std::to_string(i);
      examen->Append();
      examen->FieldByName("TEMA")->SetAsString("Tema " + s);
      examen->FieldByName("CODIGO")->SetAsInteger(i);
      examen->FieldByName("NUMPREGUNTA")->SetAsInteger(100 + i);
      examen->FieldByName("NIVEL")->SetAsString("Nivel " + s);
      examen->FieldByName("PREGUNTA")
          ->SetAsString("¿Pregunta " + s + "? " + std::string(memo, 'p'));
      examen->FieldByName("RESPUESTA")->SetAsString("Respuesta " + s + std::string(memo, 'r'));
      examen->FieldByName("IMAGEN")->SetAsString(i % 2 ? "foto" + std::to_string(i) + ".jpg" : "");
      examen->FieldByName("CAMINO")->SetAsString(i % 2 ? "Imagenes/" : "");
      examen->FieldByName("CODTEMA")->SetAsInteger(10 + i % 3);
      examen->FieldByName("CODNIVEL")->SetAsInteger(20 + i % 2);
      examen->FieldByName("ENCABEZADO")->SetAsInteger(7);
      examen->FieldByName("PIE")->SetAsInteger(9);
      examen->FieldByName("M_ENCABEZADO")->SetAsString("Cabecera " + marca);
      examen->FieldByName("M_PIE")->SetAsString("Pie " + marca);
      examen->FieldByName("INDICE")->SetAsInteger(1000 - i);
      examen->Post();
    }
    examen->SetIndexName("Orden_Indice");
  }

  // The current exam's rows in its current order.
  std::vector<std::string> Examen_Actual(const std::vector<std::string>& campos = kCamposExamen) {
    tk::TDataSet* examen = Datos().TblExamen;
    std::vector<std::string> filas;
    examen->First();
    while (!examen->Eof()) {
      std::string fila;
      for (const std::string& c : campos) fila += examen->FieldByName(c)->AsString() + "|";
      filas.push_back(fila);
      examen->Next();
    }
    return filas;
  }

  // The history rows of a key read from the file by direct comparison,
  // ordered by NUMERO, without the key fields.
  std::vector<std::string> Historia(const TClaveHistorico& clave, bool completa = false,
                                    const std::vector<std::string>& campos = kCamposHistoria) {
    const std::string fecha = tk::DateToText(clave.Fecha);
    std::vector<std::pair<int32_t, std::string>> filas;
    for (const std::string& fila : banco_.Filas("HistoExamen", campos)) {
      const std::string prefijo = clave.Descripcion + "|" + fecha + "|";
      if (!fila.starts_with(prefijo)) continue;
      filas.emplace_back(
          std::stoi(fila.substr(prefijo.size())),
          completa ? fila.substr(prefijo.size()) : Corta(fila.substr(prefijo.size())));
    }
    std::sort(filas.begin(), filas.end());
    std::vector<std::string> resultado;
    for (auto& [n, f] : filas) resultado.push_back(f);
    return resultado;
  }

  int32_t Filas_Historia() {
    return static_cast<int32_t>(banco_.Filas("HistoExamen", {"NUMERO"}).size());
  }

  // Saves the current exam under a new key.
  void Guardar(const TClaveHistorico& clave, const TSelloHistorico& sello = {}) {
    tk::TDataSet* num = Datos().TblNumExamen;
    num->Append();
    num->FieldByName("DESCRIPCION")->SetAsString(clave.Descripcion);
    num->FieldByName("FECHA")->SetAsDateTime(clave.Fecha);
    Guardar_Historico_Nuevo(sello);
  }

  void Ir_A(const TClaveHistorico& clave) {
    tk::TDataSet* num = Datos().TblNumExamen;
    num->First();
    while (!num->Eof() && Clave_Actual() != clave) num->Next();
    ASSERT_EQ(Clave_Actual(), clave) << clave.Descripcion;
  }

  void Renombrar(const TClaveHistorico& de, const TClaveHistorico& a) {
    Ir_A(de);
    tk::TDataSet* num = Datos().TblNumExamen;
    num->Edit();
    num->FieldByName("DESCRIPCION")->SetAsString(a.Descripcion);
    num->FieldByName("FECHA")->SetAsDateTime(a.Fecha);
    Renombrar_Historico(de);
  }

  // Reopens the saved exam as the current exam, as the recover window does.
  void Recuperar(const TClaveHistorico& clave) {
    Ir_A(clave);
    Filtrar_Historico();
    Datos().TblExamen->Close();
    Datos().TablaExamen->Open();
    Datos().Vaciar_Examen();
    Historico_a_Examen();
    Datos().TablaExamen->Close();
    Datos().TblExamen->SetIndexName("");
    Datos().TblExamen->Open();
  }

  std::vector<std::string> Claves() { return banco_.Filas("NumExamen", {"DESCRIPCION", "FECHA"}); }

  test::TBancoPrueba banco_;
};

struct TCasoFiltro {
  const char* Nombre;
  std::string Descripcion;
  tk::TDateTime Fecha;
  std::string Texto;
};

TEST_F(HistoricoTest, FilterTextsAreExactAndSelectTheKeysRowsOnly) {
  const std::vector<TCasoFiltro> casos = {
      {"plain", "Examen 1", Dia(2001, 5, 3), "Descripcion = 'Examen 1' and Fecha = '2001-05-03'"},
      {"quote", "L'examen d'O", Dia(1999, 12, 31),
       "Descripcion = 'L''examen d''O' and Fecha = '1999-12-31'"},
      {"two quotes", "''", Dia(2024, 2, 29), "Descripcion = '''''' and Fecha = '2024-02-29'"},
      {"star", "AB*", Dia(2010, 1, 9), "Descripcion = 'AB*' and Fecha = '2010-01-09'"},
      {"percent", "50% aprobado", Dia(2035, 7, 1),
       "Descripcion = '50% aprobado' and Fecha = '2035-07-01'"},
      {"empty", "", Dia(2001, 5, 3), "Descripcion = '' and Fecha = '2001-05-03'"},
      {"accents", "Física ñandú", Dia(1987, 10, 20),
       "Descripcion = 'Física ñandú' and Fecha = '1987-10-20'"},
  };
  // Decoys: prefixes, the same description on other dates, other cases.
  std::vector<TClaveHistorico> claves;
  for (const TCasoFiltro& caso : casos) claves.push_back({caso.Descripcion, caso.Fecha});
  for (const TClaveHistorico& extra : std::vector<TClaveHistorico>{{"ABC", Dia(2010, 1, 9)},
                                                                   {"AB", Dia(2010, 1, 9)},
                                                                   {"AB*", Dia(2011, 1, 9)},
                                                                   {"Examen 1", Dia(2002, 5, 3)},
                                                                   {"Examen 10", Dia(2001, 5, 3)},
                                                                   {"examen 1", Dia(2001, 5, 3)},
                                                                   {"50", Dia(2035, 7, 1)},
                                                                   {"50%", Dia(2035, 7, 1)},
                                                                   {"L", Dia(1999, 12, 31)}})
    claves.push_back(extra);
  tk::TDataSet* histo = Datos().TblHistoExamen;
  for (size_t i = 0; i < claves.size(); ++i) {
    for (int32_t n = 1; n <= static_cast<int32_t>(i % 3) + 1; ++n) {
      histo->Append();
      histo->FieldByName("DESCRIPCION")->SetAsString(claves[i].Descripcion);
      histo->FieldByName("FECHA")->SetAsDateTime(claves[i].Fecha);
      histo->FieldByName("NUMERO")->SetAsInteger(n);
      histo->FieldByName("TEMA")->SetAsString("fila " + std::to_string(i));
      histo->Post();
    }
  }
  for (const TCasoFiltro& caso : casos) {
    SCOPED_TRACE(caso.Nombre);
    const TClaveHistorico clave{caso.Descripcion, caso.Fecha};
    EXPECT_EQ(Texto_Filtro_Historico(clave), caso.Texto);
    Filtrar_Clave(clave);
    EXPECT_EQ(histo->Filter(), caso.Texto);
    EXPECT_TRUE(histo->FilterOptions().Contains(tk::foNoPartialCompare));
    std::vector<std::string> vistas;
    for (histo->First(); !histo->Eof(); histo->Next())
      vistas.push_back(histo->FieldByName("NUMERO")->AsString() + "|" +
                       histo->FieldByName("TEMA")->AsString());
    std::sort(vistas.begin(), vistas.end());
    std::vector<std::string> esperadas;
    const std::string fecha = tk::DateToText(caso.Fecha);
    for (const std::string& fila :
         banco_.Filas("HistoExamen", {"DESCRIPCION", "FECHA", "NUMERO", "TEMA"})) {
      const std::string prefijo = caso.Descripcion + "|" + fecha + "|";
      if (fila.starts_with(prefijo)) esperadas.push_back(fila.substr(prefijo.size()));
    }
    std::sort(esperadas.begin(), esperadas.end());
    EXPECT_FALSE(esperadas.empty());
    EXPECT_EQ(vistas, esperadas);
  }
}

TEST_F(HistoricoTest, SaveReopenAndSaveAgainKeepEveryFieldWithHeaderAndFooter) {
  Llenar_Examen(6, "uno");
  const std::vector<std::string> examen = Examen_Actual();
  const TClaveHistorico clave{"Parcial 1", Dia(2026, 3, 14)};
  Guardar(clave);
  std::vector<std::string> sinCodigo = kCamposHistoria;
  std::erase(sinCodigo, "CODIGO");
  const std::vector<std::string> guardada = Historia(clave, false, sinCodigo);
  const std::vector<std::string> completa = Historia(clave, true);
  ASSERT_EQ(completa.size(), 6u);
  // NUMERO follows the print order; the exam's own stamp is kept.
  EXPECT_TRUE(completa[0].starts_with("1|Tema uno-6|")) << completa[0];
  EXPECT_TRUE(completa[0].ends_with("|Cabecera uno|Pie uno")) << completa[0];

  Llenar_Examen(2, "otro");
  Recuperar(clave);
  // The reopened exam: the saved rows in order, CODIGO from NUMERO, the
  // header and footer back.
  const std::vector<std::string> reabierto = Examen_Actual();
  ASSERT_EQ(reabierto.size(), 6u);
  for (size_t i = 0; i < reabierto.size(); ++i) {
    std::string esperada = examen[i];
    // CODIGO is the second field: the position in the saved exam.
    const size_t a = esperada.find('|') + 1;
    esperada.replace(a, esperada.find('|', a) - a, std::to_string(i + 1));
    EXPECT_EQ(reabierto[i], esperada);
  }

  // Saved again over itself: the same rows, CODIGO now the position the
  // reopened exam numbered its questions by.
  Sustituir_Historico({});
  EXPECT_EQ(Historia(clave, false, sinCodigo), guardada);
  for (const std::string& fila :
       Historia(clave, true, {"DESCRIPCION", "FECHA", "NUMERO", "CODIGO"}))
    EXPECT_EQ(fila.substr(0, fila.find('|')), fila.substr(fila.find('|') + 1)) << fila;

  // Saved again with a chosen header: only the header changes.
  Sustituir_Historico({.Encabezado = TTextoElegido{3, "Instituto"}, .Pie = std::nullopt});
  const std::vector<std::string> sellada = Historia(clave, true);
  ASSERT_EQ(sellada.size(), 6u);
  EXPECT_TRUE(sellada[2].ends_with("|3|3|9|Instituto|Pie uno")) << sellada[2];
  EXPECT_EQ(Claves().size(), 1u);
}

TEST_F(HistoricoTest, RenameCarriesTheContentToTheNewKey) {
  Llenar_Examen(4, "a");
  const TClaveHistorico a{"Examen A", Dia(2020, 6, 1)};
  Guardar(a);
  Llenar_Examen(3, "b");
  const TClaveHistorico b{"Examen B", Dia(2020, 6, 1)};
  Guardar(b);
  const std::vector<std::string> contenidoA = Historia(a);
  const std::vector<std::string> contenidoB = Historia(b);
  Llenar_Examen(1, "actual");  // the current exam plays no part in a rename

  struct TCaso {
    const char* Nombre;
    TClaveHistorico Nueva;
  };
  const TCaso casos[] = {
      {"date only", {"Examen A", Dia(2021, 6, 1)}},
      {"description only", {"Final A", Dia(2021, 6, 1)}},
      {"both, with a quote", {"Final d'A", Dia(2019, 1, 2)}},
      {"unchanged", {"Final d'A", Dia(2019, 1, 2)}},
  };
  TClaveHistorico actual = a;
  for (const TCaso& caso : casos) {
    SCOPED_TRACE(caso.Nombre);
    EXPECT_FALSE(Existe_Historico(caso.Nueva, actual));
    Renombrar(actual, caso.Nueva);
    if (!(caso.Nueva == actual)) {
      EXPECT_TRUE(Historia(actual).empty());
    }
    EXPECT_EQ(Historia(caso.Nueva), contenidoA);
    EXPECT_EQ(Historia(b), contenidoB);
    actual = caso.Nueva;
  }
  EXPECT_EQ(Claves().size(), 2u);
  // A key already taken is found (the caller refuses it), its own is not.
  EXPECT_TRUE(Existe_Historico(b, actual));
  EXPECT_TRUE(Existe_Historico(b));
  EXPECT_FALSE(Existe_Historico(actual, actual));
  EXPECT_FALSE(Existe_Historico({"Examen B", Dia(2020, 6, 2)}));
  EXPECT_FALSE(Existe_Historico({"Examen", Dia(2020, 6, 1)}));
  EXPECT_FALSE(Existe_Historico({"Examen B*", Dia(2020, 6, 1)}));
}

TEST_F(HistoricoTest, DeletingAStarredDescriptionLeavesItsPrefixMatesWhole) {
  const tk::TDateTime fecha = Dia(2015, 4, 4);
  Llenar_Examen(2, "abc");
  Guardar({"ABC", fecha});
  Llenar_Examen(3, "ab");
  Guardar({"AB", fecha});
  Llenar_Examen(2, "star");
  Guardar({"AB*", fecha});
  const auto abc = Historia({"ABC", fecha});
  const auto ab = Historia({"AB", fecha});

  Ir_A({"AB*", fecha});
  Eliminar_Historico();
  EXPECT_TRUE(Historia({"AB*", fecha}).empty());
  EXPECT_EQ(Historia({"ABC", fecha}), abc);
  EXPECT_EQ(Historia({"AB", fecha}), ab);
  EXPECT_EQ(Claves().size(), 2u);

  // An overwrite of "AB" leaves "ABC" alone too.
  Ir_A({"AB", fecha});
  Llenar_Examen(1, "nuevo");
  Sustituir_Historico({});
  EXPECT_EQ(Historia({"ABC", fecha}), abc);
  EXPECT_EQ(Historia({"AB", fecha}).size(), 1u);
}

// ---- Faults -------------------------------------------------------------------

std::vector<int32_t> Rondas(int32_t escrituras) {
  return test::Rondas_Escritura(escrituras, {.Rondas = 6, .MasAlla = false});
}

struct TCasoFallo {
  const char* Nombre;
  int Error;
  int64_t Corta;  // a short write of that many bytes, -1 for an error
};

class HistoricoFallosTest : public HistoricoTest {
 protected:
  // Runs the change with the fault at write k; whether it raised.
  template <class F>
  bool Con_Fallo(const TCasoFallo& fallo, int32_t k, F cambio, int32_t* escrituras = nullptr) {
    bool fallado = false;
    TScopedOsFaults fallos;
    if (k >= 0) {
      TOsFault regla{TOsCall::Pwrite, fallo.Error, k, 1};
      regla.ShortCount = fallo.Corta;
      fallos.Add(regla);
    }
    try {
      cambio();
    } catch (const std::exception&) {
      fallado = true;
    }
    if (escrituras) *escrituras = fallos.Calls(TOsCall::Pwrite);
    return fallado;
  }

  void Comprobar_Tablas() {
    Datos().TblNumExamen->Close();
    Datos().TblHistoExamen->Close();
    Datos().TblExamen->Close();
    test::Comprobar_Tablas({"NumExamen.DAT", "HistoExamen.DAT"});
    Datos().TblNumExamen->Open();
    Datos().TblHistoExamen->Open();
    Datos().TblExamen->Open();
  }
};

const TCasoFallo kFallos[] = {
    {"disk full", ENOSPC, -1}, {"I/O error", EIO, -1}, {"short write", 0, 7}};

// A fault that the file layer gets over (a short write is written again) or
// one that comes after the commit point lets the change through whole; any
// other leaves the history exactly as it was.
TEST_F(HistoricoFallosTest, ANewSaveFailingAtAnyWriteLeavesNothingAndSucceedsAfterwards) {
  Llenar_Examen(40, "viejo", 600);
  const TClaveHistorico otra{"Otro", Dia(2022, 1, 1)};
  Guardar(otra);
  const auto contenidoOtra = Historia(otra);
  const TClaveHistorico nueva{"Nuevo", Dia(2022, 2, 2)};
  Guardar(nueva);
  const auto contenidoNueva = Historia(nueva);
  ASSERT_EQ(contenidoNueva.size(), 40u);
  for (const TCasoFallo& fallo : kFallos) {
    int32_t escrituras = 0;
    // A clean run counts the writes, then is undone.
    Ir_A(nueva);
    Eliminar_Historico();
    ASSERT_FALSE(Con_Fallo(
        fallo, -1, [&] { Guardar(nueva); }, &escrituras));
    ASSERT_GT(escrituras, 3);
    int32_t fallidos = 0;
    for (int32_t k : Rondas(escrituras)) {
      SCOPED_TRACE(std::string(fallo.Nombre) + " at write " + std::to_string(k));
      Ir_A(nueva);
      Eliminar_Historico();
      if (Con_Fallo(fallo, k, [&] { Guardar(nueva); })) {
        ++fallidos;
        // The dialog's row stays being inserted with the typed key.
        EXPECT_EQ(Datos().TblNumExamen->State(), tk::dsInsert);
        EXPECT_EQ(Datos().TblNumExamen->FieldByName("DESCRIPCION")->AsString(), "Nuevo");
        Datos().TblNumExamen->Cancel();
        EXPECT_TRUE(Historia(nueva).empty());
        EXPECT_EQ(Claves().size(), 1u);
        Guardar(nueva);  // the same save once the fault is gone
      }
      EXPECT_EQ(Historia(nueva), contenidoNueva);
      EXPECT_EQ(Historia(otra), contenidoOtra);
      EXPECT_EQ(Claves().size(), 2u);
      Comprobar_Tablas();
    }
    if (fallo.Corta < 0) {
      EXPECT_GT(fallidos, 0);
    }
  }
}

TEST_F(HistoricoFallosTest, AnOverwriteOrRenameFailingAtAnyWriteKeepsTheSavedExam) {
  Llenar_Examen(40, "viejo", 600);
  const TClaveHistorico clave{"Trimestre", Dia(2023, 9, 15)};
  Guardar(clave);
  const auto antes = Historia(clave);
  const auto claves = Claves();
  Llenar_Examen(40, "nuevo", 600);
  const TClaveHistorico otro{"Trimestre 2", Dia(2023, 9, 16)};

  struct TCambio {
    const char* Nombre;
    std::function<void()> Hacer;
    std::function<bool()> Hecho;
    std::function<void()> Deshacer;
  };
  const TCambio cambios[] = {
      {"overwrite",
       [&] {
         Ir_A(clave);
         Sustituir_Historico({});
       },
       [&] {
         const auto ahora = Historia(clave, true);
         return ahora.size() == 40u && ahora[0].starts_with("1|Tema nuevo-40|");
       },
       [&] {
         Llenar_Examen(40, "viejo", 600);
         Ir_A(clave);
         Sustituir_Historico({});
         Llenar_Examen(40, "nuevo", 600);
       }},
      {"rename", [&] { Renombrar(clave, otro); },
       [&] { return Historia(clave).empty() && Historia(otro) == antes; },
       [&] { Renombrar(otro, clave); }},
  };
  for (const TCambio& cambio : cambios) {
    for (const TCasoFallo& fallo : kFallos) {
      int32_t escrituras = 0;
      ASSERT_FALSE(Con_Fallo(fallo, -1, cambio.Hacer, &escrituras));
      ASSERT_TRUE(cambio.Hecho());
      ASSERT_GT(escrituras, 3);
      cambio.Deshacer();
      ASSERT_EQ(Historia(clave), antes);
      int32_t fallidos = 0;
      for (int32_t k : Rondas(escrituras)) {
        SCOPED_TRACE(std::string(cambio.Nombre) + ", " + fallo.Nombre + " at write " +
                     std::to_string(k));
        if (Con_Fallo(fallo, k, cambio.Hacer)) {
          ++fallidos;
          if (Datos().TblNumExamen->State() == tk::dsEdit) Datos().TblNumExamen->Cancel();
          EXPECT_EQ(Historia(clave), antes);
          EXPECT_TRUE(Historia(otro).empty());
          EXPECT_EQ(Claves(), claves);
          Comprobar_Tablas();
          // The same change once the fault is gone.
          cambio.Hacer();
        }
        EXPECT_TRUE(cambio.Hecho());
        cambio.Deshacer();
        EXPECT_EQ(Historia(clave), antes);
      }
      if (fallo.Corta < 0) {
        EXPECT_GT(fallidos, 0);
      }
    }
  }
}

// A step of the recover window (the saved exam the step reaches copied into
// the current exam) failing at any write leaves the current exam as it was
// and the tables sound; the same step goes through once the fault is gone.
TEST_F(HistoricoFallosTest, ARecoverStepFailingAtAnyWriteLeavesTheCurrentExamAsItWas) {
  Llenar_Examen(30, "uno", 300);
  Guardar({"Uno", Dia(2024, 1, 1)});
  Llenar_Examen(25, "dos", 300);
  Guardar({"Dos", Dia(2024, 2, 2)});
  Datos().Ganchos.Filtrar_Historico = [] { Filtrar_Historico(); };
  Datos().Ganchos.Historico_a_Examen = [] { Historico_a_Examen(); };
  Modo_Actual = kModoRecuperarExamen;
  tk::TDataSet* num = Datos().TblNumExamen;
  const auto examen = [&] {
    auto filas = banco_.Filas("Examen", kCamposExamen);
    std::sort(filas.begin(), filas.end());
    return filas;
  };
  num->First();
  const auto primero = examen();
  int32_t escrituras = 0;
  ASSERT_FALSE(Con_Fallo(kFallos[0], -1, [&] { num->Next(); }, &escrituras));
  const auto segundo = examen();
  ASSERT_EQ(primero.size() + segundo.size(), 55u);
  ASSERT_NE(primero, segundo);
  ASSERT_GT(escrituras, 3);
  for (const TCasoFallo& fallo : kFallos) {
    int32_t fallidos = 0;
    for (int32_t k : Rondas(escrituras)) {
      SCOPED_TRACE(std::string(fallo.Nombre) + " at write " + std::to_string(k));
      num->First();
      ASSERT_EQ(examen(), primero);
      if (Con_Fallo(fallo, k, [&] { num->Next(); })) {
        ++fallidos;
        EXPECT_EQ(examen(), primero);
        Datos().TablaExamen->Close();
        ordo::TOrdoTable tabla(nullptr);
        tabla.SetDatabaseName("Vudidor");
        tabla.SetTableName("Examen.DAT");
        EXPECT_TRUE(tabla.RepairTable(false)) << "Examen needed mending";
        // The same step once the fault is gone.
        num->First();
        num->Next();
      }
      EXPECT_EQ(examen(), segundo);
    }
    if (fallo.Corta < 0) {
      EXPECT_GT(fallidos, 0);
    }
  }
}

}  // namespace
}  // namespace marvolen
