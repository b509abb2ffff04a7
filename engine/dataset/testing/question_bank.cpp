/*
 * Builds the sample tables, fills them with fixed rows and gives tests the means to walk them. The
 * layouts become empty tables first; then CreateQuestionBank writes topics, levels and questions
 * through table components, one table at a time. The sample lists are both the source of the rows
 * and the values a test can compare with, so list position and CODIGO have to agree. The fixture
 * names its database before filling it, because the tables refer to it by name. The spy table
 * counts lookup cursor activity and can force a refusal or an allocation failure.
 */
#include "engine/dataset/testing/question_bank.h"

#include <stdexcept>
#include "engine/dataset/ordo_table.h"
#include "engine/dataset/testing/components_fixture.h"

#include "toolkit/data/variant.h"

namespace ordo::test {

TTableLayout TemasLayout() {
  TTableLayout layout;
  layout.Fields = {{"TEMA", eftString, 40}, {"CODIGO", eftInteger, 0, efsAutoInc}};
  // Index entries are 1-based field numbers, so {2} is CODIGO and {1} below is TEMA.
  layout.Primary = {"", {2}, true};
  layout.Secondary = {{"Por_Tema", {1}, false, true}};
  return layout;
}

TTableLayout NivelesLayout() {
  TTableLayout layout;
  layout.Fields = {{"NIVEL", eftString, 20}, {"CODIGO", eftInteger, 0, efsAutoInc}};
  layout.Primary = {"", {2}, true};
  return layout;
}

TTableLayout PreguntasLayout() {
  TTableLayout layout;
  layout.Fields = {{"TEMA", eftString, 40},
                   {"NIVEL", eftString, 20},
                   {"PREGUNTA", eftString, 60},
                   {"CODNIVEL", eftInteger},
                   {"CODIGO", eftInteger, 0, efsAutoInc},
                   {"CODTEMA", eftInteger},
                   {"FECHA", eftDate},
                   {"CLAVE", eftLargeInt}};
  layout.Primary = {"", {5}, true};
  // The numbers follow the order of Fields above: {6, 4} is CODTEMA, then CODNIVEL. Moving or
  // inserting a field means renumbering these indexes.
  layout.Secondary = {{"Orden_Tema", {6}},
                      {"Orden_Tema_Nivel", {1, 2}, false, true},
                      {"Por_Tema_Nivel", {6, 4}},
                      {"Por_Clave", {8}},
                      {"Por_Pregunta", {3}}};
  return layout;
}

const std::vector<std::string>& SampleTopics() {
  static const std::vector<std::string> topics = {"Español", "Matemáticas", "Ciencias Naturales"};
  return topics;
}

const std::vector<std::string>& SampleLevels() {
  static const std::vector<std::string> levels = {"Básico", "Medio", "Avanzado"};
  return levels;
}

const std::vector<TQuestion>& SampleQuestions() {
  static const std::vector<TQuestion> questions = [] {
    const struct {
      int32_t tema, nivel;
      const char* text;
    } rows[] = {{1, 1, "¿Qué es un sustantivo?"},
                {1, 2, "Conjuga el verbo caminar"},
                {1, 2, "¿Dónde va la tilde en árbol?"},
                {2, 1, "Suma dos más dos"},
                {2, 3, "Deriva x al cuadrado"},
                {3, 1, "¿Qué es la fotosíntesis?"},
                {3, 2, "Partes de la célula"},
                {1, 3, "Análisis sintáctico"},
                {2, 2, "Ecuación de segundo grado"},
                {3, 3, "Ácidos y bases"},
                {1, 1, "árbol genealógico"},
                {2, 1, "ÁRBOL de factores"}};
    std::vector<TQuestion> list;
    // Mirrors the number the auto-increment field will give, so inserting a row in the middle
    // shifts the codes after it. Row 1 gets Fecha 738003 and Clave 5000000007, which needs more
    // than 32 bits; row 10 gets Clave 0, meaning none.
    int32_t codigo = 0;
    for (const auto& row : rows) {
      ++codigo;
      list.push_back({codigo, row.tema, row.nivel, row.text, 738000 + 3 * codigo,
                      codigo == 10 ? 0 : int64_t{5'000'000'000} + 7 * codigo});
    }
    return list;
  }();
  return questions;
}

std::vector<int32_t> Codes(tk::TDataSet& table) {
  std::vector<int32_t> codes;
  for (table.First(); !table.Eof(); table.Next())
    codes.push_back(table.FieldByName("CODIGO")->AsInteger());
  return codes;
}

// Walks from the first row and leaves the first match current. With no match the dataset is
// already at its end when the exception is thrown.
void GoToCode(tk::TDataSet& table, int32_t code) {
  for (table.First(); !table.Eof(); table.Next())
    if (table.FieldByName("CODIGO")->AsInteger() == code) return;
  throw std::runtime_error("no row with CODIGO " + std::to_string(code));
}

void CreateQuestionBank(TOrdoDatabase& database) {
  CreateTableIn(database, "Temas", TemasLayout());
  CreateTableIn(database, "Niveles", NivelesLayout());
  CreateTableIn(database, "Preguntas", PreguntasLayout());
  // Owns the tables that fill creates, which is why fill closes them but does not delete them.
  tk::TComponent owner(nullptr);
  const auto fill = [&](const std::string& name, auto&& rows) {
    auto* table = new TOrdoTable(&owner);
    table->SetDatabaseName(database.GetDatabaseName());
    table->SetTableName(name);
    table->SetExclusive(true);
    table->Open();
    rows(*table);
    table->Close();
  };
  fill("Temas", [](TOrdoTable& t) {
    // Only TEMA is supplied; CODIGO comes from the auto-increment, so the topic at position 0 gets
    // code 1.
    for (const std::string& topic : SampleTopics()) t.AppendRecord({topic});
  });
  fill("Niveles", [](TOrdoTable& t) {
    for (const std::string& level : SampleLevels()) t.AppendRecord({level});
  });
  fill("Preguntas", [](TOrdoTable& t) {
    for (const TQuestion& q : SampleQuestions()) {
      t.Append();
      // Codes start at 1 and the lists at 0: CodTema 1 picks "Español". The text and the code are
      // stored side by side and must name the same topic.
      t.FieldByName("TEMA")->SetAsString(SampleTopics()[static_cast<size_t>(q.CodTema - 1)]);
      t.FieldByName("NIVEL")->SetAsString(SampleLevels()[static_cast<size_t>(q.CodNivel - 1)]);
      t.FieldByName("PREGUNTA")->SetAsString(q.Pregunta);
      t.FieldByName("CODNIVEL")->SetAsInteger(q.CodNivel);
      t.FieldByName("CODTEMA")->SetAsInteger(q.CodTema);
      // Turns the engine's day number into the toolkit's date: 738003 for question 1 becomes
      // 44409.
      t.FieldByName("FECHA")->SetValue(tk::Variant::DateTime(q.Fecha - 693594.0));
      // Leaving the field unassigned is what makes it null; writing the 0 would store a real
      // value.
      if (q.Clave != 0) t.FieldByName("CLAVE")->SetValue(tk::Variant(q.Clave));
      t.Post();
    }
  });
}

// Members are destroyed in reverse order of declaration, so owner_ and its tables go before
// database_, and the folder in components_ goes last.
TQuestionBankFixture::TQuestionBankFixture()
    : database_(std::make_unique<TOrdoDatabase>(nullptr)),
      owner_(std::make_unique<tk::TComponent>(nullptr)) {
  database_->SetDatabaseName("Vudidor");
  database_->SetDirectory(components_.FolderPath());
  database_->SetKeepConnection(false);
  CreateQuestionBank(*database_);
  database_->Close();
}

void TSpyTable::DestroyLookupCursor() {
  ++LookupDrops;
  TOrdoTable::DestroyLookupCursor();
}

TDataCursor* TSpyTable::GetLookupCursor(std::string_view keyFields, bool caseInsensitive) {
  // A clone is made only after the cached one was dropped in the call.
  if (RefuseLookupCursors) {
    // A refused request still counts, and the last cursor is cleared so that a test does not see
    // an older one.
    ++LookupRequests;
    LastLookupCursor = nullptr;
    return nullptr;
  }
  // Comparing the count before and after the base call tells a new clone from a reused cursor: 3
  // before and 4 after adds one to LookupCursorsMade, 3 and 3 adds none.
  const int32_t drops = LookupDrops;
  TDataCursor* cursor = TOrdoTable::GetLookupCursor(keyFields, caseInsensitive);
  if (cursor != nullptr && LookupDrops != drops) ++LookupCursorsMade;
  ++LookupRequests;
  LastLookupCursor = cursor;
  return cursor;
}

tk::TRecordBuffer TSpyTable::AllocRecordBuffer() {
  // Thrown before the base class is called, so no buffer has been allocated that would need
  // freeing.
  if (FailBufferAllocation) throw std::bad_alloc();
  return TOrdoTable::AllocRecordBuffer();
}

}  // namespace ordo::test
