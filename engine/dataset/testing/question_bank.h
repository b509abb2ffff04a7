#pragma once
// A small question bank for the table component's tests: Temas (topics),
// Niveles (levels) and Preguntas (questions) in the program's shape, with
// Spanish texts, created and filled in an open database's directory and
// closed again.
//
// Preguntas: 1 TEMA string 40, 2 NIVEL string 20, 3 PREGUNTA string 60,
// 4 CODNIVEL integer, 5 CODIGO auto-increment (primary index), 6 CODTEMA
// integer, 7 FECHA date, 8 CLAVE 64-bit integer; indexes "Orden_Tema"
// (CODTEMA), "Orden_Tema_Nivel" (TEMA;NIVEL, case-insensitive),
// "Por_Tema_Nivel" (CODTEMA;CODNIVEL), "Por_Clave" (CLAVE) and
// "Por_Pregunta" (PREGUNTA, case-sensitive). NIVEL, FECHA and CODNIVEL
// alone have no index. Question 10 has no CLAVE (Clave 0 below).
// Temas: 1 TEMA string 40, 2 CODIGO auto-increment (primary); "Por_Tema"
// (TEMA, case-insensitive). Niveles: 1 NIVEL string 20, 2 CODIGO
// auto-increment (primary).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/cursor/testing/table_layout.h"
#include "engine/dataset/ordo_database.h"
#include "engine/dataset/ordo_table.h"
#include "engine/dataset/testing/components_fixture.h"

namespace ordo::test {

struct TQuestion {
  int32_t Codigo = 0;  // the record id the table gives (1-based, in order)
  int32_t CodTema = 0;
  int32_t CodNivel = 0;
  std::string Pregunta;
  int32_t Fecha = 0;  // engine day number (1 January 0001 = 1)
  int64_t Clave = 0;  // 0: none (null)
};

TTableLayout TemasLayout();
TTableLayout NivelesLayout();
TTableLayout PreguntasLayout();

// The topics and levels, by code - 1.
const std::vector<std::string>& SampleTopics();
const std::vector<std::string>& SampleLevels();
// The questions as the table holds them (CODIGO 1..n).
const std::vector<TQuestion>& SampleQuestions();

// The CODIGO values of a dataset's rows in its order (from its first row
// on; it ends after the last), and a move to the row of a CODIGO.
std::vector<int32_t> Codes(tk::TDataSet& table);
void GoToCode(tk::TDataSet& table, int32_t code);

// Creates and fills the three tables in the database (opened for it and
// closed again when it does not keep its connection).
void CreateQuestionBank(TOrdoDatabase& database);

// The components started over a fresh folder, the database "Vudidor" on it
// (not keeping its connection) and the question bank in it. Tables made by
// NewTable belong to Owner and close before the database goes.
class TQuestionBankFixture {
 public:
  TQuestionBankFixture();
  TOrdoDatabase& Database() { return *database_; }
  const std::string& FolderPath() const { return components_.FolderPath(); }
  tk::TComponent& Owner() { return *owner_; }
  template <class Table = TOrdoTable>
  Table* NewTable(const std::string& tableName, const std::string& indexName = {}) {
    auto* table = new Table(owner_.get());
    table->SetDatabaseName("Vudidor");
    table->SetTableName(tableName);
    table->SetIndexName(indexName);
    return table;
  }

 private:
  TComponentsFixture components_;
  std::unique_ptr<TOrdoDatabase> database_;
  std::unique_ptr<tk::TComponent> owner_;
};

// A table that shows its key buffers and ranges to the tests, counts the
// drops of its lookup cursor (each change of the cursor's range drops it)
// and the clones it makes, and can be made to fail allocating record
// buffers.
class TSpyTable : public TOrdoTable {
 public:
  using TOrdoDataSet::BuildLocateTree;
  using TOrdoDataSet::EditKeyBuffer;
  using TOrdoDataSet::GetIndexField;
  using TOrdoDataSet::kbCurRangeEnd;
  using TOrdoDataSet::kbCurRangeStart;
  using TOrdoDataSet::kbLookup;
  using TOrdoDataSet::kbRangeEnd;
  using TOrdoDataSet::kbRangeStart;
  using TOrdoDataSet::kbSave;
  using TOrdoDataSet::KeyBuffer;
  using TOrdoDataSet::kKeyHeaderSize;
  using TOrdoDataSet::MapsToIndex;
  using TOrdoDataSet::ResetCursorRange;
  using TOrdoDataSet::SetCursorRange;
  using TOrdoDataSet::SetLinkRanges;
  using TOrdoDataSet::TKeyBufferKind;
  using TOrdoTable::TOrdoTable;

  int32_t LookupDrops = 0;
  int32_t LookupCursorsMade = 0;
  // Searches get no clone: they use the current index or a filter.
  bool RefuseLookupCursors = false;
  int32_t LookupRequests = 0;
  TDataCursor* LastLookupCursor = nullptr;
  bool FailBufferAllocation = false;

 protected:
  void DestroyLookupCursor() override;
  TDataCursor* GetLookupCursor(std::string_view keyFields, bool caseInsensitive) override;
  tk::TRecordBuffer AllocRecordBuffer() override;
};

}  // namespace ordo::test
