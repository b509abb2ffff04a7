// Filters of a remote cursor: the server builds and applies them. The
// cursor sends an expression filter's prepared tree flattened (the legacy
// layout to servers before 3.04), or asks for a callback filter, which the
// server then consults record by record through the record-filter
// callback; dropping, activating and deactivating name the filter by the
// server's handle (0: all of them) and answer with the cursor's position.
//
// The cursor's filter list follows the server's answers: a filter joins it
// only with the server's handle, and is dropped, activated or deactivated
// here only once the server did so.

#include <algorithm>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/data_session.h"
#include "engine/expr/flat_tree.h"
#include "engine/files/engine_error.h"

namespace ordo {

void TDataCursor::RemoteAddFilter(TFilter& filter, bool ownsTree) {
  TDataSession& session = GetSession();
  const int64_t version = session.GetServerVersion();
  if (filter.IsCallbackFilter()) {
    BeginCursorRequest(REQUEST_ADDCALLBACKFILTER);
  } else {
    std::vector<uint8_t> flat;
    TExpToken* tree = const_cast<TExpToken*>(filter.GetExpression());
    if (version >= kServerVersion304) {
      WriteExpressionTree(tree, flat);
    } else {
      // The legacy layout is written from a reshaped copy: the filter's own
      // tree is still the one it evaluates.
      TExpTreeHolder copy(CopyExpressionTree(tree));
      MoveArgumentsToChildren(copy.get());
      WriteLegacyExpressionTree(copy.get(), flat);
    }
    BeginCursorRequest(REQUEST_ADDEXPRFILTER);
    PutRequestU32(session, static_cast<uint32_t>(flat.size()));
    session.PutRequestParam(flat.data(), static_cast<uint32_t>(flat.size()));
    PutRequestU8(session, ownsTree ? 1 : 0);
  }
  PutRequestU8(session, filter.GetEvaluateLast() ? 1 : 0);
  PutRequestU8(session, filter.GetLimit() ? 1 : 0);
  if (version >= kServerVersion311) PutRequestU8(session, filter.GetEstimate() ? 1 : 0);
  SendCursorRequest();
  const uint32_t handle = GetReplyU32(session);
  const uint8_t level = filter.IsCallbackFilter() ? 0 : GetReplyU8(session);
  filter.SetRemoteHandle(handle);
  filter.SetOptimizeLevel(level);
}

void TDataCursor::RemoteDropFilter(TFilter* filter) {
  if (filter != nullptr) filtering_.IndexOf(filter);
  BeginCursorRequest(REQUEST_DROPFILTER);
  PutPositionParams();
  PutRequestU32(GetSession(), filter != nullptr ? filter->GetRemoteHandle() : 0);
  SendCursorRequest();
  filtering_.Erase(filter);
  ReadPositionReply();
}

void TDataCursor::RemoteSetFilterActive(TFilter* filter, bool active) {
  if (filter != nullptr) filtering_.IndexOf(filter);
  BeginCursorRequest(active ? REQUEST_ACTIVATEFILTER : REQUEST_DEACTIVATEFILTER);
  PutPositionParams();
  PutRequestU32(GetSession(), filter != nullptr ? filter->GetRemoteHandle() : 0);
  SendCursorRequest();
  for (const std::unique_ptr<TFilter>& f : filtering_.List()) {
    if (filter != nullptr && f.get() != filter) continue;
    if (active) {
      f->Activate();
    } else {
      f->Deactivate();
    }
  }
  ReadPositionReply();
}

void TDataCursor::RaiseRemoteFilterExpression() const {
  RaiseEngineError(ORDO_REMOTEINVREQUEST,
                   {.Table = tableName_,
                    .Database = GetDirectoryName(),
                    .Message = "a server's filter keeps the expression it was added with"});
}

}  // namespace ordo
