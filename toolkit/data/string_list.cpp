/*
 * Implements lists of strings that carry an object pointer beside each text. TStrings builds its
 * operations on a few virtual ones, such as Get, Insert and Delete, and TStringList supplies these
 * over a vector of pairs, which it can keep sorted. Changes to a TStringList run between Changing
 * and Changed, and both stay silent while updateCount_ is above 0. A BeginUpdate and EndUpdate
 * pair thus turns a batch into one OnChanging and one OnChange. Each BeginUpdate needs its
 * EndUpdate, so the batch methods here also call it when an exception passes through.
 */
#include "toolkit/data/string_list.h"

#include <algorithm>

#include "toolkit/data/database_error.h"
#include "toolkit/data/messages.h"
#include "toolkit/data/stream.h"
#include "toolkit/data/text_utils.h"

namespace tk {

// ---- TStrings ---------------------------------------------------------------

void TStrings::CheckIndex(int32_t index, int32_t count) const {
  if (index < 0 || index >= count) ListIndexError(index);
}

void TStrings::Put(int32_t index, const std::string& text) {
  // Fetched first, because Delete drops the object together with the text.
  TObject* object = GetObject(index);
  BeginUpdate();
  try {
    Delete(index);
    InsertObject(index, text, object);
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

// The base class stores no objects: a valid index gives null, an invalid one still raises.
TObject* TStrings::GetObject(int32_t index) const {
  CheckIndex(index, Count());
  return nullptr;
}

void TStrings::PutObject(int32_t index, TObject*) {
  CheckIndex(index, Count());
}

int32_t TStrings::Add(const std::string& text) {
  const int32_t index = Count();
  Insert(index, text);
  return index;
}

int32_t TStrings::AddObject(const std::string& text, TObject* object) {
  // The index comes from Add because a sorted list chooses the place itself. When Add ignores a
  // duplicate, this is the index of the existing string, whose object is then replaced.
  const int32_t index = Add(text);
  PutObject(index, object);
  return index;
}

void TStrings::InsertObject(int32_t index, const std::string& text, TObject* object) {
  Insert(index, text);
  PutObject(index, object);
}

void TStrings::AddStrings(const TStrings& strings) {
  BeginUpdate();
  try {
    for (int32_t i = 0; i < strings.Count(); ++i) AddObject(strings.Get(i), strings.GetObject(i));
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TStrings::Assign(const TStrings& source) {
  // Without this, Clear would empty the source before it is copied.
  if (&source == this) return;
  BeginUpdate();
  try {
    Clear();
    AddStrings(source);
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

int32_t TStrings::IndexOf(std::string_view text) const {
  for (int32_t i = 0; i < Count(); ++i)
    if (SameText(Get(i), text)) return i;
  return -1;
}

// Searching for null finds the first string without an object.
int32_t TStrings::IndexOfObject(const TObject* object) const {
  for (int32_t i = 0; i < Count(); ++i)
    if (GetObject(i) == object) return i;
  return -1;
}

void TStrings::Move(int32_t from, int32_t to) {
  if (from == to) return;
  CheckIndex(from, Count());
  CheckIndex(to, Count());
  const std::string text = Get(from);
  TObject* object = GetObject(from);
  BeginUpdate();
  try {
    Delete(from);
    // The target index counts after the removal: moving 0 to 2 in a, b, c gives b, c, a.
    InsertObject(to, text, object);
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

// Compares the texts exactly and in order; the objects are not looked at.
bool TStrings::Equals(const TStrings& other) const {
  if (Count() != other.Count()) return false;
  for (int32_t i = 0; i < Count(); ++i)
    if (Get(i) != other.Get(i)) return false;
  return true;
}

std::string TStrings::Text() const {
  std::string out;
  for (int32_t i = 0; i < Count(); ++i) {
    out += Get(i);
    // The last string gets a line break too, so a and b give six bytes, and an empty list gives an
    // empty text.
    out += "\r\n";
  }
  return out;
}

void TStrings::SetText(std::string_view text) {
  BeginUpdate();
  try {
    Clear();
    size_t start = 0;
    // A break at the very end adds no empty string, but two in a row do: "a\r\n\r\nb" gives a, an
    // empty string and b. This makes SetText undo what Text produces, as long as no string holds a
    // break itself.
    while (start < text.size()) {
      size_t end = start;
      while (end < text.size() && text[end] != '\r' && text[end] != '\n') ++end;
      Add(std::string(text.substr(start, end - start)));
      // Testing for CR and then LF takes the pair as one break, while either of them alone also
      // counts.
      if (end < text.size() && text[end] == '\r') ++end;
      if (end < text.size() && text[end] == '\n') ++end;
      start = end;
    }
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TStrings::LoadFromStream(TStream& stream) {
  SetText(stream.ReadRest());
}

void TStrings::SaveToStream(TStream& stream) const {
  const std::string text = Text();
  stream.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
}

void TStrings::LoadFromFile(const std::string& fileName) {
  TFileStream file(fileName, fmOpenRead, true);
  LoadFromStream(file);
}

void TStrings::SaveToFile(const std::string& fileName) const {
  TFileStream file(fileName, fmCreate);
  SaveToStream(file);
}

void TStrings::BeginUpdate() {
  // Called before the count goes up, since Changing sends its event only at count 0. EndUpdate
  // mirrors this by counting down first.
  if (updateCount_ == 0) SetUpdateState(true);
  ++updateCount_;
}

void TStrings::EndUpdate() {
  // An EndUpdate without a matching BeginUpdate is ignored, so the count cannot go below 0.
  if (updateCount_ == 0) return;
  --updateCount_;
  if (updateCount_ == 0) SetUpdateState(false);
}

void TStrings::SetUpdateState(bool) {}

// ---- TStringList ------------------------------------------------------------

std::string TStringList::Get(int32_t index) const {
  CheckIndex(index, Count());
  return items_[static_cast<size_t>(index)].first;
}

void TStringList::Put(int32_t index, const std::string& text) {
  // Text written at a chosen index could break the order that the binary search in Find relies on.
  if (sorted_) throw EListError(std::string(kSortedListError));
  CheckIndex(index, Count());
  Changing();
  items_[static_cast<size_t>(index)].first = text;
  Changed();
}

TObject* TStringList::GetObject(int32_t index) const {
  CheckIndex(index, Count());
  return items_[static_cast<size_t>(index)].second;
}

void TStringList::PutObject(int32_t index, TObject* object) {
  CheckIndex(index, Count());
  Changing();
  items_[static_cast<size_t>(index)].second = object;
  Changed();
}

void TStringList::Insert(int32_t index, const std::string& text) {
  if (sorted_) throw EListError(std::string(kSortedListError));
  // An index equal to Count is allowed here and appends.
  if (index < 0 || index > Count()) ListIndexError(index);
  InsertItem(index, text, nullptr);
}

// Checks nothing: the caller passes an index from 0 to Count and, in a sorted list, the one that
// keeps the order.
void TStringList::InsertItem(int32_t index, const std::string& text, TObject* object) {
  Changing();
  items_.insert(items_.begin() + index, {text, object});
  Changed();
}

int32_t TStringList::Add(const std::string& text) {
  if (!sorted_) {
    const int32_t index = Count();
    InsertItem(index, text, nullptr);
    return index;
  }
  int32_t index = 0;
  // Find sets index even when it returns false; it is then the place where the text belongs.
  if (Find(text, index)) {
    // Under any setting but these two the duplicate goes in, ahead of the strings equal to it.
    if (duplicates_ == dupIgnore) return index;
    if (duplicates_ == dupError) throw EListError(std::string(kDuplicateString));
  }
  InsertItem(index, text, nullptr);
  return index;
}

void TStringList::Delete(int32_t index) {
  CheckIndex(index, Count());
  Changing();
  items_.erase(items_.begin() + index);
  Changed();
}

void TStringList::Clear() {
  // Clearing an empty list sends no events.
  if (items_.empty()) return;
  Changing();
  items_.clear();
  Changed();
}

int32_t TStringList::CompareStrings(std::string_view a, std::string_view b) const {
  // Compares byte values, so every capital A to Z comes before a.
  if (caseSensitive_) return a < b ? -1 : (a == b ? 0 : 1);
  return CompareText(a, b);
}

int32_t TStringList::IndexOf(std::string_view text) const {
  if (!sorted_) {
    for (int32_t i = 0; i < Count(); ++i)
      if (CompareStrings(items_[static_cast<size_t>(i)].first, text) == 0) return i;
    return -1;
  }
  int32_t index = 0;
  return Find(text, index) ? index : -1;
}

// Needs the strings in CompareStrings order. In a, c, c, e a search for c gives index 1 and true;
// a search for d gives index 3 and false, the place to insert it.
bool TStringList::Find(std::string_view text, int32_t& index) const {
  // Binary search for the first string not below the text.
  int32_t lo = 0;
  int32_t hi = Count();
  while (lo < hi) {
    // Written this way because lo + hi could overflow for very large indexes.
    const int32_t mid = lo + (hi - lo) / 2;
    if (CompareStrings(items_[static_cast<size_t>(mid)].first, text) < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  index = lo;
  return lo < Count() && CompareStrings(items_[static_cast<size_t>(lo)].first, text) == 0;
}

void TStringList::Sort() {
  Changing();
  // A stable sort, so strings that compare equal keep their relative order; each object moves with
  // its text.
  std::stable_sort(items_.begin(), items_.end(), [this](const auto& a, const auto& b) {
    return CompareStrings(a.first, b.first) < 0;
  });
  Changed();
}

void TStringList::SetSorted(bool sorted) {
  if (sorted_ == sorted) return;
  // The items are put in order before sorted_ lets IndexOf and Add use the binary search.
  // Switching sorting off leaves the present order.
  if (sorted) Sort();
  sorted_ = sorted;
}

void TStringList::SetCaseSensitive(bool caseSensitive) {
  if (caseSensitive_ == caseSensitive) return;
  // Set before sorting, because Sort compares through CompareStrings, which reads this flag.
  caseSensitive_ = caseSensitive;
  if (sorted_) Sort();
}

// Reached only at the outermost BeginUpdate and EndUpdate, both times with the count at 0, so the
// events do go out.
void TStringList::SetUpdateState(bool updating) {
  if (updating)
    Changing();
  else
    Changed();
}

void TStringList::Changed() {
  if (UpdateCount() == 0 && OnChange) OnChange(this);
}

void TStringList::Changing() {
  if (UpdateCount() == 0 && OnChanging) OnChanging(this);
}

}  // namespace tk
