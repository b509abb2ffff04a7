#pragma once
// TRemoteBlobTransport: how a remote cursor's BLOB values travel. The server
// keeps the values; a value is known by the handle the server gave it
// (TBlobBuffer's transport handle). A load takes the value's size and then,
// when not empty, its bytes from the reply; a save puts handle, size and data
// into the request being built, a free handle and size.
// A size the reply does not carry, or larger than a table holds, is refused
// (ORDO_MEMOCORRUPT) before the value is sized to it.

#include "engine/cursor/remote_params.h"
#include "engine/storage/storage_hooks.h"

namespace ordo {

class TRemoteBlobTransport final : public TBlobTransport {
 public:
  // Reply and request are the session's (they outlive the transport).
  TRemoteBlobTransport(TReplyParams& reply, TRequestParams& request)
      : reply_(reply), request_(request) {}

  void LoadValue(TBlobBuffer& value) override;
  void SaveValue(const TBlobBuffer& value) override;
  void FreeValue(const TBlobBuffer& value) override;

 private:
  TReplyParams& reply_;
  TRequestParams& request_;
};

}  // namespace ordo
