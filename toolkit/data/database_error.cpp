#include "toolkit/data/database_error.h"

namespace tk {

void DatabaseError(const std::string& message) {
  throw EDatabaseError(message);
}

}  // namespace tk
