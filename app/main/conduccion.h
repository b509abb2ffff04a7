#pragma once
// The program driven by another process (a scripted run of the whole
// program): when the environment variable MARVOLEN_CONDUCTOR names a local
// socket, the toolkit's window driver listens there, with two commands of
// the program's own:
//
//   pdf FILE    the preview window open now prints to that PDF file (in
//               place of the system's printer) when its "Imprimir" runs
//   enlaces     the links the program opened, one a line, oldest first
//
// While driven, links go to that list instead of the desktop's opener, so
// a run never starts a browser or a mail program. Without the variable
// nothing changes and nothing listens.

namespace marvolen {

inline constexpr const char* kVariableConductor = "MARVOLEN_CONDUCTOR";

// Starts the driver when the environment asks for it; true when it listens.
bool Iniciar_Conduccion();

}  // namespace marvolen
