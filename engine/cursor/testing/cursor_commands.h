#pragma once
// Cursor commands for child processes, an extension of EngineCommands: each
// child keeps named cursors (physical record order) on its directory and
// drives them as a dataset would, so tests script several real processes
// over real byte-range locks.
//
// Commands (one line each; replies "ok [values]" or "err <engine code>"):
//   copen <c> <table> [exclusive]    a cursor before the first record
//   cclose <c>
//   cfirst <c> | cnext <c> | cprior <c> | ccurrent <c>
//                                    -> ok <physical record number> <record id>
//                                    (the record read is kept as the last read)
//   cgoto <c> <n>                    on the bookmark of physical record n
//   cedit <c>                        edit start against the last read record
//   cunlock <c>                      releases the record locked for edit
//   clock <c> <n> | cunlockrec <c> <n>
//   cwlock <c> | cwunlock <c> | chold <c> | crelease <c>
//   cflush <c> [force]
//   cappend <c> <values...> -> ok <n>   cchange <c> <n> <values...>
//   cerase <c> <n>                   the fixture's record writer under the
//                                    cursor's write lock, then the cursor's flush
//   csync <c> <other> -> ok <code>   SetToCursor
//   crefresh <c>
//   cpos <c> -> ok <record number> <physical number> <count> <bof> <eof>
//   call <c> -> ok <records> <sum of record ids>   every record from the start
//   protocol <0 pessimistic | 1 optimistic>
//   cmix <c> <other> <seed> <ops> -> ok <ops>
//                                    a reader's random mix: reads forward and
//                                    back, edit starts with their unlock (never
//                                    on record 1), SetToCursor to the other
//                                    cursor, Refresh, each with strict change
//                                    detection on or off; a record held
//                                    elsewhere or changed is no failure
//   wmix <c> <seed> <ops> -> ok <appends> <deletes>
//                                    a writer's random appends and deletes
//                                    (never of record 1) through cappend and
//                                    cerase's way

#include <functional>

#include "engine/cursor/testing/engine_fixture.h"

namespace ordo::test {

// The extension to hand to EngineCommands (it may be combined with others).
void AddCursorCommands(TChildEngine& engine);

}  // namespace ordo::test
