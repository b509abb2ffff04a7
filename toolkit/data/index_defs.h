#pragma once
// TIndexDef and TIndexDefs: the indexes a dataset's table offers. Fields is
// a ";"-separated list of field names. Updated() tells whether the list
// reflects the table; Update() refills a stale list through the dataset
// (UpdateIndexDefs).

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/data/set.h"

namespace tk {

class TDataSet;

enum TIndexOption : uint8_t { ixPrimary, ixUnique, ixDescending, ixCaseInsensitive, ixExpression };
using TIndexOptions = TSet<TIndexOption>;

class TIndexDef {
 public:
  TIndexDef(const std::string& name, const std::string& fields, TIndexOptions options)
      : name_(name), fields_(fields), options_(options) {}

  const std::string& Name() const noexcept { return name_; }
  const std::string& Fields() const noexcept { return fields_; }
  TIndexOptions Options() const noexcept { return options_; }

 private:
  std::string name_;
  std::string fields_;
  TIndexOptions options_;
};

class TIndexDefs {
 public:
  // dataSet may be nullptr for a list that stands alone.
  explicit TIndexDefs(TDataSet* dataSet) : dataSet_(dataSet) {}
  TIndexDefs(const TIndexDefs&) = delete;
  TIndexDefs& operator=(const TIndexDefs&) = delete;

  TDataSet* DataSet() const noexcept { return dataSet_; }
  TIndexDef* Add(const std::string& name, const std::string& fields, TIndexOptions options);
  void Clear();
  // Replaces the list by copies of the source's definitions.
  void Assign(const TIndexDefs& source);
  int32_t Count() const noexcept { return static_cast<int32_t>(items_.size()); }
  TIndexDef* Items(int32_t index) const;
  int32_t IndexOf(std::string_view name) const noexcept;
  // Raises "Index '%s' not found".
  TIndexDef* Find(std::string_view name) const;

  // The first definition, neither descending nor an expression (and
  // case-insensitive when asked), whose fields equal the list (case
  // ignored); failing that, the first whose fields start with the list at a
  // name boundary. nullptr when none fits. Updates the list first.
  TIndexDef* GetIndexForFields(std::string_view fields, bool caseInsensitive);
  // The same without the case condition; raises "No index for fields '%s'".
  TIndexDef* FindIndexForFields(std::string_view fields);

  bool Updated() const noexcept { return updated_; }
  void SetUpdated(bool updated) noexcept { updated_ = updated; }
  void Update();

 private:
  TDataSet* dataSet_;
  std::vector<std::unique_ptr<TIndexDef>> items_;
  bool updated_ = false;
};

}  // namespace tk
