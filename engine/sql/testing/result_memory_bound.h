#pragma once
// The memory bound of SELECT results for a scope (0: every result as files
// in the private folder), the bound before put back at its end.

#include <cstdint>

#include "engine/sql/data_query.h"

namespace ordo::sql::test {

class TScopedResultMemoryBound {
 public:
  explicit TScopedResultMemoryBound(uint64_t bytes) : before_(SetResultMemoryBound(bytes)) {}
  ~TScopedResultMemoryBound() { SetResultMemoryBound(before_); }
  TScopedResultMemoryBound(const TScopedResultMemoryBound&) = delete;
  TScopedResultMemoryBound& operator=(const TScopedResultMemoryBound&) = delete;

 private:
  uint64_t before_;
};

}  // namespace ordo::sql::test
