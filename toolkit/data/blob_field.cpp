/*
 * Moves BLOB content between a field and its dataset through short-lived streams, one opened for
 * each read or write. Content reads come together in Bytes and writes in SetBytes; the string and
 * variant accessors add code page conversion on top for the text kinds. The modified mark pairs a
 * flag with a record index, and the null test uses it to choose between the length of the stream
 * and the inherited answer.
 */
#include "toolkit/data/blob_field.h"

#include <algorithm>

#include "platform/ascii_case.h"
#include "platform/code_page.h"
#include "toolkit/data/data_set.h"
#include "toolkit/data/database_error.h"
#include "toolkit/data/messages.h"
#include "toolkit/data/stream.h"

namespace tk {

TBlobField::TBlobField(TComponent* owner, TFieldType type) : TField(owner, type) {
  // The modified flag of the record being edited (FreeBuffers).
  SetKeepsRecordState();
}

void TBlobField::SetBlobType(TFieldType type) {
  if (!IsBlobType(type)) DatabaseErrorFmt(kFieldTypeNotSupported, {FieldName()});
  SetDataType(type);
}

int64_t TBlobField::BlobSize() const {
  // A missing or closed dataset counts as size 0 here, whereas Bytes raises an error when there is
  // no dataset at all.
  if (DataSet() == nullptr || !DataSet()->Active()) return 0;
  std::unique_ptr<TStream> stream =
      DataSet()->CreateBlobStream(const_cast<TBlobField*>(this), bmRead);
  return stream->Size();
}

bool TBlobField::Modified() const noexcept {
  // A mark set on record 2 reads as false once the active record is 3, even before FreeBuffers
  // drops it.
  return modified_ && DataSet() != nullptr && modifiedRecord_ == DataSet()->ActiveRecord();
}

void TBlobField::SetModified(bool modified) {
  modified_ = modified;
  modifiedRecord_ = modified && DataSet() != nullptr ? DataSet()->ActiveRecord() : -1;
}

void TBlobField::FreeBuffers() {
  modified_ = false;
  modifiedRecord_ = -1;
}

std::string TBlobField::Bytes() const {
  if (DataSet() == nullptr) DatabaseErrorFmt(kFieldNoDataSet, {DisplayName()});
  if (!DataSet()->Active()) return {};
  std::unique_ptr<TStream> stream =
      DataSet()->CreateBlobStream(const_cast<TBlobField*>(this), bmRead);
  stream->SetPosition(0);
  return stream->ReadRest();
}

void TBlobField::SetBytes(std::string_view bytes) {
  if (DataSet() == nullptr) DatabaseErrorFmt(kFieldNoDataSet, {DisplayName()});
  std::unique_ptr<TStream> stream = DataSet()->CreateBlobStream(this, bmWrite);
  stream->WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

void TBlobField::LoadFromStream(TStream& stream) {
  SetBytes(stream.ReadRest());
}

void TBlobField::SaveToStream(TStream& stream) const {
  const std::string bytes = Bytes();
  stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

void TBlobField::LoadFromFile(const std::string& fileName) {
  TFileStream file(fileName, fmOpenRead, true);
  LoadFromStream(file);
}

void TBlobField::SaveToFile(const std::string& fileName) const {
  // The content is fetched before the file is created, so a failing read does not touch a file
  // that already exists.
  const std::string bytes = Bytes();
  TFileStream file(fileName, fmCreate);
  file.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

void TBlobField::Clear() {
  // Null is written as content of zero bytes through the same write stream as other values.
  SetBytes({});
}

bool TBlobField::IsValidChar(char32_t c) const {
  // Kinds that are not text take any character. Text takes tab and line breaks, refuses the other
  // control characters below 0x20, and leaves the rest to the dataset's code page.
  if (!IsText()) return true;
  if (c == '\r' || c == '\n' || c == '\t') return true;
  if (c < 0x20) return false;
  uint8_t byte = 0;
  return platform::TCodePage::Get(CodePage()).FromUnicode(c, byte);
}

bool TBlobField::GetIsNull() const {
  // While new content is pending, its length decides: zero bytes means null. Otherwise the
  // inherited test answers without opening a stream.
  if (Modified()) return BlobSize() == 0;
  return TField::GetIsNull();
}

std::string TBlobField::GetText(bool displayText) const {
  if (!displayText) return GetAsString();
  const std::string_view name = FieldTypeName(DataType());
  return "(" + (IsNull() ? std::string(name) : platform::AsciiUpperCase(name)) + ")";
}

Variant TBlobField::GetAsVariant() const {
  if (IsNull()) return Variant::Null();
  return Variant(GetAsString());
}

void TBlobField::SetVarValue(const Variant& value) {
  SetAsStringImpl(value.AsString());
}

std::string TBlobField::GetAsString() const {
  const std::string bytes = Bytes();
  return IsText() ? platform::CodePageToUtf8(CodePage(), bytes) : bytes;
}

void TBlobField::SetAsStringImpl(const std::string& value) {
  // Text is converted before the stream opens: a character the page lacks
  // leaves the value untouched.
  if (IsText())
    SetBytes(platform::Utf8ToCodePage(CodePage(), value));
  else
    SetBytes(value);
}

void TBlobField::CopyValueFrom(const TField& source) {
  if (const auto* blob = dynamic_cast<const TBlobField*>(&source)) {
    // Between two text fields the value travels as UTF-8, so each side applies its own code page.
    // If either side is not text, the bytes are copied unchanged.
    if (blob->IsText() && IsText())
      SetAsStringImpl(blob->GetAsString());
    else
      SetBytes(blob->Bytes());
    return;
  }
  TField::CopyValueFrom(source);
}

}  // namespace tk
