#pragma once
// TStrings and TStringList: lists of UTF-8 strings with an optional object
// per string.
//
// TStrings is the abstract list that controls and components expose (a
// memo's lines, a query's SQL text): the storage is the descendant's, the
// conveniences (Add, IndexOf, Text, Assign, the update bracket) are here.
// BeginUpdate/EndUpdate nest; the outermost pair calls SetUpdateState(true)
// and SetUpdateState(false), which TStringList turns into its OnChanging and
// OnChange events, so a bracket of many changes fires OnChange once at its
// end (also when nothing changed). Outside a bracket every change fires
// OnChanging before and OnChange after it.
//
// Text joins the strings with CR LF after each; SetText splits at CR LF, LF
// or a lone CR. Indexes outside the list raise EListError.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "toolkit/data/component.h"

namespace tk {

class TStream;

class TStrings : public TObject {
 public:
  virtual int32_t Count() const = 0;
  virtual std::string Get(int32_t index) const = 0;
  virtual void Put(int32_t index, const std::string& text);
  virtual TObject* GetObject(int32_t index) const;
  virtual void PutObject(int32_t index, TObject* object);
  virtual void Insert(int32_t index, const std::string& text) = 0;
  virtual void Delete(int32_t index) = 0;
  virtual void Clear() = 0;

  std::string Strings(int32_t index) const { return Get(index); }
  virtual int32_t Add(const std::string& text);
  int32_t AddObject(const std::string& text, TObject* object);
  void InsertObject(int32_t index, const std::string& text, TObject* object);
  void AddStrings(const TStrings& strings);
  // Replaces the content by the source's strings and objects (one bracket).
  virtual void Assign(const TStrings& source);
  // First index of the text (ASCII case ignored), -1 when absent.
  virtual int32_t IndexOf(std::string_view text) const;
  int32_t IndexOfObject(const TObject* object) const;
  void Move(int32_t from, int32_t to);
  bool Equals(const TStrings& other) const;

  std::string Text() const;
  virtual void SetText(std::string_view text);

  void LoadFromStream(TStream& stream);
  void SaveToStream(TStream& stream) const;
  void LoadFromFile(const std::string& fileName);
  void SaveToFile(const std::string& fileName) const;

  void BeginUpdate();
  void EndUpdate();
  int32_t UpdateCount() const noexcept { return updateCount_; }

 protected:
  virtual void SetUpdateState(bool updating);
  void CheckIndex(int32_t index, int32_t count) const;

 private:
  int32_t updateCount_ = 0;
};

enum TDuplicates : uint8_t { dupIgnore, dupAccept, dupError };

class TStringList : public TStrings {
 public:
  TStringList() = default;

  int32_t Count() const override { return static_cast<int32_t>(items_.size()); }
  std::string Get(int32_t index) const override;
  void Put(int32_t index, const std::string& text) override;
  TObject* GetObject(int32_t index) const override;
  void PutObject(int32_t index, TObject* object) override;
  void Insert(int32_t index, const std::string& text) override;
  void Delete(int32_t index) override;
  void Clear() override;
  int32_t Add(const std::string& text) override;
  int32_t IndexOf(std::string_view text) const override;

  // In a sorted list, the index of the text or of where it would go; true
  // when found.
  bool Find(std::string_view text, int32_t& index) const;
  void Sort();

  bool Sorted() const noexcept { return sorted_; }
  void SetSorted(bool sorted);
  TDuplicates Duplicates() const noexcept { return duplicates_; }
  void SetDuplicates(TDuplicates duplicates) noexcept { duplicates_ = duplicates; }
  bool CaseSensitive() const noexcept { return caseSensitive_; }
  void SetCaseSensitive(bool caseSensitive);

  TNotifyEvent OnChange;
  TNotifyEvent OnChanging;

 protected:
  void SetUpdateState(bool updating) override;
  virtual void Changed();
  virtual void Changing();
  int32_t CompareStrings(std::string_view a, std::string_view b) const;

 private:
  void InsertItem(int32_t index, const std::string& text, TObject* object);

  std::vector<std::pair<std::string, TObject*>> items_;
  bool sorted_ = false;
  bool caseSensitive_ = false;
  TDuplicates duplicates_ = dupIgnore;
};

}  // namespace tk
