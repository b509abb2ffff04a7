#pragma once
// The remote backend's copy of a table's file headers. A remote table's
// files are never opened in this process: the server's replies give the
// headers (after an open) and the counters (after a change), and each item is
// checked as if it were read from disk before the file takes it
// (ORDO_HEADERCORRUPT; a reply that ends early raises as the reply does).
// A header that fails part-way leaves the file's earlier image in place.

#include "engine/cursor/remote_params.h"

namespace ordo {

class TBlobFile;
class TDataFile;
class TIndexFile;

// The data header, then one parameter per field descriptor.
void ReadRemoteDataHeader(TDataFile& file, TReplyParams& reply);
// The record count (u32), the last record id (u32) and the last update stamp
// (8 bytes), each its own parameter.
void ReadRemoteDataCounters(TDataFile& file, TReplyParams& reply);
// The whole header page of the index file.
void ReadRemoteIndexHeader(TIndexFile& file, TReplyParams& reply);
// The index file's record count (u32).
void ReadRemoteIndexRecordCount(TIndexFile& file, TReplyParams& reply);
// The blob file's header.
void ReadRemoteBlobHeader(TBlobFile& file, TReplyParams& reply);

}  // namespace ordo
