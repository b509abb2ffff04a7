#pragma once
// TStatementServerCallbacks: what a remote session asks of an SQL
// statement whose request is in flight, beside what any request may be
// asked (TServerCallbacks): the server's statement callbacks, sub-codes 11
// to 14. The session reads each one's items, calls the matching method when
// the object handed to SendRequest is one of these, and for 11 and 12 sends
// the answer as REQUEST_CALLBACKRESPONSE (75). Any other object answers 11
// with False and 12 with the abort flag as the server sent it, and passes 13
// and 14 over.
//
// The methods here have the behaviour of a statement with no callbacks set;
// an exception thrown by one ends the exchange as for TServerCallbacks.

#include <cstdint>

#include "engine/cursor/server_callbacks.h"

namespace ordo {

// The result flags of a statement the server prepared (sub-code 13): a live
// result, a result that is the source table's cursor, every column selected
// (sent only by servers of 3.06 on, else False).
struct TPreparedResultFlags {
  bool LiveResult = false;
  bool SourceCursor = false;
  bool SelectAll = false;
};

class TStatementServerCallbacks : public TServerCallbacks {
 public:
  // 11: a table the statement reads needs a password; True when one was
  // added. Answered as one byte.
  virtual bool StatementPasswordRequested() { return false; }
  // 12: the statement's progress. The percent and the abort flag arrive as
  // two 16-bit numbers; what the handler leaves in abort is answered as one
  // byte.
  virtual void StatementProgress(uint16_t /*percent*/, bool& /*abort*/) {}
  // 13: a statement of the running SQL text was prepared on the server: its
  // kind and result flags (selectAll is read only from servers of 3.06 on,
  // else False). Whatever the callback carries after them (a SELECT's result
  // cursor from servers of 3.09 on) is left in the session's reply for the
  // handler. No answer.
  virtual void StatementPrepared(uint8_t /*kind*/, const TPreparedResultFlags& /*flags*/) {}
  // 14: a value the server's statement sends its client. No answer.
  virtual void StatementNotify(uint16_t /*value*/) {}
};

}  // namespace ordo
