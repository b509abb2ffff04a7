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
//   cerase <c> <n>                   posts of physical record n through the
//                                    cursor (cursor_rows.h): each one locks
//                                    the record, as a program's post does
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
//                                    cerase's way (a deleted slot or a record
//                                    a reader holds is left)
//
// Record changes through the cursor's own posts (values by field position as
// for cappend, the auto-increment field skipped; "-" makes a field blank, "="
// or no word keeps its value):
//   cins <c> <values...> -> ok <n> <id>  AppendRecord of a record made by
//                                    InitRecord with the values
//   cmod <c> <values...>             ModifyRecord of the last read record with
//                                    the values (after cedit or without it)
//   cdel <c>                         DeleteRecord of the last read record
//   ccancel <c>                      CancelRecord
//   seam pwrite|fcntl <errno> <skip> | seam kill <skip> | seam off
//                                    a failure at this process's OS-call seam:
//                                    the call after skip ones fails with errno
//                                    (a pwrite with errno 0 writes nothing);
//                                    kill: the process dies with SIGKILL at
//                                    the pwrite after skip ones
//   rmix <c> <process> <seed> <ops> <keys> <log>
//                        -> ok <appends> <modifies> <deletes> <refused>
//                                    a writer's random appends, modifies and
//                                    deletes on a table of ChangesTableLayout
//                                    (CLAVE drawn from <keys> values, VERSION
//                                    raised by each modify, DUENO the
//                                    process), each modify and delete after an
//                                    edit start; a key, lock or change conflict
//                                    is cancelled (the memo value the post
//                                    opened freed) and counted as refused. Each
//                                    post is logged to the file <log> before
//                                    it starts ("i a|m|d ...") and after it
//                                    returned ("a|m <id> <clave> <nombre>
//                                    <version>", "d <id>" or "r <code>").

#include <functional>
#include <string>

#include "engine/cursor/testing/engine_fixture.h"

namespace ordo::test {

// The extension to hand to EngineCommands (it may be combined with others).
void AddCursorCommands(TChildEngine& engine);

// The table rmix writes: ID (auto-increment, primary), NOMBRE (index
// "PorNombre"), CLAVE (unique index "PorClave"), VERSION and DUENO.
TTableLayout ChangesTableLayout();
// The same with a memo NOTAS, which rmix fills with ChangesMemoText of the
// record's logged contents ("<clave> <nombre> <version>") at every append
// and modify.
TTableLayout ChangesMemoTableLayout();
std::string ChangesMemoText(const std::string& content);

}  // namespace ordo::test
