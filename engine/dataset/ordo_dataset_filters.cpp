// TOrdoDataSet: filter texts and the record-filter event as engine filters,
// and the searches (FindFirst .. FindPrior, Locate, Lookup) answered by the
// engine through an index or a temporary filter.

#include <cmath>
#include <cstring>
#include <limits>

#include "engine/dataset/ordo_dataset.h"
#include "engine/expr/filter_prep.h"
#include "engine/expr/value_conversion.h"
#include "engine/files/engine_error.h"
#include "platform/code_page.h"
#include "platform/format_settings.h"
#include "platform/try_finally.h"
#include "toolkit/data/database_error.h"
#include "toolkit/data/exception_handler.h"
#include "toolkit/data/field_type.h"
#include "toolkit/data/messages.h"

namespace ordo {

namespace {

// Runs body holding the table's read lock: taken, and other processes'
// changes checked, once for the several cursor operations body makes
// (each would otherwise take it on its own page or record read), given back
// on every path. Inside a body that holds it already (held), body alone.
template <class Body>
void HoldTableRead(bool& held, TDataCursor& cursor, Body&& body) {
  if (held) {
    body();
    return;
  }
  held = true;
  platform::TryFinally(
      [&] {
        cursor.HoldReadLock();
        body();
      },
      [&] {
        held = false;
        cursor.ReleaseReadLock();
      });
}

}  // namespace

using tk::TField;
using tk::TFieldType;
using tk::Variant;

// ---- Filters ------------------------------------------------------------------------

TFilter* TOrdoDataSet::AddTextFilter(const std::string& text, tk::TFilterOptions options) {
  if (!cursor_) return nullptr;
  const std::string converted = platform::Utf8ToCodePage(CodePage(), text);
  return cursor_->AddFilter(converted, nullptr, nullptr, nullptr,
                            {.OwnsTree = true,
                             .Estimate = true,
                             .Limit = true,
                             .CaseInsensitive = options.Contains(tk::foCaseInsensitive),
                             .NoPartialCompare = options.Contains(tk::foNoPartialCompare)});
}

TFilter* TOrdoDataSet::AddCallbackFilter() {
  if (!cursor_) return nullptr;
  return cursor_->AddFilter(std::nullopt, nullptr, &TOrdoDataSet::FilterRecordCallback, this,
                            {.EvaluateLast = true, .Estimate = true, .Limit = true});
}

void TOrdoDataSet::ReplaceFilter(TFilter*& handle, TFilter* newHandle) {
  // A failure before the new filter is stored drops it: the cursor keeps
  // no filter the dataset does not hold.
  try {
    if (Filtered()) {
      CursorPosChanged();
      DestroyLookupCursor();
    }
    if (handle != nullptr) {
      TFilter* old = handle;
      handle = nullptr;
      cursor_->DropFilter(old);
    }
  } catch (...) {
    if (newHandle != nullptr) DropFilterQuietly(newHandle);
    throw;
  }
  handle = newHandle;
  if (Filtered() && handle != nullptr) cursor_->ActivateFilter(handle);
}

void TOrdoDataSet::DropFilterQuietly(TFilter* filter) noexcept {
  try {
    cursor_->DropFilter(filter);
  } catch (...) {
    tk::HandleCurrentException(this);
  }
}

void TOrdoDataSet::ActivateFilters() {
  if (textFilter_ != nullptr) cursor_->ActivateFilter(textFilter_);
  if (callbackFilter_ != nullptr) cursor_->ActivateFilter(callbackFilter_);
}

void TOrdoDataSet::DeactivateFilters() {
  if (callbackFilter_ != nullptr) cursor_->DeactivateFilter(callbackFilter_);
  if (textFilter_ != nullptr) cursor_->DeactivateFilter(textFilter_);
}

void TOrdoDataSet::AddOpenFilters() {
  if (!Filter().empty()) textFilter_ = AddTextFilter(Filter(), FilterOptions());
  if (OnFilterRecord()) callbackFilter_ = AddCallbackFilter();
  if (Filtered()) ActivateFilters();
}

void TOrdoDataSet::SetFilterData(const std::string& text, tk::TFilterOptions options) {
  const auto store = [&] {
    tk::TDataSet::SetFilterText(text);
    tk::TDataSet::SetFilterOptions(options);
  };
  if (!Active()) {
    store();
    return;
  }
  CheckBrowseMode();
  const bool changed = text != Filter() || options != FilterOptions();
  const auto replace = [&] {
    if (!changed) return;
    // Making the new filter, dropping the old one and activating the new
    // one each read index pages: one read lock for the three.
    HoldTableRead(readHeld_, *cursor_, [&] {
      TFilter* filter = text.empty() ? nullptr : AddTextFilter(text, options);
      ReplaceFilter(textFilter_, filter);
    });
  };
  if (!Filtered()) {
    replace();
    store();
    return;
  }
  // The new filter and the first window it shows under one read lock.
  ChangeThenFirst([&] {
    replace();
    store();
    return true;
  });
}

void TOrdoDataSet::SetFilterText(const std::string& text) {
  SetFilterData(text, FilterOptions());
}

void TOrdoDataSet::SetFilterOptions(tk::TFilterOptions options) {
  SetFilterData(Filter(), options);
}

void TOrdoDataSet::SetFiltered(bool filtered) {
  if (!Active()) {
    tk::TDataSet::SetFiltered(filtered);
    return;
  }
  CheckBrowseMode();
  if (filtered != Filtered()) {
    DestroyLookupCursor();
    if (filtered)
      ActivateFilters();
    else
      DeactivateFilters();
    tk::TDataSet::SetFiltered(filtered);
  }
  First();
}

void TOrdoDataSet::SetOnFilterRecord(tk::TFilterRecordEvent handler) {
  if (!Active()) {
    tk::TDataSet::SetOnFilterRecord(std::move(handler));
    return;
  }
  CheckBrowseMode();
  tk::TDataSet::SetOnFilterRecord(std::move(handler));
  ReplaceFilter(callbackFilter_, OnFilterRecord() ? AddCallbackFilter() : nullptr);
  if (Filtered()) First();
}

bool TOrdoDataSet::FilterRecordCallback(void* data, TDataCursor&, const uint8_t* recordBuffer,
                                        uint32_t) {
  auto* self = static_cast<TOrdoDataSet*>(data);
  const tk::TDataSetState saved = self->SetTempState(tk::dsFilter);
  tk::TRecordBuffer previous = self->filterBuffer_;
  self->filterBuffer_ = const_cast<uint8_t*>(recordBuffer);
  bool accept = true;
  try {
    if (self->OnFilterRecord()) self->OnFilterRecord()(self, accept);
  } catch (...) {
    // The handler's failure is shown; the record keeps the answer it had.
    tk::HandleCurrentException(self);
  }
  self->filterBuffer_ = previous;
  self->RestoreState(saved);
  return accept;
}

// ---- Searches ---------------------------------------------------------------------------

bool TOrdoDataSet::FindRecord(bool restart, bool goForward) {
  CheckBrowseMode();
  DoBeforeScroll();
  UpdateCursorPos();
  CursorPosChanged();
  // A search always honours the filters.
  const bool activate = !Filtered();
  if (activate) ActivateFilters();
  uint16_t code = 0;
  platform::TryFinally(
      [&] {
        if (goForward) {
          if (restart) cursor_->SetToBegin();
          code = cursor_->GetNextRecord(nullptr);
        } else {
          if (restart) cursor_->SetToEnd();
          code = cursor_->GetPriorRecord(nullptr);
        }
      },
      [&] {
        if (activate) DeactivateFilters();
      });
  if (code != 0) return false;
  Resync({tk::rmExact, tk::rmCenter});
  DoAfterScroll();
  return true;
}

bool TOrdoDataSet::Locate(std::string_view keyFields, const Variant& keyValues,
                          tk::TLocateOptions options) {
  DoBeforeScroll();
  const bool found = LocateRecord(keyFields, keyValues, options, true);
  if (found) {
    Resync({tk::rmExact, tk::rmCenter});
    DoAfterScroll();
  }
  return found;
}

Variant TOrdoDataSet::Lookup(std::string_view keyFields, const Variant& keyValues,
                             std::string_view resultFields) {
  Variant result = Variant::Null();
  if (!LocateRecord(keyFields, keyValues, {}, false)) return result;
  const tk::TDataSetState saved = SetTempState(tk::dsCalcFields);
  platform::TryFinally(
      [&] {
        CalculateFields(TempBuffer());
        result = FieldValues(resultFields);
      },
      [&] { RestoreState(saved); });
  return result;
}

namespace {

// The search value of field i of n.
const Variant& KeyValue(const Variant& keyValues, size_t i, size_t n) {
  if (n == 1) return keyValues.IsArray() ? keyValues[0] : keyValues;
  return keyValues[static_cast<int32_t>(i)];
}

}  // namespace

bool TOrdoDataSet::LocateRecord(std::string_view keyFields, const Variant& keyValues,
                                tk::TLocateOptions options, bool syncCursor) {
  CheckBrowseMode();
  CursorPosChanged();
  tk::TRecordBuffer work = TempBuffer();
  std::vector<TField*> fields;
  GetKeyFieldList(fields, keyFields);
  if (fields.empty()) return false;
  const bool caseInsensitive = options.Contains(tk::loCaseInsensitive);
  const bool ownIndex = MapsToIndex(fields, caseInsensitive);
  TDataCursor* cursor = nullptr;
  bool found = false;
  // The key search on the dataset's cursor or the clone: the values are put
  // into the key fields in the temporary dsFilter state on the work buffer.
  const auto search = [&] {
    cursor = ownIndex ? cursor_.get() : GetLookupCursor(keyFields, caseInsensitive);
    if (cursor == nullptr) return;
    const tk::TDataSetState saved = SetTempState(tk::dsFilter);
    tk::TRecordBuffer previous = filterBuffer_;
    filterBuffer_ = work;
    platform::TryFinally(
        [&] {
          cursor_->InitRecordBuffer(work);
          int32_t count = static_cast<int32_t>(fields.size());
          uint8_t partialLength = 0;
          for (size_t i = 0; i < fields.size(); ++i) {
            const Variant& value = KeyValue(keyValues, i, fields.size());
            TField* field = fields[i];
            const bool partial = options.Contains(tk::loPartialKey) && i + 1 == fields.size() &&
                                 field->DataType() == tk::ftString && !value.IsClear();
            if (value.IsClear()) {
              field->Clear();
            } else if (partial) {
              // A prefix; a final "*" only marks it as one.
              std::string text = value.AsString();
              if (!text.empty() && text.back() == '*') text.pop_back();
              field->SetAsString(text);
              const size_t bytes = platform::Utf8ToCodePage(CodePage(), text).size();
              partialLength = static_cast<uint8_t>(std::min<size_t>(bytes, 255));
              if (partialLength > 0) --count;
            } else {
              field->SetValue(value);
            }
          }
          found = cursor->FindKey(false, work, count, partialLength > 0, partialLength, work);
        },
        [&] {
          filterBuffer_ = previous;
          RestoreState(saved);
        });
    if (found && syncCursor && cursor != cursor_.get())
      cursor_->CheckResult(cursor_->SetToCursor(*cursor));
  };
  // Without a fitting index: a temporary filter of the values, the first
  // record it passes in the dataset's order.
  const auto filterSearch = [&] {
    // The tree stays the search's own (the filter does not own it), so a
    // failure anywhere in adding the filter cannot free it twice.
    TExpTreeHolder tree(BuildLocateTree(fields, keyValues, options));
    TFilter* filter = cursor_->AddFilter(std::nullopt, tree.get(), nullptr, nullptr,
                                         {.Estimate = true, .Limit = true});
    // The tree compares the record's fields with constants and stays as it
    // is until the filter is dropped: the cursor may evaluate it as the walk
    // meets the records, stopping at the first one found.
    filter->SetSelfContained(true);
    platform::TryFinally(
        [&] {
          // On the first record, the activation's re-positioning evaluates
          // the filter from it only as far as the first record that passes
          // and leaves the cursor there: that record is the answer, read
          // where it stands (a walk from the beginning would pass every
          // record before it again).
          cursor_->SetToBegin();
          if (cursor_->GetNextRecord(nullptr) != 0) return;
          cursor_->ActivateFilter(filter);
          found = cursor_->GetCurrentRecord(work) == 0;
        },
        [&] { cursor_->DropFilter(filter); });
  };
  const auto run = [&] {
    search();
    if (cursor == nullptr) filterSearch();
  };
  // A Locate off the current index makes several cursor calls that read
  // pages: making the clone (when it has to be made), searching it and
  // moving the dataset's cursor to the record found, or the steps of the
  // temporary filter. One read lock serves them all, and no other process
  // can change the table between the search and the move.
  if (!ownIndex && syncCursor)
    HoldTableRead(readHeld_, *cursor_, run);
  else
    run();
  return found;
}

void TOrdoDataSet::GetKeyFieldList(std::vector<TField*>& fields, std::string_view keyFields) {
  // The same list as the last search's names the same fields while each is
  // still at its place in Fields() under the same name: field names are
  // unique in a dataset, so no other field answers the name, and a field
  // added, removed or renamed since fails the check.
  const tk::TFields& all = Fields();
  const auto unchanged = [&] {
    if (keyFields != keyFieldNames_ || keyFieldEntries_.empty()) return false;
    for (const TKeyFieldEntry& entry : keyFieldEntries_) {
      if (entry.Index < 0 || entry.Index >= all.Count() ||
          *(all.begin() + entry.Index) != entry.Field ||
          entry.Field->FieldName() != entry.Name) {
        return false;
      }
    }
    return true;
  };
  if (unchanged()) {
    fields.clear();
    for (const TKeyFieldEntry& entry : keyFieldEntries_) fields.push_back(entry.Field);
    return;
  }
  keyFieldEntries_.clear();
  keyFieldNames_.clear();
  GetFieldList(fields, keyFields);
  std::vector<TKeyFieldEntry> entries;
  entries.reserve(fields.size());
  for (TField* field : fields) entries.push_back({field, all.IndexOf(field), field->FieldName()});
  keyFieldEntries_ = std::move(entries);
  keyFieldNames_.assign(keyFields);
}

TExpToken* TOrdoDataSet::BuildLocateTree(const std::vector<TField*>& fields,
                                         const Variant& keyValues, tk::TLocateOptions options) {
  const bool partialKey = options.Contains(tk::loPartialKey);
  TExpTreeHolder tree;
  for (size_t i = 0; i < fields.size(); ++i) {
    TField* field = fields[i];
    TFieldDescriptor descriptor{};
    const std::string name = platform::Utf8ToCodePage(CodePage(), field->FieldName());
    if (!cursor_->FindSourceFieldDesc(name, descriptor))
      tk::DatabaseErrorFmt(tk::kFieldNotFound, {field->FieldName()});
    TExpTreeHolder comparison(NewExpToken());
    comparison->Kind = ekBinary;
    comparison->Code = eoEqual;
    comparison->Text = "=";
    comparison->DataType = eftBoolean;
    comparison->SetValueSize(2);
    TExpToken* column = NewExpToken();
    comparison->Left = column;
    column->Parent = comparison.get();
    column->Kind = ekColumn;
    column->Text = name;
    column->ColumnName = name;
    column->FieldNo = descriptor.FieldNumber;
    column->DataType = descriptor.FieldType;
    column->SubType = descriptor.SubType;
    column->SetValueSize(descriptor.PhysicalSize);
    column->Decimals = descriptor.PhysicalDecimals;
    TExpToken* constant = NewExpToken();
    comparison->Right = constant;
    constant->Parent = comparison.get();
    constant->Kind = ekConstant;
    SetLocateConstant(*field, descriptor, *constant, partialKey,
                      KeyValue(keyValues, i, fields.size()));
    if (!tree) {
      tree = std::move(comparison);
      continue;
    }
    // ((first AND second) AND third) ...
    TExpToken* both = NewExpToken();
    both->Kind = ekBinary;
    both->Code = eoAnd;
    both->Text = "AND";
    both->DataType = eftBoolean;
    both->SetValueSize(2);
    both->Left = tree.release();
    both->Left->Parent = both;
    both->Right = comparison.release();
    both->Right->Parent = both;
    tree.reset(both);
  }
  // Prepared as a filter text is: partial and case-blind comparisons
  // evaluate alike.
  return PrepareFilterTree(tree.get(), cursor_.get(), &TDataCursor::LoadFilterColumnValue,
                           cursor_->GetLanguageID(), cursor_->GetSortID(),
                           options.Contains(tk::loCaseInsensitive), !partialKey);
}

void TOrdoDataSet::SetLocateConstant(const TField& field, const TFieldDescriptor& descriptor,
                                     TExpToken& constant, bool partialKey, const Variant& value) {
  constant.DataType = descriptor.FieldType;
  constant.SubType = descriptor.SubType;
  constant.Decimals = descriptor.PhysicalDecimals;
  const auto refuse = [&] {
    tk::DatabaseErrorFmt(kCannotSearchOnField,
                         {field.FieldName(), std::string(tk::FieldTypeName(field.DataType()))});
  };
  switch (descriptor.FieldType) {
    case eftString:
    case eftBlob:
    case eftBytes:
    case eftDate:
    case eftTime:
    case eftTimeStamp:
    case eftBoolean:
    case eftSmallInt:
    case eftWord:
    case eftInteger:
    case eftFloat:
    case eftBCD:
    case eftLargeInt:
      break;
    default:
      refuse();
  }
  if (value.IsClear()) {
    constant.Text = "NULL";
    constant.IsNull = true;
    constant.SetValueSize(descriptor.PhysicalSize);
    return;
  }
  std::string text = value.AsString();
  constant.Text = text;
  switch (descriptor.FieldType) {
    case eftString:
    case eftBlob:
    case eftBytes: {
      std::string bytes = platform::Utf8ToCodePage(CodePage(), text);
      if (bytes.empty()) {
        constant.IsNull = true;
        constant.SetValueSize(descriptor.FieldType == eftString ? 1 : 0);
        return;
      }
      // A prefix search: the text ends in one "*", which the preparation
      // turns into a prefix comparison.
      if (partialKey && bytes.back() != '*') bytes.push_back('*');
      constant.SetStringValue(bytes);
      if (descriptor.FieldType != eftString &&
          !(descriptor.FieldType == eftBlob && descriptor.SubType == efsMemo))
        constant.SetValueSize(static_cast<int32_t>(bytes.size()));
      return;
    }
    case eftDate: {
      const platform::TTimeStamp stamp = platform::DateTimeToTimeStamp(value.AsDateTime());
      const int32_t days = stamp.Date;
      constant.SetValueBytes(&days, sizeof days);
      return;
    }
    case eftTime: {
      const platform::TTimeStamp stamp = platform::DateTimeToTimeStamp(value.AsDateTime());
      const int32_t ms = stamp.Time;
      constant.SetValueBytes(&ms, sizeof ms);
      return;
    }
    case eftTimeStamp: {
      const double ms =
          platform::TimeStampToMSecs(platform::DateTimeToTimeStamp(value.AsDateTime()));
      constant.SetValueBytes(&ms, sizeof ms);
      return;
    }
    case eftBoolean: {
      const uint16_t flag = NormalizeBoolean(value.AsBoolean() ? 1 : 0);
      constant.SetValueBytes(&flag, sizeof flag);
      return;
    }
    case eftSmallInt:
    case eftWord: {
      const auto number = static_cast<int16_t>(value.AsInteger());
      constant.SetValueBytes(&number, sizeof number);
      return;
    }
    case eftInteger: {
      const int32_t number = value.AsInteger();
      constant.SetValueBytes(&number, sizeof number);
      return;
    }
    case eftLargeInt: {
      const int64_t number = value.AsInt64();
      constant.SetValueBytes(&number, sizeof number);
      return;
    }
    case eftFloat: {
      const double number = value.AsFloat();
      constant.SetValueBytes(&number, sizeof number);
      return;
    }
    case eftBCD: {
      TBCD bcd{};
      CurrencyToBCD(descriptor.PhysicalDecimals, bcd, value.AsCurrency());
      constant.SetValueBytes(&bcd, sizeof bcd);
      return;
    }
    default:
      refuse();
  }
}

}  // namespace ordo
