#pragma once
// The engine's process-wide life: started once before the first engine
// session is used, stopped when the default session goes away, and startable
// again afterwards with fresh globals and a new session.
//
// Starting creates the engine's globals (InitEngineGlobals: token, bitmap and
// collation pools, the file registry) and the engine's own session, which
// becomes the current one; the engine counts as started only once both
// exist. Stopping frees the engine's own session (whichever session is
// current at that moment), clears the current session and frees the
// globals. Other sessions are made and freed by their owners with
// CreateSession and FreeSession.
//
// The routines take no lock of their own: callers (the session components)
// serialise them.

#include <memory>

namespace ordo {

class TDataSession;

// Nothing when started already. A failure leaves the engine stopped, with
// nothing created.
void StartEngine();
// Nothing when stopped. Everything is freed even when releasing the
// session's tables fails; the first error is raised afterwards.
void StopEngine();
bool IsEngineStarted() noexcept;

// The current session; ORDO_NOTINITIALIZED while the engine is stopped.
TDataSession* GetCurrentSession();
// Makes another session (or none) current, without any check.
void SetCurrentSession(TDataSession* session) noexcept;

// A new session, owned by the caller.
std::unique_ptr<TDataSession> CreateSession(bool serverSide = false);
// Frees a session (nothing for none); when it was the current one there is
// no current session afterwards. Releasing its directories' tables may
// raise after everything was released.
void FreeSession(std::unique_ptr<TDataSession>& session);

}  // namespace ordo
