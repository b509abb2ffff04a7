/*
 * Keeps the parameters of an SQL text, from finding their references to writing their values in
 * native form. ParseSQL scans the text and may append one untyped input parameter per reference;
 * callers then set values by position or name, and GetDataSize and GetData turn each value into
 * bytes for a caller's buffer. A parameter's data type steers that last step, so the setters
 * settle the type before they store the value. The list owns its parameters and hands out plain
 * pointers to them.
 */
#include "toolkit/data/params.h"

#include <algorithm>
#include <cstring>

#include "platform/bcd.h"
#include "platform/code_page.h"
#include "toolkit/data/database_error.h"
#include "toolkit/data/date_time.h"
#include "toolkit/data/field.h"
#include "toolkit/data/messages.h"
#include "toolkit/data/text_utils.h"

namespace tk {

namespace {

TFieldType TypeOfValue(const Variant& value) {
  switch (value.VarType()) {
    case varBoolean:
      return ftBoolean;
    case varSmallint:
      return ftSmallint;
    case varInteger:
      return ftInteger;
    case varInt64:
      return ftLargeint;
    case varDouble:
      return ftFloat;
    case varCurrency:
      return ftCurrency;
    case varDate:
      return ftDateTime;
    case varString:
      return ftString;
    // Null and other kinds leave the type open, so a later value can still decide it.
    default:
      return ftUnknown;
  }
}

// Accepts every byte from 0x80 up, which takes in multi-byte UTF-8 characters whole without
// decoding them. The unsigned cast is needed where char is signed, as such bytes would be
// negative.
bool IsNameChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' ||
         u >= 0x80;
}

template <typename T>
void StoreAt(void* buffer, T value) {
  // Copies bytes so that the buffer needs no particular alignment.
  std::memcpy(buffer, &value, sizeof(T));
}

}  // namespace

// ---- TParam -------------------------------------------------------------------

void TParam::SetValue(const Variant& value) {
  // Only the first typed value decides: after an integer, a text set here leaves the type at
  // ftInteger.
  if (dataType_ == ftUnknown) dataType_ = TypeOfValue(value);
  value_ = value.IsEmpty() ? Variant::Null() : value;
  bound_ = true;
}

void TParam::Clear() {
  // The data type and the bound flag survive, so the parameter can stay bound as a typed null.
  value_ = Variant::Null();
}

void TParam::SetAsString(const std::string& value) {
  dataType_ = ftString;
  SetValue(Variant(value));
}

void TParam::SetAsInteger(int32_t value) {
  dataType_ = ftInteger;
  SetValue(Variant(value));
}

void TParam::SetAsFloat(double value) {
  dataType_ = ftFloat;
  SetValue(Variant(value));
}

void TParam::SetAsCurrency(int64_t value) {
  dataType_ = ftCurrency;
  SetValue(Variant::Currency(value));
}

void TParam::SetAsBoolean(bool value) {
  dataType_ = ftBoolean;
  SetValue(Variant(value));
}

void TParam::SetAsDateTime(double value) {
  dataType_ = ftDateTime;
  SetValue(Variant::DateTime(value));
}

void TParam::SetAsDate(double value) {
  // Set before the value, or SetValue would infer ftDateTime from the date variant and GetData
  // would write a double instead of the day number.
  dataType_ = ftDate;
  SetValue(Variant::DateTime(value));
}

// The owner is not copied, so the parameter stays with its own list.
void TParam::Assign(const TParam& source) {
  if (&source == this) return;
  name_ = source.name_;
  dataType_ = source.dataType_;
  paramType_ = source.paramType_;
  value_ = source.value_;
  bound_ = source.bound_;
}

void TParam::AssignField(const TField* field) {
  if (field == nullptr) return;
  dataType_ = field->DataType();
  // Stored directly and not through SetValue, which would mark the parameter as bound.
  value_ = field->Value();
  if (value_.IsEmpty()) value_ = Variant::Null();
}

int32_t TParam::GetDataSize(uint16_t codePage) const {
  switch (dataType_) {
    case ftString:
    case ftFixedChar:
    case ftMemo:
    case ftFmtMemo:
      // Measured after conversion, because lengths differ: "ñ" is two bytes in UTF-8 but one in
      // code page 1252, giving 2 with the closing zero.
      return static_cast<int32_t>(platform::Utf8ToCodePage(codePage, AsString()).size()) + 1;
    case ftBlob:
    case ftGraphic:
    case ftTypedBinary:
    case ftBytes:
    case ftVarBytes:
      return static_cast<int32_t>(AsString().size());
    default:
      return NativeDataSize(dataType_, 0);
  }
}

// The buffer must hold GetDataSize bytes for the same code page. A null leaves it untouched, so
// callers have to test IsNull themselves. The widths written here must agree with those
// GetDataSize reports.
void TParam::GetData(void* buffer, uint16_t codePage) const {
  if (IsNull()) return;
  switch (dataType_) {
    case ftString:
    case ftFixedChar:
    case ftMemo:
    case ftFmtMemo: {
      const std::string bytes = platform::Utf8ToCodePage(codePage, AsString());
      std::memcpy(buffer, bytes.c_str(), bytes.size() + 1);
      break;
    }
    case ftBlob:
    case ftGraphic:
    case ftTypedBinary:
    case ftBytes:
    case ftVarBytes: {
      const std::string bytes = AsString();
      // Binary data gets no closing zero, in line with its size above.
      std::memcpy(buffer, bytes.data(), bytes.size());
      break;
    }
    case ftSmallint:
      StoreAt<int16_t>(buffer, static_cast<int16_t>(AsInteger()));
      break;
    case ftWord:
      StoreAt<uint16_t>(buffer, static_cast<uint16_t>(AsInteger()));
      break;
    case ftInteger:
    case ftAutoInc:
      StoreAt<int32_t>(buffer, AsInteger());
      break;
    case ftLargeint:
      StoreAt<int64_t>(buffer, value_.AsInt64());
      break;
    case ftFloat:
    case ftCurrency:
      StoreAt<double>(buffer, AsFloat());
      break;
    case ftBCD: {
      platform::TBCD bcd;
      platform::CurrencyToBCD(4, bcd, AsCurrency());
      std::memcpy(buffer, &bcd, sizeof(bcd));
      break;
    }
    case ftBoolean:
      StoreAt<uint16_t>(buffer, AsBoolean() ? 1 : 0);
      break;
    case ftDate:
      StoreAt<int32_t>(buffer, DateTimeToTimeStamp(AsDateTime()).Date);
      break;
    case ftTime:
      StoreAt<int32_t>(buffer, DateTimeToTimeStamp(AsDateTime()).Time);
      break;
    case ftDateTime:
      StoreAt<double>(buffer, TimeStampToMSecs(DateTimeToTimeStamp(AsDateTime())));
      break;
    default:
      break;
  }
}

// ---- TParams ------------------------------------------------------------------

TParam* TParams::Items(int32_t index) const {
  if (index < 0 || index >= Count()) ListIndexError(index);
  return items_[static_cast<size_t>(index)].get();
}

TParam* TParams::CreateParam(TFieldType dataType, const std::string& name, TParamType paramType) {
  // Each parameter is allocated on its own, so pointers handed out earlier stay valid when the
  // vector grows.
  items_.push_back(std::make_unique<TParam>(this, name, paramType));
  items_.back()->SetDataType(dataType);
  return items_.back().get();
}

// Matches by address, not by name, and destroys the parameter; a pointer that is not in the list
// changes nothing.
void TParams::RemoveParam(TParam* param) {
  items_.erase(std::remove_if(items_.begin(), items_.end(),
                              [param](const auto& p) { return p.get() == param; }),
               items_.end());
}

void TParams::Clear() {
  items_.clear();
}

// Returns the first match, so when a name occurs twice in an SQL text the second parameter is
// reached only through Items.
TParam* TParams::FindParam(std::string_view name) const noexcept {
  for (const auto& param : items_)
    if (SameText(param->Name(), name)) return param.get();
  return nullptr;
}

TParam* TParams::ParamByName(std::string_view name) const {
  TParam* param = FindParam(name);
  if (param == nullptr) DatabaseErrorFmt(kParameterNotFound, {name});
  return param;
}

void TParams::Assign(const TParams& source) {
  if (&source == this) return;
  // The copies are built aside and swapped in at the end, so an exception on the way leaves the
  // list as it was. Pointers to the old parameters end with this call.
  std::vector<std::unique_ptr<TParam>> copy;
  for (const auto& param : source.items_) {
    copy.push_back(std::make_unique<TParam>(this));
    copy.back()->Assign(*param);
  }
  items_.swap(copy);
}

void TParams::AssignValues(const TParams& source) {
  for (const auto& param : source.items_)
    if (TParam* mine = FindParam(param->Name())) {
      // Has to be a copy: Name returns a reference to the string that Assign overwrites. Restoring
      // it keeps this list's spelling when the names differ in case.
      const std::string name = mine->Name();
      mine->Assign(*param);
      mine->SetName(name);
    }
}

// Copies the text in one pass, so "A=:x AND B=::y" becomes "A=? AND B=:y" with the single name x.
// New parameters are appended; existing ones are not removed.
std::string TParams::ParseSQL(std::string_view sql, bool doCreate) {
  std::string out;
  out.reserve(sql.size());
  std::vector<std::string> names;
  size_t i = 0;
  while (i < sql.size()) {
    const char c = sql[i];
    if (c == '\'' || c == '"' || c == '[') {
      // A quoted text or name is copied whole ('' and "" stay inside).
      const char close = c == '[' ? ']' : c;
      size_t end = i + 1;
      for (;;) {
        if (end >= sql.size()) break;
        if (sql[end] == close) {
          // A doubled quote continues the quoted text, as in 'it''s'; brackets have no such rule
          // and end at the first "]".
          if (close != ']' && end + 1 < sql.size() && sql[end + 1] == close) {
            end += 2;
            continue;
          }
          break;
        }
        ++end;
      }
      // Steps past the closing mark, or stops at the end of the text when there is none.
      end = std::min(end + 1, sql.size());
      out.append(sql.substr(i, end - i));
      i = end;
      continue;
    }
    if (c != ':') {
      out += c;
      ++i;
      continue;
    }
    if (i + 1 < sql.size() && sql[i + 1] == ':') {
      out += ':';
      i += 2;
      continue;
    }
    if (i + 1 < sql.size() && sql[i + 1] == '"') {
      const size_t end = sql.find('"', i + 2);
      // Without a closing quote this falls through: the colon is copied as it is, and the quote
      // then starts a quoted text.
      if (end != std::string_view::npos) {
        names.emplace_back(sql.substr(i + 2, end - i - 2));
        out += '?';
        i = end + 1;
        continue;
      }
    }
    // A digit may come first, so :1 is a reference named 1.
    size_t end = i + 1;
    while (end < sql.size() && IsNameChar(sql[end])) ++end;
    if (end == i + 1) {
      out += ':';
      ++i;
      continue;
    }
    names.emplace_back(sql.substr(i + 1, end - i - 1));
    out += '?';
    i = end;
  }
  // The "?" marks are written either way. ftUnknown lets the first value set the type.
  if (doCreate)
    for (const std::string& name : names) CreateParam(ftUnknown, name, ptInput);
  return out;
}

}  // namespace tk
