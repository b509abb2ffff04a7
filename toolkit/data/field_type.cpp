/*
 * Answers questions about a field type from its enum value alone: its display name, its family,
 * whether it is supported, and how many bytes its native value takes. The functions share no state
 * and do not call one another, so a change to the type list has to be carried through each table
 * and switch by hand. Values not listed fall to a default answer instead of an error.
 */
#include "toolkit/data/field_type.h"

#include "platform/bcd.h"

namespace tk {

std::string_view FieldTypeName(TFieldType type) noexcept {
  // Indexed by the enum's numeric value, so the order must match TFieldType: ftFixedChar is 23 and
  // picks "FixedChar".
  static constexpr std::string_view kNames[] = {
      "Unknown",    "String",     "SmallInt", "Integer",     "Word",      "Boolean",
      "Float",      "Currency",   "BCD",      "Date",        "Time",      "DateTime",
      "Bytes",      "VarBytes",   "AutoInc",  "Blob",        "Memo",      "Graphic",
      "FmtMemo",    "ParadoxOle", "dBaseOle", "TypedBinary", "Cursor",    "FixedChar",
      "WideString", "Largeint",   "ADT",      "Array",       "Reference", "DataSet",
      "OraBlob",    "OraClob",    "Variant",  "Interface",   "IDispatch", "Guid"};
  const auto index = static_cast<size_t>(type);
  return index < std::size(kNames) ? kNames[index] : "Unknown";
}

bool IsBlobType(TFieldType type) noexcept {
  switch (type) {
    case ftBlob:
    case ftMemo:
    case ftGraphic:
    case ftFmtMemo:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftTypedBinary:
    case ftOraBlob:
    case ftOraClob:
      return true;
    default:
      return false;
  }
}

bool IsStringType(TFieldType type) noexcept {
  return type == ftString || type == ftFixedChar;
}

// Not a superset of IsBlobType: the two OLE types and the two Ora types are BLOBs there but are
// refused here.
bool IsSupportedFieldType(TFieldType type) noexcept {
  switch (type) {
    case ftString:
    case ftFixedChar:
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
    case ftLargeint:
    case ftFloat:
    case ftCurrency:
    case ftBCD:
    case ftBoolean:
    case ftDate:
    case ftTime:
    case ftDateTime:
    case ftBytes:
    case ftVarBytes:
    case ftBlob:
    case ftMemo:
    case ftFmtMemo:
    case ftGraphic:
    case ftTypedBinary:
      return true;
    default:
      return false;
  }
}

int32_t NativeDataSize(TFieldType type, int32_t size) noexcept {
  switch (type) {
    case ftString:
    case ftFixedChar:
      // One extra byte holds the terminating zero, so a Size of 10 needs 11 bytes.
      return size + 1;
    case ftSmallint:
    case ftWord:
    case ftBoolean:
      return 2;
    case ftInteger:
    case ftAutoInc:
    case ftDate:
    case ftTime:
      return 4;
    case ftLargeint:
    case ftFloat:
    case ftCurrency:
    case ftDateTime:
      return 8;
    case ftBCD:
      return static_cast<int32_t>(platform::kBCDSize);
    case ftBytes:
    case ftVarBytes:
      return size;
    default:
      // Zero covers both BLOB types and unsupported ones, so it cannot tell them apart.
      return 0;
  }
}

}  // namespace tk
