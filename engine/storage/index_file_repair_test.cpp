#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/files/engine_error.h"
#include "engine/storage/data_file_repair.h"
#include "engine/storage/index_file.h"
#include "engine/storage/testing/field_builder.h"
#include "engine/storage/testing/index_fakes.h"
#include "engine/storage/testing/repair_log.h"
#include "platform/testing/temp_folder.h"

namespace ordo {
namespace {

using platform::test::ReadFileText;
using platform::test::TTempFolder;
using platform::test::WriteFileText;
using test::ErrorCodeOf;
using test::Field;
using test::TFakeIndexTable;
using Lines = std::vector<std::string>;
using TLog = test::TRecordingRepairLog;
using Header = TIndexFileHeader;

// The sample table. Key parts (null byte + key form): NOMBRE 22, CODIGO 5,
// FECHA 5, LARGO 252; FOTO is a picture and NOTAS a memo.
std::vector<TFieldDescriptor> SampleFields() {
  return {Field(1, "NOMBRE", eftString, 0, 20),
          Field(2, "CODIGO", eftInteger),
          Field(3, "FOTO", eftBlob, efsGraphic),
          Field(4, "NOTAS", eftBlob, efsMemo),
          Field(5, "FECHA", eftDate),
          Field(6, "LARGO", eftString, 0, 250)};
}

TIndexDescriptor Def(const char* name, std::vector<uint16_t> fields, uint16_t keySize,
                     bool unique) {
  TIndexDescriptor d{};
  d.Name.Assign(name);
  d.KeySize = keySize;
  d.Unique = unique;
  d.KeyCompression = kcBoth;
  d.FieldCount = static_cast<uint8_t>(fields.size());
  for (size_t i = 0; i < fields.size(); ++i) d.FieldNumbers[i] = fields[i];
  return d;
}

void SetFields(TIndexDescriptor& d, std::vector<uint16_t> fields, uint8_t count) {
  std::memset(d.FieldNumbers, 0, sizeof d.FieldNumbers);
  for (size_t i = 0; i < fields.size(); ++i) d.FieldNumbers[i] = fields[i];
  d.FieldCount = count;
}

// The verify-only form of repair lines: the same lines without their endings.
Lines WithoutEndings(const Lines& lines) {
  Lines result;
  for (std::string line : lines) {
    for (const char* ending :
         {", error fixed and field removed from index", ", error fixed and index removed",
          ", error fixed and index emptied", ", error fixed"}) {
      const size_t n = std::strlen(ending);
      if (line.size() >= n && line.compare(line.size() - n, n, ending) == 0) {
        line.erase(line.size() - n);
        break;
      }
    }
    result.push_back(line);
  }
  return result;
}

// One kind of damage to a sound index file header: what verify raises (0:
// nothing), the lines a repair writes, the lines a verify-only run writes
// when they are not the repair lines without endings, and what the repaired
// header holds.
struct TDamage {
  const char* Name;
  std::function<void(Header&)> Apply;
  uint16_t VerifyCode;
  Lines Repair;
  std::optional<Lines> VerifyOnly = std::nullopt;
  std::function<void(const Header&)> Check = nullptr;
};

class IndexFileRepairTest : public ::testing::Test {
 protected:
  IndexFileRepairTest() {
    table_.PrivateDir = folder_.Path();
    for (const TFieldDescriptor& f : fields_)
      table_.Fields[f.FieldNumber] = {f.FieldType, f.Name.Str()};
  }

  std::unique_ptr<TIndexFile> Make() {
    auto file = std::make_unique<TIndexFile>(&table_);
    file->FileName = path_;
    file->Exclusive = true;
    return file;
  }

  // A sound file: primary on CODIGO, "PorNombre" on NOMBRE, "PorFecha" on
  // FECHA and CODIGO, unique "Zeta" on CODIGO, "Sys Text" on NOMBRE and NOTAS;
  // pages 1 .. 7 with a few roots, a free chain and the text parameters.
  void CreateSound() {
    auto file = Make();
    file->CreateFile();
    file->DefinePrimaryIndex(Def("", {2}, 5, true));
    file->AddIndexDescriptor(Def("PorNombre", {1}, 26, false));
    file->AddIndexDescriptor(Def("PorFecha", {5, 2}, 14, false));
    file->AddIndexDescriptor(Def("Zeta", {2}, 5, true));
    file->SetIndexDescriptor(kTextIndexSlot, Def(kTextIndexName, {1, 4}, kTextIndexKeySize, false));
    file->SetNextPageNumber(0, 8);
    file->SetRootPage(0, 3);
    file->SetRootPage(1, 4);
    file->SetFreePageHead(1, 5);
    file->SetDataRootPage(kTextIndexSlot, 6);
    file->WriteHeader(true);
    file->Close();
  }

  void Damage(const std::function<void(Header&)>& apply) {
    std::string bytes = ReadFileText(path_);
    ASSERT_EQ(bytes.size(), sizeof(Header));
    Header h;
    std::memcpy(&h, bytes.data(), sizeof h);
    apply(h);
    std::memcpy(bytes.data(), &h, sizeof h);
    WriteFileText(path_, bytes);
  }

  std::unique_ptr<TIndexFile> Opened() {
    auto file = Make();
    file->Open();
    return file;
  }

  std::vector<TFieldDescriptor> fields_ = SampleFields();
  TTempFolder folder_;
  TFakeIndexTable table_;
  std::string path_ = folder_.File("PREGUNTAS.IDX");
};

const std::vector<TDamage>& Damages() {
  static const std::vector<TDamage> damages = {
      {"sound", [](Header&) {}, 0, {}},
      {"old version", [](Header& h) { h.Version = 4; }, ORDO_OLDVERSION, {}},
      // A primary index with a name or not unique fails the open: reported
      // and mended.
      {"primary index with a name",
       [](Header& h) { h.Slots[0].Name.Assign("Prim"); },
       ORDO_HEADERCORRUPT,
       {"Invalid primary index definition in header, error fixed"},
       std::nullopt,
       [](const Header& h) { EXPECT_EQ(h.Slots[0].Name.Length, 0); }},
      {"primary index not unique",
       [](Header& h) { h.Slots[0].Unique = 0; },
       ORDO_HEADERCORRUPT,
       {"Invalid primary index definition in header, error fixed"},
       std::nullopt,
       [](const Header& h) { EXPECT_EQ(h.Slots[0].Unique, 1); }},
      {"name starting with a digit",
       [](Header& h) { h.Slots[1].Name.Assign("1Nombre"); },
       ORDO_HEADERCORRUPT,
       {"Invalid index name for index 1Nombre, error fixed"},
       std::nullopt,
       [](const Header& h) { EXPECT_EQ(h.Slots[1].Name.Str(), "_1Nombre"); }},
      {"blank name",
       [](Header& h) { h.Slots[3].Name.Assign("  "); },
       ORDO_HEADERCORRUPT,
       {"Invalid index name for index   , error fixed"},
       std::nullopt,
       [](const Header& h) { EXPECT_EQ(h.Slots[3].Name.Str(), "_  "); }},
      // Names equal but for case and blanks: the first one examined is renamed.
      {"names differing in case and blanks",
       [](Header& h) { h.Slots[2].Name.Assign(" porNOMBRE "); },
       ORDO_HEADERCORRUPT,
       {"Duplicate index name for index PorNombre, error fixed"},
       // Verifying renames nothing, so the second name meets the first too.
       Lines{"Duplicate index name for index PorNombre",
             "Duplicate index name for index  porNOMBRE "},
       [](const Header& h) {
         EXPECT_EQ(h.Slots[1].Name.Str(), "_PorNombre");
         EXPECT_EQ(h.Slots[2].Name.Str(), " porNOMBRE ");
       }},
      // One "_" per other slot of the same name.
      {"three equal names",
       [](Header& h) {
         for (int k = 1; k <= 3; ++k) h.Slots[k].Name.Assign("Igual");
       },
       ORDO_HEADERCORRUPT,
       {"Duplicate index name for index Igual, error fixed",
        "Duplicate index name for index Igual, error fixed",
        "Duplicate index name for index Igual, error fixed"},
       Lines(6, "Duplicate index name for index Igual"),
       [](const Header& h) {
         EXPECT_EQ(h.Slots[1].Name.Str(), "__Igual");
         EXPECT_EQ(h.Slots[2].Name.Str(), "_Igual");
         EXPECT_EQ(h.Slots[3].Name.Str(), "Igual");
       }},
      // "_" + "A" is taken by the first index: the rename takes a suffix.
      {"rename meeting another name",
       [](Header& h) {
         h.Slots[1].Name.Assign("_A");
         h.Slots[2].Name.Assign("A");
         h.Slots[3].Name.Assign("a");
       },
       ORDO_HEADERCORRUPT,
       {"Duplicate index name for index A, error fixed"},
       Lines{"Duplicate index name for index A", "Duplicate index name for index a"},
       [](const Header& h) {
         EXPECT_EQ(h.Slots[1].Name.Str(), "_A");
         EXPECT_EQ(h.Slots[2].Name.Str(), "_A_2");
         EXPECT_EQ(h.Slots[3].Name.Str(), "a");
       }},
      // 30 characters: "_" + name loses its last character and meets the
      // third name; the suffix replaces the end of the name.
      {"30-character rename meeting another name",
       [](Header& h) {
         h.Slots[1].Name.Assign("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123");
         h.Slots[2].Name.Assign("abcdefghijklmnopqrstuvwxyz0123");
         h.Slots[3].Name.Assign("_ABCDEFGHIJKLMNOPQRSTUVWXYZ012");
       },
       ORDO_HEADERCORRUPT,
       {"Duplicate index name for index ABCDEFGHIJKLMNOPQRSTUVWXYZ0123, error fixed"},
       Lines{"Duplicate index name for index ABCDEFGHIJKLMNOPQRSTUVWXYZ0123",
             "Duplicate index name for index abcdefghijklmnopqrstuvwxyz0123"},
       [](const Header& h) { EXPECT_EQ(h.Slots[1].Name.Str(), "_ABCDEFGHIJKLMNOPQRSTUVWXYZ0_2"); }},
      // The index loses its only field, then is removed; the later indexes
      // move down and the removed one is parked past the count with its
      // free chain.
      {"missing key field",
       [](Header& h) { SetFields(h.Slots[1], {9}, 1); },
       ORDO_HEADERCORRUPT,
       {"Invalid field number 9 in index PorNombre, error fixed and field removed from index",
        "Invalid key size of 0 for index PorNombre, error fixed and index removed",
        "Invalid key field count of 1 for index PorNombre, error fixed"},
       Lines{"Invalid field number 9 in index PorNombre",
             "Invalid key size of 0 for index PorNombre"},
       [](const Header& h) {
         EXPECT_EQ(h.IndexCount, 2);
         EXPECT_EQ(h.Slots[1].Name.Str(), "PorFecha");
         EXPECT_EQ(h.Slots[2].Name.Str(), "Zeta");
         EXPECT_EQ(h.Slots[3].Name.Str(), "PorNombre");
         EXPECT_EQ(h.Slots[3].FreePageHead.Get(), 5u);
         EXPECT_EQ(h.Slots[3].RemovalMark, 0);
       }},
      // A gap: repair closes it (each field keeps its descending flag);
      // verify-only goes on past it and so counts three positions.
      {"gap at position 2",
       [](Header& h) {
         SetFields(h.Slots[2], {5, 0, 2}, 2);
         h.Slots[2].FieldDescending[2] = 1;
       },
       ORDO_HEADERCORRUPT,
       {"Invalid field number 0 in index PorFecha, error fixed and field removed from index"},
       Lines{"Invalid field number 0 in index PorFecha",
             "Invalid key field count of 2 for index PorFecha"},
       [](const Header& h) {
         EXPECT_EQ(h.Slots[2].FieldNumbers[1].Get(), 2);
         EXPECT_EQ(h.Slots[2].FieldNumbers[2].Get(), 0);
         EXPECT_EQ(h.Slots[2].FieldDescending[1], 1);
         EXPECT_EQ(h.Slots[2].FieldDescending[2], 0);
       }},
      // A BLOB cannot be a key field: verify refuses it and repair removes it.
      {"BLOB key field",
       [](Header& h) {
         SetFields(h.Slots[2], {5, 3}, 2);
       },
       ORDO_HEADERCORRUPT,
       {"Invalid field number 3 in index PorFecha, error fixed and field removed from index",
        "Invalid key size of 14 for index PorFecha, error fixed",
        "Invalid key field count of 2 for index PorFecha, error fixed"},
       Lines{"Invalid field number 3 in index PorFecha",
             "Invalid key size of 14 for index PorFecha"},
       [](const Header& h) {
         EXPECT_EQ(h.Slots[2].KeySize.Get(), 9);
         EXPECT_EQ(h.Slots[2].FieldCount, 1);
       }},
      // Verify accepts a wrong stored key size that a page can work with.
      {"wrong but safe stored key size",
       [](Header& h) { h.Slots[1].KeySize = 30; },
       0,
       {"Invalid key size of 30 for index PorNombre, error fixed"},
       std::nullopt,
       [](const Header& h) { EXPECT_EQ(h.Slots[1].KeySize.Get(), 26); }},
      {"stored key size 0",
       [](Header& h) { h.Slots[1].KeySize = 0; },
       ORDO_HEADERCORRUPT,
       {"Invalid key size of 0 for index PorNombre, error fixed"}},
      {"stored key size above a page's room",
       [](Header& h) { h.Slots[3].KeySize = 527; },
       ORDO_HEADERCORRUPT,
       {"Invalid key size of 527 for index Zeta, error fixed"}},
      {"primary stored key size 0",
       [](Header& h) { h.Slots[0].KeySize = 0; },
       ORDO_HEADERCORRUPT,
       {"Invalid key size of 0 for index , error fixed"}},
      {"key parts above 522 bytes",
       [](Header& h) {
         SetFields(h.Slots[2], {6, 6, 6}, 3);
       },
       ORDO_HEADERCORRUPT,
       {"Invalid key size of 756 for index PorFecha, error fixed and index removed"},
       std::nullopt,
       [](const Header& h) {
         EXPECT_EQ(h.IndexCount, 2);
         EXPECT_EQ(h.Slots[2].Name.Str(), "Zeta");
       }},
      {"field count above 16",
       [](Header& h) { h.Slots[1].FieldCount = 17; },
       ORDO_HEADERCORRUPT,
       {"Invalid key field count of 17 for index PorNombre, error fixed"}},
      // The no-primary flag set while the primary index has key fields:
      // verify lets it pass; verify-only reports it once per key field.
      {"no-primary flag set with key fields",
       [](Header& h) {
         h.NoPrimaryIndex = 1;
         SetFields(h.Slots[0], {2, 5}, 2);
         h.Slots[0].KeySize = 10;
       },
       0,
       {"Invalid internal primary index flag in header, error fixed"},
       Lines{"Invalid internal primary index flag in header",
             "Invalid internal primary index flag in header"},
       [](const Header& h) { EXPECT_EQ(h.NoPrimaryIndex, 0); }},
      {"no-primary flag clear without key fields",
       [](Header& h) {
         SetFields(h.Slots[0], {}, 0);
         h.Slots[0].KeySize = 0;
       },
       ORDO_HEADERCORRUPT,
       {"Invalid internal primary index flag in header, error fixed"},
       std::nullopt,
       [](const Header& h) {
         EXPECT_EQ(h.NoPrimaryIndex, 1);
         EXPECT_EQ(h.Slots[0].RootPage.Get(), 0u);
       }},
      // The primary index's only key field is gone: the table is left
      // without a primary index.
      {"primary key field gone",
       [](Header& h) { SetFields(h.Slots[0], {9}, 1); },
       ORDO_HEADERCORRUPT,
       {"Invalid field number 9 in index , error fixed and field removed from index",
        "Invalid internal primary index flag in header, error fixed"},
       std::nullopt,
       [](const Header& h) {
         EXPECT_EQ(h.NoPrimaryIndex, 1);
         EXPECT_EQ(h.Slots[0].FieldCount, 0);
         EXPECT_EQ(h.Slots[0].KeySize.Get(), 0);
       }},
      // Without a primary index slot 0's walk ends at a field that is gone.
      {"no primary index, stale field in slot 0",
       [](Header& h) {
         h.NoPrimaryIndex = 1;
         std::memset(&h.Slots[0], 0, sizeof h.Slots[0]);
         h.Slots[0].Unique = 1;
         SetFields(h.Slots[0], {9}, 1);
       },
       0,
       {"Invalid key field count of 1 for index , error fixed"}},
      // Page pointers must name a page below the next page number.
      {"root pointer equal to the next page number",
       [](Header& h) { h.Slots[1].RootPage = 8; },
       ORDO_HEADERCORRUPT,
       {"Invalid root page pointer for index PorNombre, error fixed"},
       std::nullopt,
       [](const Header& h) { EXPECT_EQ(h.Slots[1].RootPage.Get(), 0u); }},
      {"free pointer beyond the file",
       [](Header& h) { h.Slots[2].FreePageHead = 100; },
       ORDO_HEADERCORRUPT,
       {"Invalid free page pointer for index PorFecha, error fixed"}},
      {"no pages but pointers",
       [](Header& h) { h.NextPage = 1; },
       ORDO_HEADERCORRUPT,
       {"Invalid root page pointer for index , error fixed",
        "Invalid root page pointer for index PorNombre, error fixed",
        "Invalid free page pointer for index PorNombre, error fixed",
        "Invalid data root page pointer for index Sys Text, error fixed"}},
      // "Sys Text" takes strings and memos only.
      {"text index on an integer",
       [](Header& h) {
         SetFields(h.Slots[32], {1, 2, 4}, 3);
       },
       ORDO_HEADERCORRUPT,
       {"Invalid field number 2 in index Sys Text, error fixed and field removed from index",
        "Invalid key field count of 3 for index Sys Text, error fixed"},
       Lines{"Invalid field number 2 in index Sys Text"},
       [](const Header& h) { EXPECT_EQ(h.Slots[32].FieldNumbers[1].Get(), 4); }},
      {"text index field gone",
       [](Header& h) {
         SetFields(h.Slots[32], {1, 9}, 2);
       },
       ORDO_HEADERCORRUPT,
       {"Invalid field number 9 in index Sys Text, error fixed and field removed from index",
        "Invalid key field count of 2 for index Sys Text, error fixed"},
       Lines{"Invalid field number 9 in index Sys Text"}},
      // The built-in slots are reset by every repair, without a line.
      {"built-in slots damaged",
       [](Header& h) {
         h.Slots[31].Name.Assign("Basura");
         h.Slots[31].KeySize = 0;
         h.Slots[32].Name.Assign("Otro");
         h.Slots[32].KeySize = 700;
         h.Slots[32].KeyCompression = 0;
       },
       ORDO_HEADERCORRUPT,
       {},
       std::nullopt,
       [](const Header& h) {
         EXPECT_EQ(h.Slots[31].Name.Str(), kDeletedIndexName);
         EXPECT_EQ(h.Slots[31].KeySize.Get(), kDeletedIndexKeySize);
         EXPECT_EQ(h.Slots[32].Name.Str(), kTextIndexName);
         EXPECT_EQ(h.Slots[32].KeySize.Get(), kTextIndexKeySize);
         EXPECT_EQ(h.Slots[32].KeyCompression, kcBoth);
         EXPECT_EQ(h.Slots[32].FieldCount, 2);
       }},
      // Temporary descriptors never reach the disk: a stored flag is damage.
      // Left alone, the flagged index would read its pages from the scratch
      // file and vanish from the next header written; the repair clears the
      // flag and the definition survives the write and the reopening.
      {"temporary flag on the primary index",
       [](Header& h) { h.Slots[0].Temporary = 1; },
       ORDO_HEADERCORRUPT,
       {"Invalid temporary index flag for index , error fixed"},
       std::nullopt,
       [](const Header& h) {
         EXPECT_EQ(h.Slots[0].Temporary, 0);
         EXPECT_EQ(h.Slots[0].KeySize.Get(), 5);
         EXPECT_EQ(h.Slots[0].FieldNumbers[0].Get(), 2);
         EXPECT_EQ(h.Slots[0].RootPage.Get(), 3u);
       }},
      {"temporary flag on a secondary index",
       [](Header& h) { h.Slots[2].Temporary = 0x80; },
       ORDO_HEADERCORRUPT,
       {"Invalid temporary index flag for index PorFecha, error fixed"},
       std::nullopt,
       [](const Header& h) {
         EXPECT_EQ(h.IndexCount, 3);
         EXPECT_EQ(h.Slots[2].Name.Str(), "PorFecha");
         EXPECT_EQ(h.Slots[2].Temporary, 0);
         EXPECT_EQ(h.Slots[3].Name.Str(), "Zeta");
       }},
      // No page can be read or written in a mode above 3: the index keeps its
      // definition, takes mode none and is emptied for the table repair to
      // rebuild (its free chain stays).
      {"key compression above 3",
       [](Header& h) { h.Slots[1].KeyCompression = 4; },
       ORDO_HEADERCORRUPT,
       {"Invalid key compression of 4 for index PorNombre, error fixed and index emptied"},
       std::nullopt,
       [](const Header& h) {
         EXPECT_EQ(h.Slots[1].KeyCompression, kcNone);
         EXPECT_EQ(h.Slots[1].RootPage.Get(), 0u);
         EXPECT_EQ(h.Slots[1].FreePageHead.Get(), 5u);
         EXPECT_EQ(h.Slots[1].KeySize.Get(), 26);
       }},
      {"key compression of the primary index above 3",
       [](Header& h) { h.Slots[0].KeyCompression = 0xFF; },
       ORDO_HEADERCORRUPT,
       {"Invalid key compression of 255 for index , error fixed and index emptied"},
       std::nullopt,
       [](const Header& h) {
         EXPECT_EQ(h.Slots[0].KeyCompression, kcNone);
         EXPECT_EQ(h.Slots[0].RootPage.Get(), 0u);
       }},
      // The built-in slots keep their pages and take their fixed modes back.
      {"key compression of the built-in slots above 3",
       [](Header& h) {
         h.Slots[31].KeyCompression = 200;
         h.Slots[32].KeyCompression = 60;
       },
       ORDO_HEADERCORRUPT,
       {"Invalid key compression of 200 for index Sys Deleted, error fixed",
        "Invalid key compression of 60 for index Sys Text, error fixed"},
       std::nullopt,
       [](const Header& h) {
         EXPECT_EQ(h.Slots[31].KeyCompression, kcNone);
         EXPECT_EQ(h.Slots[32].KeyCompression, kcBoth);
         EXPECT_EQ(h.Slots[32].DataRootPage.Get(), 6u);
       }},
      // Several faults in one header: every one is reported, in slot order.
      {"several faults",
       [](Header& h) {
         h.Version = 3;
         h.Slots[1].Name.Assign("9x");
         h.Slots[1].RootPage = 99;
         h.Slots[3].KeySize = 9;
       },
       ORDO_OLDVERSION,
       {"Invalid index name for index 9x, error fixed",
        "Invalid root page pointer for index 9x, error fixed",
        "Invalid key size of 9 for index Zeta, error fixed"}},
  };
  return damages;
}

TEST_F(IndexFileRepairTest, EachDamageIsFoundRepairedAndGone) {
  for (const TDamage& damage : Damages()) {
    SCOPED_TRACE(damage.Name);
    CreateSound();
    Damage(damage.Apply);
    const std::string damaged = ReadFileText(path_);

    auto file = Opened();
    EXPECT_EQ(ErrorCodeOf([&] { file->VerifyIndexFile(fields_); }), damage.VerifyCode);

    // Verify only: the lines without endings, and nothing changes.
    const Header before = file->GetHeader();
    TLog checkLog;
    const bool checked = file->RepairIndexFile(&checkLog, true, fields_);
    EXPECT_EQ(checkLog.Written, damage.VerifyOnly.value_or(WithoutEndings(damage.Repair)));
    EXPECT_EQ(checked, checkLog.Written.empty());
    EXPECT_EQ(std::memcmp(&before, &file->GetHeader(), sizeof before), 0);
    EXPECT_FALSE(file->IsHeaderChanged());

    TLog repairLog;
    const bool repaired = file->RepairIndexFile(&repairLog, false, fields_);
    EXPECT_EQ(repairLog.Written, damage.Repair);
    EXPECT_EQ(repaired, damage.Repair.empty());
    EXPECT_TRUE(file->IsHeaderChanged());
    EXPECT_EQ(ReadFileText(path_), damaged);  // only the image changed so far
    EXPECT_TRUE(file->WriteHeader(false));
    file->Close();

    // The repaired file passes verify, and a second repair finds nothing.
    auto again = Opened();
    EXPECT_EQ(again->GetHeader().Version, kIndexFileVersion);
    EXPECT_EQ(ErrorCodeOf([&] { again->VerifyIndexFile(fields_); }), 0);
    TLog secondLog;
    EXPECT_TRUE(again->RepairIndexFile(&secondLog, false, fields_));
    EXPECT_EQ(secondLog.Written, Lines{});
    if (damage.Check) damage.Check(again->GetHeader());
    again->Close();
  }
}

// Whether the page code stores a key of the slot's index in a leaf and reads
// it back: what an index needs of its descriptor to take keys at all.
bool StoresAKey(TIndexFile& file, uint8_t slot) {
  const TIndexDescriptor d = file.GetIndexDescriptor(slot);
  if (d.KeySize == 0) return false;
  auto fill = [&](TPage& page) {
    page.SetIndexFields({.IndexNumber = slot,
                         .KeySize = d.KeySize,
                         .Descending = d.Descending != 0,
                         .Unique = d.Unique != 0,
                         .NoKeyCounts = d.NoKeyCounts != 0,
                         .CompressionMode = d.KeyCompression});
  };
  TPage page(&file);
  fill(page);
  page.SetPageType(ptRootLeaf);
  page.SetKeyCount(1);
  const std::vector<uint8_t> key(d.KeySize, 0x41);
  page.SetEntryKey(1, key.data());
  page.SetEntryPointer(1, 1);
  std::vector<uint8_t> image(kIndexPageSize);
  TPage back(&file);
  fill(back);
  if (ErrorCodeOf([&] {
        page.WritePage(image.data());
        back.ReadPage(image.data(), false);
      }) != 0) {
    return false;
  }
  return back.KeyCount == 1 && std::memcmp(back.GetEntryKey(1), key.data(), key.size()) == 0;
}

// The stored bytes of the damaged headers that fuzzing once found passing
// open, verify and repair (a temporary flag, a key compression mode above
// 3), kept as they were found.
std::vector<std::string> FoundHeaders() {
  std::vector<std::string> found;
  for (const char* name : {"index_temporary_slot_byte.idx", "index_compression_above_3.idx"}) {
    found.push_back(ReadFileText(std::string(ORDO_STORAGE_FIXTURES) + "/" + name));
  }
  return found;
}

// Random damage to index file headers, most of it to the bytes of a
// descriptor and above all to its key compression mode and temporary flag:
// a header that verify accepts survives being written and read back, and a
// repair always leaves a file that opens, verifies, takes keys in every
// index and gives a second repair nothing to find.
TEST_F(IndexFileRepairTest, MutatedHeadersVerifyOrRepairToASoundFile) {
  CreateSound();
  std::vector<std::string> seeds = FoundHeaders();
  const size_t foundSeeds = seeds.size();
  seeds.push_back(ReadFileText(path_));
  std::mt19937 random(1717);
  int accepted = 0;
  int refused = 0;
  for (int round = 0; round < 500; ++round) {
    SCOPED_TRACE(round);
    std::string bytes = seeds[round % seeds.size()];
    // The found headers replay unchanged once.
    const bool replay = static_cast<size_t>(round) < foundSeeds;
    for (int edits = replay ? 0 : 1 + static_cast<int>(random() % 3); edits > 0; --edits) {
      static constexpr uint8_t kSlots[] = {0, 1, 2, 3, 4, kDeletedIndexSlot, kTextIndexSlot};
      const size_t slot = 14 + kSlots[random() % std::size(kSlots)] * sizeof(TIndexDescriptor);
      size_t at;
      switch (random() % 5) {
        case 0:
          at = slot + offsetof(TIndexDescriptor, KeyCompression);
          break;
        case 1:
          at = slot + offsetof(TIndexDescriptor, Temporary);
          break;
        case 2:
        case 3:
          at = slot + random() % sizeof(TIndexDescriptor);
          break;
        default:
          at = random() % sizeof(Header);
          break;
      }
      bytes[at] = static_cast<char>(random() % 3 == 0 ? random() : random() % 6);
    }
    WriteFileText(path_, bytes);
    auto file = Make();
    if (ErrorCodeOf([&] { file->OpenForRepair(); }) != 0) continue;  // a count above 32
    const uint16_t verified = ErrorCodeOf([&] { file->VerifyIndexFile(fields_); });
    ASSERT_TRUE(verified == 0 || verified == ORDO_HEADERCORRUPT || verified == ORDO_OLDVERSION)
        << verified;
    if (verified == 0) {
      ++accepted;
      EXPECT_TRUE(file->WriteHeader(true));
      file->Close();
      auto written = Make();
      ASSERT_EQ(ErrorCodeOf([&] { written->Open(); }), 0);
      EXPECT_EQ(ErrorCodeOf([&] { written->VerifyIndexFile(fields_); }), 0);
      written->Close();
      file = Make();
      file->OpenForRepair();
    } else {
      ++refused;
    }
    file->RepairIndexFile(nullptr, false, fields_);
    EXPECT_TRUE(file->WriteHeader(false));
    file->Close();

    auto again = Make();
    ASSERT_EQ(ErrorCodeOf([&] { again->Open(); }), 0);
    EXPECT_EQ(ErrorCodeOf([&] { again->VerifyIndexFile(fields_); }), 0);
    for (uint8_t k = again->GetNoPrimaryIndex() ? 1 : 0; k <= again->GetIndexCount(); ++k)
      EXPECT_TRUE(StoresAKey(*again, k)) << int(k);
    EXPECT_TRUE(StoresAKey(*again, kDeletedIndexSlot));
    EXPECT_TRUE(StoresAKey(*again, kTextIndexSlot));
    TLog log;
    EXPECT_TRUE(again->RepairIndexFile(&log, false, fields_));
    EXPECT_EQ(log.Written, Lines{});
    again->Close();
  }
  EXPECT_GT(accepted, 40);
  EXPECT_GT(refused, 200);
}

TEST_F(IndexFileRepairTest, PagePointersAreValidBelowTheNextPageNumber) {
  CreateSound();
  auto file = Opened();
  EXPECT_TRUE(file->IsValidPagePointer(0));
  EXPECT_TRUE(file->IsValidPagePointer(1));
  EXPECT_TRUE(file->IsValidPagePointer(7));
  EXPECT_FALSE(file->IsValidPagePointer(8));
  EXPECT_FALSE(file->IsValidPagePointer(0xFFFFFFFFu));
  file->SetNextPageNumber(0, 1);
  EXPECT_TRUE(file->IsValidPagePointer(0));
  EXPECT_FALSE(file->IsValidPagePointer(1));
}

TEST_F(IndexFileRepairTest, RepairWithoutLogStillMendsAndAnswers) {
  CreateSound();
  Damage([](Header& h) { SetFields(h.Slots[1], {9}, 1); });
  auto file = Opened();
  EXPECT_FALSE(file->RepairIndexFile(nullptr, false, fields_));
  EXPECT_EQ(file->GetIndexCount(), 2);
  EXPECT_EQ(ErrorCodeOf([&] { file->VerifyIndexFile(fields_); }), 0);
}

// A count byte of 31 or 32 makes a plain open fail; the repair opens it,
// brings the count back to the named slots and leaves a file that opens.
TEST_F(IndexFileRepairTest, SecondaryCountAboveThirtyIsBroughtBack) {
  for (uint8_t stored : {31, 32}) {
    SCOPED_TRACE(int(stored));
    CreateSound();
    Damage([&](Header& h) { h.IndexCount = stored; });
    EXPECT_EQ(ErrorCodeOf([&] { Opened(); }), ORDO_HEADERCORRUPT);

    auto file = Make();
    file->OpenForRepair();
    EXPECT_EQ(ErrorCodeOf([&] { file->VerifyIndexFile(fields_); }), ORDO_HEADERCORRUPT);
    const std::string line = "Invalid index count of " + std::to_string(stored) + " in header";
    TLog checkLog;
    EXPECT_FALSE(file->RepairIndexFile(&checkLog, true, fields_));
    EXPECT_EQ(checkLog.Written, Lines{line});
    EXPECT_EQ(file->GetIndexCount(), stored);
    TLog repairLog;
    EXPECT_FALSE(file->RepairIndexFile(&repairLog, false, fields_));
    EXPECT_EQ(repairLog.Written, Lines{line + ", error fixed"});
    EXPECT_EQ(file->GetIndexCount(), 3);
    EXPECT_TRUE(file->WriteHeader(false));
    file->Close();

    auto again = Opened();
    EXPECT_EQ(again->GetIndexCount(), 3);
    EXPECT_EQ(again->GetHeader().Slots[3].Name.Str(), "Zeta");
    EXPECT_EQ(again->GetHeader().Slots[kTextIndexSlot].Name.Str(), kTextIndexName);
    EXPECT_EQ(ErrorCodeOf([&] { again->VerifyIndexFile(fields_); }), 0);
  }
  // Above 32 nothing is kept, as on a plain open.
  CreateSound();
  Damage([](Header& h) { h.IndexCount = 33; });
  auto file = Make();
  EXPECT_EQ(ErrorCodeOf([&] { file->OpenForRepair(); }), ORDO_HEADERCORRUPT);
  EXPECT_FALSE(file->IsOpen);
}

}  // namespace
}  // namespace ordo
