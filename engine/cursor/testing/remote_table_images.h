#pragma once
// The stored header images of a real local table, as a server sends them in
// the state block of an open reply: the data header and its field
// descriptors, the index file's header page, the BLOB header.

#include <string>
#include <vector>

#include "engine/cursor/testing/engine_fixture.h"
#include "engine/files/file_list.h"
#include "engine/storage/blob_file.h"
#include "engine/storage/data_file.h"
#include "platform/testing/temp_folder.h"

namespace ordo::test {

struct THeaderImages {
  std::string Data;
  std::vector<std::string> Fields;
  std::string Index;
  std::string Blob;
  // The items of a state block after its flag bytes.
  std::vector<std::string> Items() const {
    std::vector<std::string> items{Data};
    items.insert(items.end(), Fields.begin(), Fields.end());
    items.push_back(Index);
    items.push_back(Blob);
    return items;
  }
};

// The sample table with a memo field added, created as "Origen" in the
// engine's folder.
inline THeaderImages ImagesOfATable(TEngineFixture& engine) {
  TTableLayout layout = SampleTableLayout();
  layout.Fields.push_back({"NOTAS", eftBlob, 0, efsMemo});
  engine.CreateTable("Origen", layout);
  const std::string data = platform::test::ReadFileText(engine.Path("Origen.DAT"));
  THeaderImages images;
  images.Data = data.substr(0, kDataHeaderSize);
  for (size_t i = 0; i < layout.Fields.size(); ++i) {
    images.Fields.push_back(
        data.substr(kDataHeaderSize + i * kFieldDescriptorSize, kFieldDescriptorSize));
  }
  images.Index = platform::test::ReadFileText(engine.Path("Origen.IDX")).substr(0, kIndexPageSize);
  images.Blob = platform::test::ReadFileText(engine.Path("Origen.BLB")).substr(0, kBlobHeaderSize);
  return images;
}

}  // namespace ordo::test
