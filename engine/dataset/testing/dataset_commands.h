#pragma once
// Dataset commands for child processes, an extension of EngineCommands
// beside the cursor commands (it adds those too): each child keeps named
// datasets (TCursorDataSet) on its directory and drives them as a program
// does, so several-process tests script real datasets in real processes.
//
// Commands (one line each; replies "ok [values]" or "err <engine code>" /
// "err <text>"):
//   dopen <d> <table> [<index>]      opens a dataset (index order when named)
//   dclose <d>
//   dfirst <d> | dnext <d> | dprior <d> | dlast <d> | drefresh <d>
//   dedit <d> | dinsert <d> | dappend <d> | dpost <d> | dcancel <d> | ddelete <d>
//   dset <d> <field> <text>          the field's text ("-" clears it)
//   dget <d> <field> -> ok <text>    ("-" for a null)
//   dstate <d> -> ok <state> <recno> <count> <bof> <eof>
//                                    (state as the toolkit numbers it)
//   dmix <d> <seed> <ops> <keys>
//        -> ok <appended> <edited> <deleted> <cancelled> <refused>
//                                    random appends, edits, deletes and
//                                    cancels on a table of DataSetMixLayout
//                                    (CLAVE unique, drawn from <keys> values);
//                                    a refused post (key, lock or change) is
//                                    counted after checking that the
//                                    dataset still edits with its values,
//                                    then cancelled

#include <string>

#include "engine/cursor/testing/engine_fixture.h"

namespace ordo::test {

// The extension to hand to EngineCommands.
void AddDataSetCommands(TChildEngine& engine);

// The table dmix writes: ID (auto-increment, primary), CLAVE (unique index
// "PorClave", text), NUMERO.
TTableLayout DataSetMixLayout();

}  // namespace ordo::test
