#pragma once
// The toolkit's field types and field kinds.
//
// TFieldType lists every type a field definition can name, in the toolkit's
// order (components map engine types onto it). Field classes exist for the
// types a table can hold: String, FixedChar, Smallint, Integer, Word,
// AutoInc, Largeint, Float, Currency, BCD, Boolean, Date, Time, DateTime,
// Bytes, VarBytes, Blob, Memo, FmtMemo, Graphic and TypedBinary; the others
// (ADT, Array, Reference, DataSet, ...) are refused.
//
// Native forms: what GetData and SetData exchange, the engine's record forms.
//   String, FixedChar  text in the dataset's code page, zero-terminated,
//                      Size + 1 bytes
//   Smallint int16     Integer, AutoInc int32     Word uint16
//   Largeint int64     Boolean uint16 0 or 1     Float, Currency double
//   BCD                the 34-byte record (platform/bcd.h), Size decimals
//   Date               int32 day number, 1 January 0001 = 1
//   Time               int32 milliseconds since midnight
//   DateTime           double milliseconds (a time stamp's TimeStampToMSecs)
//   Bytes, VarBytes    Size raw bytes (no length prefix)
//   BLOB types         no data: GetData answers only whether there is a
//                      value; the content goes through a blob stream

#include <cstdint>
#include <string_view>

namespace tk {

enum TFieldType : uint8_t {
  ftUnknown,
  ftString,
  ftSmallint,
  ftInteger,
  ftWord,
  ftBoolean,
  ftFloat,
  ftCurrency,
  ftBCD,
  ftDate,
  ftTime,
  ftDateTime,
  ftBytes,
  ftVarBytes,
  ftAutoInc,
  ftBlob,
  ftMemo,
  ftGraphic,
  ftFmtMemo,
  ftParadoxOle,
  ftDBaseOle,
  ftTypedBinary,
  ftCursor,
  ftFixedChar,
  ftWideString,
  ftLargeint,
  ftADT,
  ftArray,
  ftReference,
  ftDataSet,
  ftOraBlob,
  ftOraClob,
  ftVariant,
  ftInterface,
  ftIDispatch,
  ftGuid
};

enum TFieldKind : uint8_t { fkData, fkCalculated, fkLookup, fkInternalCalc };

// What a dataset's ViewFieldData found: the value's bytes in place, no
// value, or a field whose value only GetFieldData gives.
enum class TFieldView : uint8_t { Copy, Null, Value };

// The type's name as messages show it ("String", "Integer", ...).
std::string_view FieldTypeName(TFieldType type) noexcept;

// BLOB types: Blob, Memo, Graphic, FmtMemo, the two OLE types, TypedBinary
// and the two Ora types.
bool IsBlobType(TFieldType type) noexcept;
// String and FixedChar (the types whose Size counts characters).
bool IsStringType(TFieldType type) noexcept;
// Types a field class of this layer supports.
bool IsSupportedFieldType(TFieldType type) noexcept;

// Bytes of the native form of a value of the type with the given Size (0
// for BLOB and unsupported types).
int32_t NativeDataSize(TFieldType type, int32_t size) noexcept;

}  // namespace tk
