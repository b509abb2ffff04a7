// The draws of an automatic exam over the sample bank, without windows: the
// Auxiliar counts (all levels and one level), a seeded generation checked
// row by row (Numeros, Puente and Examen), the same exam for the same seed, the edge table of pool
// sizes, and the uniformity of the draw over many seeds.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/bank/testing/banco_prueba.h"
#include "app/core/modulo_datos.h"
#include "app/exams/sorteo.h"
#include "engine/dataset/ordo_table.h"
#include "platform/random.h"
#include "toolkit/data/field.h"
#include "toolkit/data/variant.h"

namespace marvolen {
namespace {

// One Preguntas row as integers. A field that is blank in the bank keeps its 0, so CodNivel 0
// reads as no level.
struct TFila {
  int32_t Codigo = 0;
  int32_t CodTema = 0;
  int32_t CodNivel = 0;
};

// Gives each test its own sample bank with the exam tables open. Proposals go in through
// TblResumen, the routines under test run on the data module, and results are read back from the
// tables as text lines.
class SorteoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Datos().Abrir_Tablas_Examen();
    Datos().TablaExamen->Close();
  }
  // The generator belongs to the whole process, so a seed set in one test would otherwise carry
  // over into the next.
  void TearDown() override { platform::Randomize(); }

  TFormDatos& Datos() { return banco_.Datos(); }

  // These find the names loaded with the sample bank; at() throws on an unknown one. Topics added
  // by Tema_Con are looked up in temas_ instead.
  int32_t Tema(const std::string& nombre) { return banco_.Cargado().Temas.at(nombre); }
  int32_t Nivel(const std::string& nombre) { return banco_.Cargado().Niveles.at(nombre); }

  // The bank's questions in physical order.
  std::vector<TFila> Preguntas() {
    std::vector<TFila> filas;
    for (const std::string& f : banco_.Filas("Preguntas", {"CODIGO", "CODTEMA", "CODNIVEL"})) {
      TFila fila;
      // Fields arrive joined by "|". Parsing stops at a blank one: "12|3|" sets Codigo 12 and
      // CodTema 3 and leaves CodNivel at 0.
      std::sscanf(f.c_str(), "%d|%d|%d", &fila.Codigo, &fila.CodTema, &fila.CodNivel);
      filas.push_back(fila);
    }
    return filas;
  }
  // The pool of a topic (at a level when nivel > 0): the bank CODIGO values.
  std::vector<int32_t> Pool(int32_t tema, int32_t nivel) {
    std::vector<int32_t> pool;
    // Keeps the order of the rows, because tests index the result by pool position: ORDEN 2 must
    // be pool[1].
    for (const TFila& f : Preguntas())
      if (f.CodTema == tema && (nivel <= 0 || f.CodNivel == nivel)) pool.push_back(f.Codigo);
    return pool;
  }

  // Adds a proposal row for a topic of the sample bank. An empty nivel leaves CODNIVEL unset,
  // which is enough for an all-level pool because the generation decides by NIVEL being empty.
  void Propuesta(const std::string& tema, const std::string& nivel, int32_t k) {
    tk::TDataSet* resumen = Datos().TblResumen;
    resumen->Append();
    resumen->FieldByName("TEMA")->SetAsString(tema);
    resumen->FieldByName("NIVEL")->SetAsString(nivel);
    resumen->FieldByName("CODTEMA")->SetAsInteger(Tema(tema));
    if (!nivel.empty()) resumen->FieldByName("CODNIVEL")->SetAsInteger(Nivel(nivel));
    resumen->FieldByName("PREGUNTAS")->SetAsInteger(k);
    resumen->Post();
  }

  // A topic of its own with n questions at the level.
  void Tema_Con(const std::string& nombre, int32_t n, const std::string& nivel) {
    tk::TDataSet* temas = Datos().TablaTemas;
    temas->Append();
    temas->FieldByName("TEMA")->SetAsString(nombre);
    temas->Post();
    // CODIGO is not set here: it is read back after the Post, from the row just added, to link the
    // questions to their topic.
    const int32_t codigo = temas->FieldByName("CODIGO")->AsInteger();
    tk::TDataSet* preguntas = Datos().TablaPreguntas;
    // A previous generation leaves TablaPreguntas filtered on the last pool it looked at, so the
    // filter is dropped before rows of another topic are appended.
    preguntas->SetFiltered(false);
    for (int32_t i = 0; i < n; ++i) {
      preguntas->Append();
      preguntas->FieldByName("TEMA")->SetAsString(nombre);
      preguntas->FieldByName("NIVEL")->SetAsString(nivel);
      preguntas->FieldByName("PREGUNTA")->SetAsString("P" + std::to_string(i));
      preguntas->FieldByName("RESPUESTA")->SetAsString("R" + std::to_string(i));
      preguntas->FieldByName("CODTEMA")->SetAsInteger(codigo);
      preguntas->FieldByName("CODNIVEL")->SetAsInteger(Nivel(nivel));
      preguntas->Post();
    }
    // Kept for tests that write their own proposal row, since Tema() does not find this topic.
    temas_[nombre] = codigo;
  }

  std::vector<std::string> Examen() {
    return banco_.Filas("Examen", {"CODIGO", "NUMPREGUNTA", "CODTEMA", "CODNIVEL", "INDICE"});
  }

  // Passes no callbacks; Generar_Examen tests both before calling them.
  TGeneracion Generar() { return Generar_Examen({}); }

  test::TBancoPrueba banco_;
  std::map<std::string, int32_t> temas_;
};

TEST_F(SorteoTest, AuxiliarCountsEveryTopicAndCarriesALevelOnlyWhenCountedAtOne) {
  Rellenar_Auxiliar();
  std::map<int32_t, int32_t> directo;
  // A topic without questions gets no entry here, just as Rellenar appends no row for it, so the
  // two sizes can be compared.
  for (const TFila& f : Preguntas()) ++directo[f.CodTema];
  const auto filas = banco_.Filas("Auxiliar", {"CODTEMA", "PREGUNTAS", "NIVEL", "CODNIVEL"});
  ASSERT_EQ(filas.size(), directo.size());
  for (const std::string& fila : filas) {
    int32_t tema = 0, n = 0;
    std::sscanf(fila.c_str(), "%d|%d", &tema, &n);
    EXPECT_EQ(n, directo[tema]) << fila;
    // NIVEL and CODNIVEL are the last two columns, so a row with both blank looks like "3|12||".
    EXPECT_TRUE(fila.ends_with("||")) << "a level on an all-level count: " << fila;
  }
  // At one level: the counts at it, labelled with it.
  Vaciar_Auxiliar();
  // Rellenar_Auxiliar_Nivel takes its level from the current row of TablaNiveles, so the cursor
  // has to stand on the wanted level first.
  ASSERT_TRUE(Datos().TablaNiveles->Locate("NIVEL", tk::Variant(std::string("Avanzado")), {}));
  const int32_t avanzado = Nivel("Avanzado");
  Rellenar_Auxiliar_Nivel();
  std::map<int32_t, int32_t> alNivel;
  for (const TFila& f : Preguntas())
    if (f.CodNivel == avanzado) ++alNivel[f.CodTema];
  const auto nivel = banco_.Filas("Auxiliar", {"CODTEMA", "PREGUNTAS", "NIVEL", "CODNIVEL"});
  ASSERT_EQ(nivel.size(), alNivel.size());
  for (const std::string& fila : nivel) {
    int32_t tema = 0, n = 0;
    std::sscanf(fila.c_str(), "%d|%d", &tema, &n);
    EXPECT_EQ(n, alNivel[tema]) << fila;
    EXPECT_TRUE(fila.ends_with("|Avanzado|" + std::to_string(avanzado))) << fila;
  }
  Vaciar_Auxiliar();
  EXPECT_TRUE(banco_.Filas("Auxiliar", {"TEMA"}).empty());
}

TEST_F(SorteoTest, EachRowDrawsDistinctPoolPositionsIntoTheExam) {
  Propuesta("Matemáticas", "", 3);
  Propuesta("Lengua Castellana", "Básico", 2);
  const std::vector<int32_t> pool1 = Pool(Tema("Matemáticas"), 0);
  const std::vector<int32_t> pool2 = Pool(Tema("Lengua Castellana"), Nivel("Básico"));
  // With smaller pools the generation would stop as Insuficiente and the checks below would have
  // no rows to look at.
  ASSERT_GE(pool1.size(), 3u);
  ASSERT_GE(pool2.size(), 2u);

  // Fixes the draw so a failure can be repeated; the checks below compare against the pools, not
  // against numbers expected from this seed.
  platform::RandomSeed(20261213u);
  int32_t llamadas = 0;
  std::vector<int32_t> posiciones;
  TAvisosGeneracion avisos;
  avisos.Empezar = [&] { ++llamadas; };
  avisos.Progreso = [&](int32_t p) { posiciones.push_back(p); };
  ASSERT_EQ(Generar_Examen(avisos).Resultado, TResultadoGeneracion::Generado);
  EXPECT_EQ(llamadas, 1);
  // One call per proposal row, each adding kPasoProgreso: 15, then 30.
  EXPECT_EQ(posiciones, (std::vector<int32_t>{15, 30}));

  // Examen: the first row's three questions, then the second row's two, in
  // drawing order; CODIGO is the pool position, NUMPREGUNTA the question.
  const std::vector<std::string> examen =
      banco_.Filas("Examen", {"CODIGO", "NUMPREGUNTA", "CODTEMA", "INDICE"});
  ASSERT_EQ(examen.size(), 5u);
  std::vector<int32_t> codigos;
  for (size_t i = 0; i < examen.size(); ++i) {
    int32_t codigo = 0, numero = 0, tema = 0, indice = 0;
    std::sscanf(examen[i].c_str(), "%d|%d|%d|%d", &codigo, &numero, &tema, &indice);
    const std::vector<int32_t>& pool = i < 3 ? pool1 : pool2;
    // These two bounds assert rather than expect because codigo indexes the pool just below.
    ASSERT_GE(codigo, 1);
    ASSERT_LE(codigo, static_cast<int32_t>(pool.size()));
    // ORDEN starts at 1 and the vector at 0: CODIGO 2 must carry the bank code in pool[1].
    EXPECT_EQ(numero, pool[codigo - 1]) << examen[i];
    EXPECT_EQ(tema, i < 3 ? Tema("Matemáticas") : Tema("Lengua Castellana"));
    EXPECT_GE(indice, 1);
    EXPECT_LE(indice, static_cast<int32_t>(kMaximoIndice));
    codigos.push_back(codigo);
  }
  // Numbers are distinct within one proposal row. The second row draws from its own pool, so its
  // CODIGO values may equal some of the first row's.
  EXPECT_EQ(std::set<int32_t>(codigos.begin(), codigos.begin() + 3).size(), 3u);
  EXPECT_NE(codigos[3], codigos[4]);
  // Numeros: the last row's numbers in drawing order; Puente: its pool.
  EXPECT_EQ(banco_.Filas("Numeros", {"NUMERO"}),
            (std::vector<std::string>{std::to_string(codigos[3]), std::to_string(codigos[4])}));
  // Puente holds the whole pool of the last row, numbered from 1, and not just the questions drawn
  // from it.
  std::vector<std::string> puente;
  for (size_t i = 0; i < pool2.size(); ++i)
    puente.push_back(std::to_string(i + 1) + "|" + std::to_string(pool2[i]));
  EXPECT_EQ(banco_.Filas("Puente", {"ORDEN", "NUMPREGUNTA"}), puente);
  // Every exam row holds its bank question's texts.
  const std::vector<std::string> banco =
      banco_.Filas("Preguntas", {"CODIGO", "PREGUNTA", "RESPUESTA", "NIVEL"});
  // NUMPREGUNTA stands where the bank line has CODIGO, so a correct copy gives an identical line
  // and a plain search finds it.
  for (const std::string& fila :
       banco_.Filas("Examen", {"NUMPREGUNTA", "PREGUNTA", "RESPUESTA", "NIVEL"}))
    EXPECT_NE(std::find(banco.begin(), banco.end(), fila), banco.end()) << fila;
  // Resumen is never written by a generation.
  EXPECT_EQ(banco_.Filas("Resumen", {"TEMA", "PREGUNTAS"}).size(), 2u);
}

// The exam a fresh sample bank gets from two proposal rows under a seed.
std::vector<std::string> Examen_Con_Semilla(uint32_t semilla) {
  // A bank of its own for each call, so the second exam cannot depend on rows or filters left by
  // the first.
  test::TBancoPrueba banco;
  TFormDatos& datos = banco.Datos();
  datos.Abrir_Tablas_Examen();
  for (const auto& [tema, k] : {std::pair<std::string, int32_t>{"Matemáticas", 4},
                                std::pair<std::string, int32_t>{"Lengua Castellana", 3}}) {
    datos.TblResumen->Append();
    datos.TblResumen->FieldByName("TEMA")->SetAsString(tema);
    datos.TblResumen->FieldByName("CODTEMA")->SetAsInteger(banco.Cargado().Temas.at(tema));
    datos.TblResumen->FieldByName("PREGUNTAS")->SetAsInteger(k);
    datos.TblResumen->Post();
  }
  // Seeded after the set-up and right before the generation, so that the draws start from the same
  // state in each run.
  platform::RandomSeed(semilla);
  EXPECT_EQ(Generar_Examen({}).Resultado, TResultadoGeneracion::Generado);
  return banco.Filas("Examen", {"CODIGO", "NUMPREGUNTA", "INDICE"});
}

// Compares pool positions, question codes and INDICE, so both the draw and the random printing
// order must repeat. The total of 7 is the 4 and 3 questions of the two proposals.
TEST(Sorteo, TheSameSeedGivesTheSameExam) {
  const std::vector<std::string> primero = Examen_Con_Semilla(77u);
  ASSERT_EQ(primero.size(), 7u);
  EXPECT_EQ(Examen_Con_Semilla(77u), primero);
  EXPECT_NE(Examen_Con_Semilla(78u), primero);
  // This test has no fixture, hence no TearDown to undo the seed.
  platform::Randomize();
}

// One pool size against one request. Generado false means the expected result is Insuficiente.
struct TCaso {
  const char* Nombre;
  int32_t Preguntas;  // in the topic
  int32_t Pedidas;
  bool Generado;
};

// Runs one proposal at a time against a new topic of known size, covering both sides of the limit
// K = N and a request for nothing.
TEST_F(SorteoTest, PoolSizesFromEmptyToExactEndWithoutHanging) {
  // Six of six is the hardest for the redraw loop: the last free number comes up once in six tries
  // on average. "NINGUNA" asks for 0, which the pool check skips, so it counts as generated with
  // an empty exam.
  const TCaso casos[] = {
      {"TODAS", 6, 6, true},  {"UNA DE UNA", 1, 1, true}, {"MÁS QUE HAY", 2, 3, false},
      {"VACÍO", 0, 1, false}, {"NINGUNA", 3, 0, true},
  };
  for (const TCaso& caso : casos) {
    SCOPED_TRACE(caso.Nombre);
    Tema_Con(caso.Nombre, caso.Preguntas, "Básico");
    // Leaves the case's own row as the sole proposal; a short row from an earlier case would stop
    // this generation too.
    Limpiar_Resumen();
    tk::TDataSet* resumen = Datos().TblResumen;
    resumen->Append();
    resumen->FieldByName("TEMA")->SetAsString(caso.Nombre);
    // The code comes from temas_, which is why the row is written here and not through Propuesta.
    resumen->FieldByName("CODTEMA")->SetAsInteger(temas_[caso.Nombre]);
    resumen->FieldByName("PREGUNTAS")->SetAsInteger(caso.Pedidas);
    resumen->Post();
    const auto inicio = std::chrono::steady_clock::now();
    const TGeneracion g = Generar();
    EXPECT_LT(std::chrono::steady_clock::now() - inicio, std::chrono::seconds(20));
    const std::vector<std::string> examen = banco_.Filas("Examen", {"CODIGO"});
    if (caso.Generado) {
      EXPECT_EQ(g.Resultado, TResultadoGeneracion::Generado);
      ASSERT_EQ(examen.size(), static_cast<size_t>(caso.Pedidas));
      // CODIGO is the pool position, so a number drawn twice would make the set smaller than the
      // exam.
      std::set<std::string> distintos(examen.begin(), examen.end());
      EXPECT_EQ(distintos.size(), examen.size());
    } else {
      EXPECT_EQ(g.Resultado, TResultadoGeneracion::Insuficiente);
      ASSERT_EQ(g.Cortas.size(), 1u);
      EXPECT_EQ(g.Cortas[0].Pedidas, caso.Pedidas);
      EXPECT_EQ(g.Cortas[0].Disponibles, caso.Preguntas);
      EXPECT_TRUE(examen.empty());
      // NIVEL was left unset, so the name is the topic alone, as in "MÁS QUE HAY: pedidas 3,
      // disponibles 2".
      EXPECT_EQ(Texto_Propuestas_Cortas(g.Cortas).toStdString(),
                std::string(kTextoInsuficientes) + "\n" + caso.Nombre + ": pedidas " +
                    std::to_string(caso.Pedidas) + ", disponibles " +
                    std::to_string(caso.Preguntas));
    }
  }
  // No proposal rows: nothing at all.
  Limpiar_Resumen();
  // Resumen is tested for rows before the pools are counted, so this result is distinct from an
  // exam with no questions.
  EXPECT_EQ(Generar().Resultado, TResultadoGeneracion::SinPropuestas);
}

// The first proposal can be met and the second cannot. The message must name just the second, and
// the first must not be drawn either.
TEST_F(SorteoTest, AProposalAtALevelThatLostItsQuestionsIsNamedWithItsLevel) {
  Propuesta("Matemáticas", "", 2);
  Propuesta("Geografía e Historia", "Avanzado", 1);
  // Every advanced question of the topic goes elsewhere.
  tk::TDataSet* preguntas = Datos().TablaPreguntas;
  // Narrows the table to the doomed questions, so that deleting until it looks empty removes those
  // and no others. The generation later replaces this filter with its own.
  preguntas->SetFiltered(false);
  preguntas->SetFilter("CodTema = " + std::to_string(Tema("Geografía e Historia")) +
                       " and CodNivel = " + std::to_string(Nivel("Avanzado")));
  preguntas->SetFiltered(true);
  preguntas->First();
  while (!preguntas->IsEmpty()) preguntas->Delete();
  const TGeneracion g = Generar();
  ASSERT_EQ(g.Resultado, TResultadoGeneracion::Insuficiente);
  EXPECT_EQ(Texto_Propuestas_Cortas(g.Cortas).toStdString(),
            std::string(kTextoInsuficientes) +
                "\nGeografía e Historia Avanzado: pedidas 1, disponibles 0");
  // The pools are all counted before the first draw, so the proposal that could be met has left no
  // rows.
  EXPECT_TRUE(Examen().empty());
}

// Calls the draw directly, without Generar_Examen, on a pool of four with one question wanted, and
// counts how often each position comes up.
TEST_F(SorteoTest, EveryPoolPositionIsDrawnEquallyOften) {
  Tema_Con("CUATRO", 4, "Básico");
  tk::TDataSet* resumen = Datos().TablaResumen;
  // Llenar_Puente and Sortear_Preguntas read the current row of TablaResumen. Generar_Examen
  // normally opens it and moves the cursor; here the row just posted is the current one.
  resumen->Open();
  resumen->Append();
  resumen->FieldByName("TEMA")->SetAsString("CUATRO");
  resumen->FieldByName("CODTEMA")->SetAsInteger(temas_["CUATRO"]);
  resumen->FieldByName("PREGUNTAS")->SetAsInteger(1);
  resumen->Post();
  // Filled once for all rounds: Sortear_Preguntas takes just the row count from Puente and does
  // not change it.
  Llenar_Puente();
  constexpr int32_t kRondas = 1200;
  std::map<int32_t, int32_t> veces;
  for (int32_t semilla = 0; semilla < kRondas; ++semilla) {
    // The product wraps modulo 2^32. The multiplier is odd, so different rounds get different
    // seeds, spread far apart instead of consecutive.
    platform::RandomSeed(static_cast<uint32_t>(semilla) * 2654435761u);
    // Sortear_Preguntas appends to Numeros and closes it on return, so it can be emptied here and
    // each round starts with no numbers taken.
    Datos().TblNumeros->EmptyTable();
    Sortear_Preguntas();
    // With K = 1 the last number drawn is the round's whole result, so the global can be read in
    // place of the table.
    ++veces[Sorteo_Numero];
  }
  resumen->Close();
  ASSERT_EQ(veces.size(), 4u);
  // 300 expected each (sigma 15); half weight on position 1 would give 171.
  for (const auto& [x, n] : veces) {
    EXPECT_GE(x, 1);
    EXPECT_LE(x, 4);
    // The margin of 60 is four sigma, accepting 240 to 360. The seeds are fixed, so the counts are
    // the same from run to run.
    EXPECT_NEAR(n, kRondas / 4, 60) << "position " << x;
  }
}

}  // namespace
}  // namespace marvolen
