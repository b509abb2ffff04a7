#pragma once
// A teacher's day through the real program, shared by the end-to-end test
// and the main-road benchmark: the program's own executable, started in a
// fresh program folder (an empty "Datos"), as scripts/run stages it, with
// its clock fixed at kMomentoRecorrido (MARVOLEN_FECHA), and driven by name
// through its window driver (MARVOLEN_CONDUCTOR) from this process. Each
// step is checked in the tables (read here through the engine while the
// program has them open): three topics and two levels, questions (one with
// a picture chosen in the picture dialog), a header and a footer, an
// automatic exam from two proposal rows with a question added by hand, the
// exam and its answers printed to PDF, the exam saved, reopened from the
// history and printed, a manual exam, a backup, a change and the restore,
// repair and optimise, the access password enabled, the information
// window's links, a second start that only brings the first forward, and a
// new start through the password prompt. Any message box the script does
// not expect fails the run; at the end every table verifies clean and the
// program's error log was never written.
//
// Failures are GoogleTest failures: inside a test they fail it; elsewhere
// (a benchmark) they land in the ad hoc result of the test program's
// UnitTest, where the caller reads them.

#include <QString>
#include <QStringList>

namespace marvolen::test {

// The moment the program's clock stands at during the run, and the date
// the exam is saved with (as the date edit shows it).
inline constexpr const char* kMomentoRecorrido = "2026-03-16T10:30:00";
inline constexpr const char* kFechaRecorrido = "16/03/2026";

// Runs the day. capturas: the folder for the whole-screen shots (PNG,
// numbered in the run's order), the printed PDFs and their pages drawn back
// by pdftoppm, emptied first; empty for a run without shots (the PDFs then
// go to the run's own scratch folder). Returns the files kept there.
QStringList Dia_Del_Profesor(const QString& capturas);

}  // namespace marvolen::test
