#include "toolkit/data/field_defs.h"

#include "toolkit/data/data_set.h"
#include "toolkit/data/database_error.h"
#include "toolkit/data/field.h"
#include "toolkit/data/messages.h"
#include "toolkit/data/text_utils.h"

namespace tk {

TFieldDef::TFieldDef(TFieldDefs* owner, const std::string& name, TFieldType dataType, int32_t size,
                     bool required, int32_t fieldNo)
    : owner_(owner),
      name_(name),
      dataType_(dataType),
      size_(size),
      required_(required),
      fieldNo_(fieldNo) {}

TField* TFieldDef::CreateField(TComponent* owner) const {
  TField* field = CreateFieldOfType(dataType_, owner, name_);
  try {
    field->SetSize(size_);
    field->SetFieldName(name_);
    field->SetRequired(required_);
    if (internalCalcField_) field->SetFieldKind(fkInternalCalc);
    if (owner_ != nullptr && owner_->DataSet() != nullptr) field->SetDataSet(owner_->DataSet());
  } catch (...) {
    delete field;
    throw;
  }
  return field;
}

TFieldDef* TFieldDefs::Add(const std::string& name, TFieldType dataType, int32_t size,
                           bool required, int32_t fieldNo) {
  items_.push_back(std::make_unique<TFieldDef>(this, name, dataType, size, required,
                                               fieldNo > 0 ? fieldNo : Count() + 1));
  return items_.back().get();
}

void TFieldDefs::Clear() {
  items_.clear();
}

TFieldDef* TFieldDefs::Items(int32_t index) const {
  if (index < 0 || index >= Count()) ListIndexError(index);
  return items_[static_cast<size_t>(index)].get();
}

int32_t TFieldDefs::IndexOf(std::string_view name) const noexcept {
  for (int32_t i = 0; i < Count(); ++i)
    if (SameText(items_[static_cast<size_t>(i)]->Name(), name)) return i;
  return -1;
}

TFieldDef* TFieldDefs::Find(std::string_view name) const {
  const int32_t index = IndexOf(name);
  if (index < 0) DatabaseErrorFmt(kFieldNotFound, {name});
  return items_[static_cast<size_t>(index)].get();
}

void TFieldDefs::Update() {
  if (updated_ || dataSet_ == nullptr) return;
  dataSet_->InitFieldDefs();
  updated_ = true;
}

}  // namespace tk
