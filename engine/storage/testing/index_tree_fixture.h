#pragma once
// An index file with one index in a fresh folder, for tests of the index
// pages as a tree: the descriptor options are chosen per test, keys go in
// and out through TTreeTestCursor, and Reload writes every dirty page and
// the header and drops the cache so that the next step reads the tree back
// from disk.

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "engine/files/field_types.h"
#include "engine/storage/index_file.h"
#include "engine/storage/testing/index_fakes.h"
#include "engine/storage/testing/index_tree_check.h"
#include "engine/storage/testing/index_tree_cursor.h"
#include "platform/testing/temp_folder.h"

namespace ordo::test {

struct TTreeOptions {
  uint16_t KeySize = 10;
  uint8_t Mode = kcNone;
  bool Unique = true;
  bool NoKeyCounts = false;
  uint8_t Slot = 1;
  // Bytes of index pages cached per index (div 8192 pages).
  uint32_t IndexBufferSize = 16384;
};

class TTreeFixture {
 public:
  explicit TTreeFixture(const TTreeOptions& options) : Options(options) {
    Table.PrivateDir = Folder.Path();
    Table.Settings.IndexBufferSize = options.IndexBufferSize;
    File = std::make_unique<TIndexFile>(&Table);
    File->FileName = Folder.File("ARBOL.IDX");
    File->Exclusive = true;
    File->CreateFile();
    TIndexDescriptor d;
    std::memset(&d, 0, sizeof d);
    d.Name.Assign(options.Slot == 0 ? "" : "Indice");
    d.KeySize = options.KeySize;
    d.Unique = options.Unique ? 1 : 0;
    d.KeyCompression = options.Mode;
    d.NoKeyCounts = options.NoKeyCounts ? 1 : 0;
    if (options.Slot >= 1 && options.Slot <= kMaxSecondaryIndexes)
      File->SetIndexCount(options.Slot);
    File->SetIndexDescriptor(options.Slot, d);
    File->WriteHeader(false);
    Cursor = std::make_unique<TTreeTestCursor>(*File, options.Slot);
  }

  // Writes the dirty pages and the header, then drops every cached page.
  void Reload() {
    File->WriteDirtyPages(false);
    File->WriteHeader(false);
    File->DiscardPages(false);
  }

  std::string Check() {
    TTreeCheck check(*File, *Cursor, Options.Slot);
    std::string error = check.Run();
    Entries = std::move(check.Entries);
    Height = check.Height;
    FreePages = check.FreePages;
    return error;
  }

  TPage* Page(uint32_t number) {
    TPage* page = nullptr;
    if (!File->GetIndexPage(Cursor.get(), number, page, false)) return nullptr;
    return page;
  }
  uint32_t Root() const { return File->GetRootPageNumber(Options.Slot); }

  TTreeOptions Options;
  platform::test::TTempFolder Folder;
  TFakeIndexTable Table;
  std::unique_ptr<TIndexFile> File;
  std::unique_ptr<TTreeTestCursor> Cursor;
  // Filled by Check.
  std::vector<std::pair<TKeyBytes, uint32_t>> Entries;
  uint32_t Height = 0;
  uint32_t FreePages = 0;
};

}  // namespace ordo::test
