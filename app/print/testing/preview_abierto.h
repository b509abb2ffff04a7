#pragma once
// Waiting for the preview window in window tests. PreviewReport runs its own
// modal loop until the window closes, so a test arms a check before the call
// that opens the window; the check runs from that loop once the window is on
// screen with its report finished (or failed) and must close it. A check
// that never gets its moment, or leaves the window open, fails the test and
// lets the pages go, so PreviewReport returns and the run goes on.

#include <QStringList>

#include <functional>

namespace marvolen {
class TFormQRepPreview;
}

namespace marvolen::test {

// The preview window on screen, if any.
TFormQRepPreview* Preview_Abierto();

// The preview window on screen with its report finished or failed, if any.
TFormQRepPreview* Preview_Terminado();

// Lets go of the pages of a preview still open (a failed test), so
// PreviewReport returns.
void Soltar_Preview();

// Runs Accion once Condicion holds, checked every few milliseconds from the
// event loop. After 20 s the test fails and any open preview is let go.
void Cuando(std::function<bool()> condicion, std::function<void()> accion);

// Runs Accion on the preview once it is active with its report finished or
// failed; Accion must close it (an open window is let go, failing the test).
void Al_Terminar_Preview(std::function<void(TFormQRepPreview* form)> accion);

// The texts of every page the preview shows, pages joined in order.
QStringList Textos_Preview(const TFormQRepPreview* form);

}  // namespace marvolen::test
