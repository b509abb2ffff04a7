#pragma once
// The parameters of the table-server protocol as the remote backend reads and
// writes them, whatever holds them:
//   TReplyParams   a source of reply parameters: the session's reply to the
//                  last request, or the cursor's store of replies read ahead.
//                  Values from a server are checked like values read from disk.
//   TRequestParams the request being built: parameters appended in order.
// The session (data_session.h) is both; remote_protocol.h puts and reads
// numbers and texts through them.

#include <cstdint>

namespace ordo {

class TReplyParams {
 public:
  virtual ~TReplyParams() = default;
  // Copies the next parameter into destination (room for capacity bytes)
  // and answers its byte count; raises when the reply holds no further
  // parameter. Never writes more than capacity bytes.
  virtual uint32_t GetParam(void* destination, uint32_t capacity) = 0;
  // The byte count of the next parameter, which stays to be taken; raises
  // as GetParam when the reply holds no further parameter.
  virtual uint32_t NextParamSize() = 0;
};

class TRequestParams {
 public:
  virtual ~TRequestParams() = default;
  virtual void PutParam(const void* source, uint32_t count) = 0;
};

}  // namespace ordo
