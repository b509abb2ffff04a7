/*
 * Keeps an owned list of index definitions and searches it by name or by field list. The searches
 * by fields first call Update, which asks the dataset to refill a stale list; lookups by name or
 * position use the list as it stands. Names and field lists are compared through SameText.
 * Returned pointers stay owned by the list.
 */
#include "toolkit/data/index_defs.h"

#include "toolkit/data/data_set.h"
#include "toolkit/data/database_error.h"
#include "toolkit/data/messages.h"
#include "toolkit/data/text_utils.h"

namespace tk {

TIndexDef* TIndexDefs::Add(const std::string& name, const std::string& fields,
                           TIndexOptions options) {
  items_.push_back(std::make_unique<TIndexDef>(name, fields, options));
  // The definition is held by its own pointer, so later Adds may move the vector's storage without
  // invalidating this result; Clear and Assign do end its life.
  return items_.back().get();
}

void TIndexDefs::Clear() {
  items_.clear();
}

void TIndexDefs::Assign(const TIndexDefs& source) {
  if (&source == this) return;
  std::vector<std::unique_ptr<TIndexDef>> copy;
  // Copies are built aside and swapped in last, so an exception while copying leaves the old list
  // whole.
  for (const auto& def : source.items_) copy.push_back(std::make_unique<TIndexDef>(*def));
  items_.swap(copy);
}

TIndexDef* TIndexDefs::Items(int32_t index) const {
  if (index < 0 || index >= Count()) ListIndexError(index);
  return items_[static_cast<size_t>(index)].get();
}

int32_t TIndexDefs::IndexOf(std::string_view name) const noexcept {
  for (int32_t i = 0; i < Count(); ++i)
    if (SameText(items_[static_cast<size_t>(i)]->Name(), name)) return i;
  return -1;
}

TIndexDef* TIndexDefs::Find(std::string_view name) const {
  const int32_t index = IndexOf(name);
  if (index < 0) DatabaseErrorFmt(kIndexNotFound, {name});
  return items_[static_cast<size_t>(index)].get();
}

TIndexDef* TIndexDefs::GetIndexForFields(std::string_view fields, bool caseInsensitive) {
  Update();
  const size_t length = fields.size();
  // Two full passes let an exact match win wherever it stands: for "Name", a later "Name" beats an
  // earlier "Name;City".
  for (const bool exact : {true, false}) {
    for (const auto& def : items_) {
      const TIndexOptions options = def->Options();
      if (options.Contains(ixDescending) || options.Contains(ixExpression)) continue;
      if (caseInsensitive && !options.Contains(ixCaseInsensitive)) continue;
      const std::string& defFields = def->Fields();
      // The second pass needs a ';' right after the prefix, so "Name" fits "Name;City" but not
      // "Names;City".
      if (exact) {
        if (SameText(defFields, fields)) return def.get();
      } else if (defFields.size() > length && defFields[length] == ';' &&
                 SameText(std::string_view(defFields).substr(0, length), fields)) {
        return def.get();
      }
    }
  }
  return nullptr;
}

TIndexDef* TIndexDefs::FindIndexForFields(std::string_view fields) {
  TIndexDef* def = GetIndexForFields(fields, false);
  if (def == nullptr) DatabaseErrorFmt(kNoIndexForFields, {fields});
  return def;
}

void TIndexDefs::Update() {
  if (updated_ || dataSet_ == nullptr) return;
  dataSet_->UpdateIndexDefs();
  // Set only after the refill returns, so if it throws, the list stays stale and the next call
  // tries again.
  updated_ = true;
}

}  // namespace tk
