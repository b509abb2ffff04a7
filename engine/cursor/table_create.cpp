#include "engine/cursor/table_create.h"

#include <string>

#include "engine/cursor/data_directory.h"
#include "engine/cursor/data_table.h"
#include "engine/files/engine_error.h"
#include "engine/files/engine_utils.h"
#include "engine/files/file_list.h"
#include "engine/files/text_words.h"

namespace ordo {

void TTableCreate::Run() {
  if (c_.directory_.TableExists(c_.tableName_, c_.inMemory_)) {
    if (!overwrite_) c_.RaiseCursorError(ORDO_TABLEEXISTS);
    // The old table goes first, through the same refusals as a delete: a
    // table another cursor or process holds is never cut, and no file of
    // the old table (a BLOB file the new one does not have) stays behind.
    const int32_t result = c_.directory_.DeleteTable(c_.tableName_, c_.inMemory_);
    if (result < 0) c_.RaiseCursorError(static_cast<uint16_t>(-result));
  }

  // The files take the password trimmed, and none unless encrypted.
  TTableDefinition files = d_;
  files.Password = d_.Encrypted ? TrimBlanks(d_.Password) : std::string();

  // From here on no table of this name was there: whatever of its files a
  // failure leaves behind is this create's own and goes again.
  TDataTable* table = nullptr;
  int32_t result = 0;
  try {
    result = c_.directory_.CreateTable(c_.tableName_, files, c_.inMemory_, c_.temporary_, table);
  } catch (...) {
    Discard(nullptr);
    throw;
  }
  // A table of the name in use here: nothing was touched.
  if (result < 0) c_.RaiseCursorError(static_cast<uint16_t>(-result));
  try {
    c_.table_ = table;
    c_.open_ = true;
    c_.languageID_ = table->GetLanguageID();
    c_.sortID_ = table->GetSortID();
    GetLanguageCharMap(c_.languageID_, c_.sortID_, c_.charMap_);
    c_.fieldCount_ = table->GetFieldCount();
    c_.recordSize_ = table->GetRecordSize();
    c_.LoadFieldDescriptors();
    // The defaults, each replaced by what the caller gives.
    TLanguageStringList words(c_.languageID_, c_.sortID_, true);
    TCharSet spaces{};
    TCharSet includes{};
    GetDefaultTextIndexParams(words, spaces, includes);
    c_.SetTextIndexParams(d_.StopWords != nullptr ? d_.StopWords : &words,
                          d_.SpaceChars.Empty() ? spaces : d_.SpaceChars,
                          d_.IncludeChars.Empty() ? includes : d_.IncludeChars);
    // Closing writes the parameters and every header.
    c_.CloseCursor(true);
  } catch (...) {
    Discard(table);
    throw;
  }
}

void TTableCreate::Discard(TDataTable* table) noexcept {
  const auto quietly = [](auto&& step) {
    try {
      step();
    } catch (...) {
      // The create's own failure is the one that goes on.
    }
  };
  if (table != nullptr) {
    // Its buffers are dropped, not written (a temporary table's last close
    // discards them).
    table->SetTemporary(true);
    quietly([&] { c_.CloseCursor(true); });
    if (c_.directory_.FindTable(c_.tableName_, c_.inMemory_) == table) {
      quietly([&] {
        c_.directory_.CloseTable(table, {.DiscardTemporary = true,
                                         .SqlResult = c_.queryResult_,
                                         .PhysicalOrder = c_.physicalOrder_});
      });
    }
  }
  c_.open_ = false;
  c_.table_ = nullptr;
  // Every file of the name, also one the operating system made before the
  // failure (an empty data file whose first write failed).
  for (const char* extension : {".DAT", ".IDX", ".BLB"}) {
    const std::string file = c_.directory_.GetDirectoryPath() + c_.tableName_ + extension;
    quietly([&] {
      if (EngineFileExists(file, c_.inMemory_)) FileRegistry().DeleteFile(file, c_.inMemory_);
    });
  }
}

void TDataCursor::CreateTable(TTableDefinition& definition, bool noPrimaryIndex, bool overwrite) {
  CheckExclusive();
  CheckNotReadOnly();
  // An open cursor would lose the table it has open.
  CheckClosed();
  CheckTableDefinition(definition, 0, noPrimaryIndex, false);
  backend_->CreateTable(definition, noPrimaryIndex, overwrite);
}

}  // namespace ordo
