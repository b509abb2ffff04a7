#pragma once
// The editable description of a table's fields and indexes that
// TOrdoTable::AlterTable hands to the engine's restructure, and the
// encoding of field and index definitions into the engine's stored
// descriptors (also used by TOrdoTable::CreateTable).
//
// TRestructureFieldDefs holds one TRestructureFieldDef per field of the new
// table, in the new table's order, with everything the engine's field
// descriptor carries (validation texts and character case included);
// TRestructureIndexDefs one TRestructureIndexDef per index with its key
// compression. Update refills a list from its table (fields by field number,
// hidden fields left out; index key fields named by the field definition of
// that field number, so the field list comes first); every change clears
// Updated, and so does a property change of the table.
//
// Texts are UTF-8 here. A descriptor holds names of at most 30 and texts of
// at most 50 characters of the table's code page: Add refuses longer ones
// (and characters the code page lacks) in the list's code page (the table's
// language's when Update filled the list, else Windows-1252), and the
// table checks again in the code page of the language it writes with, so
// nothing is ever cut.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "toolkit/data/field_defs.h"
#include "toolkit/data/field_type.h"
#include "toolkit/data/index_defs.h"

namespace ordo {

class TOrdoTable;
class TRestructureFieldDefs;
class TRestructureIndexDefs;

inline constexpr std::string_view kIndexFieldWithoutDefinition =
    "Index '%s' uses field number %d, which has no field definition.";
inline constexpr std::string_view kFieldNameTooLong =
    "Field name '%s' is longer than %d characters.";
inline constexpr std::string_view kFieldTextTooLong =
    "%s of field '%s' is longer than %d characters.";
inline constexpr std::string_view kIndexNameTooLong =
    "Index name '%s' is longer than %d characters.";
inline constexpr std::string_view kTableDescriptionTooLong =
    "Table description is longer than %d characters.";

// Lengths a descriptor holds (characters of the table's code page).
inline constexpr size_t kMaxDescriptorName = 30;
inline constexpr size_t kMaxDescriptorText = 50;

// Raises "Invalid field size" unless the size suits the type: strings,
// bytes, variable bytes and fixed characters 1..250, BCD (decimals) at most
// 32, every other type 0.
void CheckFieldSize(tk::TFieldType dataType, int32_t size);

// Converts a name or text to the code page and refuses what a descriptor
// would cut (the message names the item); a character outside the code
// page raises platform::ECodePageError.
std::string EncodeFieldName(std::string_view name, uint16_t codePage);
std::string EncodeFieldText(std::string_view item, std::string_view fieldName,
                            std::string_view text, uint16_t codePage);
std::string EncodeIndexName(std::string_view name, uint16_t codePage);
std::string EncodeTableDescription(std::string_view description, uint16_t codePage);

// An index definition as a stored descriptor: 120 zero bytes, the name,
// descending (every key field too), case-insensitive and unique bytes, and
// up to 16 key fields, each the number fieldNumber gives for a name of the
// ";"-separated list; key compression none. ixPrimary is not written (the
// primary index is the one in slot 0).
TIndexDescriptor EncodeIndexDesc(std::string_view name, tk::TIndexOptions options,
                                 std::string_view fields, uint16_t codePage,
                                 const std::function<uint16_t(std::string_view)>& fieldNumber);

// One field of a restructure; created only by its list.
class TRestructureFieldDef {
 public:
  TRestructureFieldDef(const TRestructureFieldDef&) = delete;
  TRestructureFieldDef& operator=(const TRestructureFieldDef&) = delete;

  TRestructureFieldDefs* Owner() const noexcept { return owner_; }

  std::string Name;
  tk::TFieldType DataType = tk::ftUnknown;
  bool Required = false;
  // Declared size of strings and bytes, decimals of BCD, else 0.
  uint16_t Size = 0;
  // The engine field number the field is written with (an existing
  // field's keeps its data).
  int32_t FieldNo = 0;
  std::string DefaultValue;
  std::string MinimumValue;
  std::string MaximumValue;
  std::string Description;
  // 0 as entered, 1 lower case, 2 upper case.
  uint8_t CharCase = 0;

 private:
  friend class TRestructureFieldDefs;
  explicit TRestructureFieldDef(TRestructureFieldDefs* owner) : owner_(owner) {}
  TRestructureFieldDefs* owner_;
};

class TRestructureFieldDefs {
 public:
  explicit TRestructureFieldDefs(TOrdoTable* table) : table_(table) {}
  TRestructureFieldDefs(const TRestructureFieldDefs&) = delete;
  TRestructureFieldDefs& operator=(const TRestructureFieldDefs&) = delete;

  TOrdoTable* Table() const noexcept { return table_; }
  // Refuses an empty name ("Field name missing"), a name already listed,
  // ignoring case ("Duplicate field name '%s'"), a size the type does not
  // take ("Invalid field size") and what a descriptor would cut; the list
  // is then unchanged.
  TRestructureFieldDef* Add(const std::string& name, tk::TFieldType dataType, uint16_t size,
                            bool required, const std::string& defaultValue = {},
                            const std::string& minimumValue = {},
                            const std::string& maximumValue = {},
                            const std::string& description = {}, uint8_t charCase = 0,
                            int32_t fieldNo = 0);
  // Refills the list from the table unless it is current.
  void Update();
  void Clear();
  void Delete(int32_t index);
  int32_t GetCount() const noexcept { return static_cast<int32_t>(items_.size()); }
  // EListError outside the list.
  TRestructureFieldDef* Items(int32_t index) const;
  // Ignoring case; -1 when absent.
  int32_t IndexOf(std::string_view name) const noexcept;
  // Raises "Field '%s' not found".
  TRestructureFieldDef* Find(std::string_view name) const;
  // The definition written with that field number, or nullptr.
  TRestructureFieldDef* FindByNumber(int32_t fieldNo) const noexcept;

  bool Updated() const noexcept { return updated_; }
  void SetUpdated(bool updated) noexcept { updated_ = updated; }
  // The code page Add checks texts in (the table's when Update filled the
  // list, else Windows-1252).
  uint16_t CodePage() const noexcept { return codePage_; }
  void SetCodePage(uint16_t codePage) noexcept { codePage_ = codePage; }

 private:
  friend class TOrdoTable;
  // Appends without the checks (a definition read from the table).
  TRestructureFieldDef* Append();

  TOrdoTable* table_;
  std::vector<std::unique_ptr<TRestructureFieldDef>> items_;
  bool updated_ = false;
  uint16_t codePage_ = 1252;
};

// One index of a restructure; created only by its list.
class TRestructureIndexDef {
 public:
  TRestructureIndexDef(const TRestructureIndexDef&) = delete;
  TRestructureIndexDef& operator=(const TRestructureIndexDef&) = delete;

  TRestructureIndexDefs* Owner() const noexcept { return owner_; }

  std::string Name;
  // Field names separated by ";".
  std::string Fields;
  tk::TIndexOptions Options;
  // The engine's key compression: 0 none, 1 leading duplicates, 2 trailing
  // bytes, 3 both.
  uint8_t Compression = 0;

 private:
  friend class TRestructureIndexDefs;
  explicit TRestructureIndexDef(TRestructureIndexDefs* owner) : owner_(owner) {}
  TRestructureIndexDefs* owner_;
};

class TRestructureIndexDefs {
 public:
  explicit TRestructureIndexDefs(TOrdoTable* table) : table_(table) {}
  TRestructureIndexDefs(const TRestructureIndexDefs&) = delete;
  TRestructureIndexDefs& operator=(const TRestructureIndexDefs&) = delete;

  TOrdoTable* Table() const noexcept { return table_; }
  // Refuses a name already listed, ignoring case ("Duplicate index name
  // '%s'"), a compression above 3 and a name a descriptor would cut; an
  // empty name is taken (the primary index has none).
  TRestructureIndexDef* Add(const std::string& name, const std::string& fields,
                            tk::TIndexOptions options, uint8_t compression = 0);
  // Refills the list from the table unless it is current; the table's
  // RestructureFieldDefs must be filled first (a key field number without a
  // field definition raises kIndexFieldWithoutDefinition).
  void Update();
  void Clear();
  void Delete(int32_t index);
  int32_t Count() const noexcept { return static_cast<int32_t>(items_.size()); }
  TRestructureIndexDef* Items(int32_t index) const;
  int32_t IndexOf(std::string_view name) const noexcept;
  // Clears the list, then adds a copy of each definition of the source.
  void Assign(const TRestructureIndexDefs& source);

  bool Updated() const noexcept { return updated_; }
  void SetUpdated(bool updated) noexcept { updated_ = updated; }
  uint16_t CodePage() const noexcept { return codePage_; }
  void SetCodePage(uint16_t codePage) noexcept { codePage_ = codePage; }

 private:
  friend class TOrdoTable;

  TOrdoTable* table_;
  std::vector<std::unique_ptr<TRestructureIndexDef>> items_;
  bool updated_ = false;
  uint16_t codePage_ = 1252;
};

}  // namespace ordo
