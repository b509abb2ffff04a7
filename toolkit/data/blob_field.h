#pragma once
// TBlobField and its text and picture kinds: BLOB columns whose content goes
// through a stream of the dataset (CreateBlobStream) rather than through the
// record buffer; GetData only tells whether the record has a value.
//
// The modified mark: a stream that wrote the value marks the field modified
// for the dataset's active record (the new content is then pending in the
// dataset until the record is posted or cancelled). The mark belongs to that
// record only and is dropped by post, cancel and scroll (FreeBuffers).
//
// TMemoField (ftMemo, also used for ftFmtMemo) holds text in the dataset's
// code page and converts it to and from UTF-8 in AsString; the other kinds
// (ftBlob, ftGraphic, ftTypedBinary) give their raw bytes. For display a
// BLOB shows its type in brackets, upper case when it has a value
// ("(MEMO)") and as named when empty ("(Memo)").

#include <string>

#include "toolkit/data/field.h"

namespace tk {

class TStream;

class TBlobField : public TField {
 public:
  explicit TBlobField(TComponent* owner) : TBlobField(owner, ftBlob) {}

  TFieldType BlobType() const noexcept { return DataType(); }
  // One of the BLOB types.
  void SetBlobType(TFieldType type);
  // Whether the content is text (Memo, FmtMemo).
  bool IsText() const noexcept { return DataType() == ftMemo || DataType() == ftFmtMemo; }

  int64_t BlobSize() const;
  bool Modified() const noexcept;
  void SetModified(bool modified);

  // The raw content, and its replacement (the dataset must be editing).
  std::string Bytes() const;
  void SetBytes(std::string_view bytes);
  void LoadFromStream(TStream& stream);
  void SaveToStream(TStream& stream) const;
  void LoadFromFile(const std::string& fileName);
  void SaveToFile(const std::string& fileName) const;

  void Clear() override;
  void FreeBuffers() override;
  bool IsValidChar(char32_t c) const override;

 protected:
  TBlobField(TComponent* owner, TFieldType type);
  bool GetIsNull() const override;
  std::string GetText(bool displayText) const override;
  Variant GetAsVariant() const override;
  void SetVarValue(const Variant& value) override;
  std::string GetAsString() const override;
  void SetAsStringImpl(const std::string& value) override;
  void CopyValueFrom(const TField& source) override;

 private:
  bool modified_ = false;
  int32_t modifiedRecord_ = -1;
};

class TMemoField : public TBlobField {
 public:
  explicit TMemoField(TComponent* owner) : TBlobField(owner, ftMemo) {}
};

class TGraphicField : public TBlobField {
 public:
  explicit TGraphicField(TComponent* owner) : TBlobField(owner, ftGraphic) {}
};

}  // namespace tk
