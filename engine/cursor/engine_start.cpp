#include "engine/cursor/engine_start.h"

#include <exception>

#include "engine/cursor/data_session.h"
#include "engine/files/engine_error.h"
#include "engine/files/engine_globals.h"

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
    DoneEngineGlobals();
    throw;
  }
  gCurrentSession = gEngineSession.get();
  gStarted = true;
}

void StopEngine() {
  if (!gStarted) return;
  std::exception_ptr first;
  std::unique_ptr<TDataSession> session = std::move(gEngineSession);
  gCurrentSession = nullptr;
  try {
    session->Destroy();
  } catch (...) {
    first = std::current_exception();
  }
  session.reset();
  try {
    DoneEngineGlobals();
  } catch (...) {
    if (!first) first = std::current_exception();
  }
  gStarted = false;
  if (first) std::rethrow_exception(first);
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
  if (gCurrentSession == owned.get()) gCurrentSession = nullptr;
  owned->Destroy();
}

}  // namespace ordo
