/*
 * Runs the engine's life over a started flag, the owned engine session and a non-owning current
 * pointer, which may be null while the engine runs.
 */
#include "engine/cursor/engine_start.h"

#include <exception>

#include "engine/cursor/data_session.h"
#include "engine/files/engine_error.h"
#include "engine/files/engine_globals.h"
#include "platform/first_error.h"

namespace ordo {

namespace {

bool gStarted = false;
std::unique_ptr<TDataSession> gEngineSession;
TDataSession* gCurrentSession = nullptr;

}  // namespace

void StartEngine() {
  if (gStarted) return;
  InitEngineGlobals();
  try {
    gEngineSession = std::make_unique<TDataSession>(false);
  } catch (...) {
    // The globals came first, so a failed session undoes them; the flag is still false and a later
    // start can retry.
    DoneEngineGlobals();
    throw;
  }
  gCurrentSession = gEngineSession.get();
  gStarted = true;
}

void StopEngine() {
  if (!gStarted) return;
  platform::TFirstError first;
  std::unique_ptr<TDataSession> session = std::move(gEngineSession);
  gCurrentSession = nullptr;
  // The session goes before the globals, and an error held here must not keep the remaining steps
  // from running.
  first.Run([&] { session->Destroy(); });
  session.reset();
  first.Run([] { DoneEngineGlobals(); });
  gStarted = false;
  first.Raise();
}

bool IsEngineStarted() noexcept {
  return gStarted;
}

TDataSession* GetCurrentSession() {
  if (!gStarted) RaiseEngineError(ORDO_NOTINITIALIZED);
  return gCurrentSession;
}

void SetCurrentSession(TDataSession* session) noexcept {
  gCurrentSession = session;
}

std::unique_ptr<TDataSession> CreateSession(bool serverSide) {
  return std::make_unique<TDataSession>(serverSide);
}

void FreeSession(std::unique_ptr<TDataSession>& session) {
  if (!session) return;
  std::unique_ptr<TDataSession> owned = std::move(session);
  // Cleared before Destroy, which may raise, so the current pointer cannot be left dangling.
  if (gCurrentSession == owned.get()) gCurrentSession = nullptr;
  owned->Destroy();
}

}  // namespace ordo
