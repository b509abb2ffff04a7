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
#include <memory>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/data_session.h"
#include "engine/cursor/remote_backend.h"
#include "engine/expr/flat_tree.h"
#include "engine/files/engine_error.h"

namespace ordo {

std::unique_ptr<TFilter> TRemoteBackend::MakeFilter(std::optional<std::string_view> text,
                                                    TExpToken* tree, TFilterCallback callback,
                                                    void* callbackData,
                                                    const TFilterOptions& options) {
  TDataCursor& c = cursor_;
  std::unique_ptr<TFilter> made =
      c.filtering_.Make(c, text, tree, callback, callbackData, options, true);
  TFilter& filter = *made;
  const bool ownsTree = options.OwnsTree || text.has_value();
  TDataSession& session = c.GetSession();
  const int64_t version = session.GetServerVersion();
  if (filter.IsCallbackFilter()) {
    BeginCursorRequest(REQUEST_ADDCALLBACKFILTER);
  } else {
    std::vector<uint8_t> flat;
    TExpToken* expression = const_cast<TExpToken*>(filter.GetExpression());
    if (version >= kServerVersion304) {
      WriteExpressionTree(expression, flat);
    } else {
      // The legacy layout is written from a reshaped copy: the filter's own
      // tree is still the one it evaluates.
      TExpTreeHolder copy(CopyExpressionTree(expression));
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
  return made;
}

void TRemoteBackend::DropFilter(TFilter* filter) {
  TDataCursor& c = cursor_;
  if (filter != nullptr) c.filtering_.IndexOf(filter);
  BeginCursorRequest(REQUEST_DROPFILTER);
  PutPositionParams();
  PutRequestU32(c.GetSession(), filter != nullptr ? filter->GetRemoteHandle() : 0);
  SendCursorRequest();
  c.filtering_.Erase(filter);
  ReadPositionReply();
}

void TRemoteBackend::SetFilterActive(TFilter* filter, bool active) {
  TDataCursor& c = cursor_;
  if (filter != nullptr) c.filtering_.IndexOf(filter);
  BeginCursorRequest(active ? REQUEST_ACTIVATEFILTER : REQUEST_DEACTIVATEFILTER);
  PutPositionParams();
  PutRequestU32(c.GetSession(), filter != nullptr ? filter->GetRemoteHandle() : 0);
  SendCursorRequest();
  for (const std::unique_ptr<TFilter>& f : c.filtering_.List()) {
    if (filter != nullptr && f.get() != filter) continue;
    if (active) {
      f->Activate();
    } else {
      f->Deactivate();
    }
  }
  ReadPositionReply();
}

// The filter's expression lives on the server, and no request replaces it.
void TRemoteBackend::SetFilterExpression(TExpToken*, TFilter*) {
  RaiseEngineError(ORDO_REMOTEINVREQUEST,
                   {.Table = cursor_.tableName_,
                    .Database = cursor_.GetDirectoryName(),
                    .Message = "a server's filter keeps the expression it was added with"});
}

}  // namespace ordo
