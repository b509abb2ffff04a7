#pragma once
// TFieldDef and TFieldDefs: the columns a dataset offers, as its descendant
// reads them from the table (InternalInitFieldDefs). Default fields are
// created from them; persistent fields are bound to them by name, with
// their types and sizes checked.
//
// Updated() tells whether the list reflects the table; Update() refills a
// stale list through the dataset (InitFieldDefs). Names compare without
// ASCII case.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/data/field_type.h"

namespace tk {

class TComponent;
class TDataSet;
class TField;
class TFieldDefs;

class TFieldDef {
 public:
  TFieldDef(TFieldDefs* owner, const std::string& name, TFieldType dataType, int32_t size,
            bool required, int32_t fieldNo);

  const std::string& Name() const noexcept { return name_; }
  TFieldType DataType() const noexcept { return dataType_; }
  int32_t Size() const noexcept { return size_; }
  int32_t Precision() const noexcept { return precision_; }
  void SetPrecision(int32_t precision) noexcept { precision_ = precision; }
  bool Required() const noexcept { return required_; }
  int32_t FieldNo() const noexcept { return fieldNo_; }
  bool InternalCalcField() const noexcept { return internalCalcField_; }
  void SetInternalCalcField(bool value) noexcept { internalCalcField_ = value; }

  // A field of the definition's class, named and sized after it, attached
  // to the definitions' dataset and owned by owner.
  TField* CreateField(TComponent* owner) const;

 private:
  TFieldDefs* owner_;
  std::string name_;
  TFieldType dataType_;
  int32_t size_;
  int32_t precision_ = 0;
  bool required_;
  int32_t fieldNo_;
  bool internalCalcField_ = false;
};

class TFieldDefs {
 public:
  explicit TFieldDefs(TDataSet* dataSet) : dataSet_(dataSet) {}
  TFieldDefs(const TFieldDefs&) = delete;
  TFieldDefs& operator=(const TFieldDefs&) = delete;

  TDataSet* DataSet() const noexcept { return dataSet_; }
  // Appends a definition numbered fieldNo, or Count() + 1 when fieldNo is 0
  // (a table whose hidden columns get no definition numbers the others by
  // their column).
  TFieldDef* Add(const std::string& name, TFieldType dataType, int32_t size = 0,
                 bool required = false, int32_t fieldNo = 0);
  void Clear();
  int32_t Count() const noexcept { return static_cast<int32_t>(items_.size()); }
  // EListError outside the list.
  TFieldDef* Items(int32_t index) const;
  int32_t IndexOf(std::string_view name) const noexcept;
  // Raises "Field '%s' not found".
  TFieldDef* Find(std::string_view name) const;

  bool Updated() const noexcept { return updated_; }
  void SetUpdated(bool updated) noexcept { updated_ = updated; }
  // Refills the list through the dataset when it is stale.
  void Update();

 private:
  TDataSet* dataSet_;
  std::vector<std::unique_ptr<TFieldDef>> items_;
  bool updated_ = false;
};

}  // namespace tk
