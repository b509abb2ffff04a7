#pragma once
// What the program uses of the engine besides the dataset components: the
// engine's exception, EOrdoEngineError (its 16-bit ErrorCode, its message
// "Ordo Engine Error # <code> <text>"), by which the program's error handler
// tells an engine failure from any other; and the engine's fixed date text,
// DateToFixedText ("yyyy-mm-dd"), with which the program writes dates into
// filter texts. The program includes no other engine header below this room.

#include "engine/files/engine_error.h"  // IWYU pragma: export
#include "engine/files/text_forms.h"    // IWYU pragma: export

namespace ordo::program {

using ordo::DateToFixedText;
using ordo::EOrdoEngineError;

}  // namespace ordo::program
