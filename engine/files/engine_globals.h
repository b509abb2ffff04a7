#pragma once
// The engine's process-wide objects that live from engine start to engine
// stop: the expression token pool, the records bitmap pool, the
// collation-map cache and the file registry (the format-settings lock is a
// static of the platform layer and needs no creation).
//
// InitEngineGlobals creates them in that order and DoneEngineGlobals frees
// them in the reverse order, so nothing is freed while a later object may
// still hand items back to it. The file layer cannot see the rooms above it,
// so each room registers its own objects with RegisterEngineGlobals and an
// order number (the kGlobalsOrder* constants below); the file layer's own
// pools are built in. Start, stop and start again is allowed; a second start
// without a stop, or a stop without a start, does nothing.

#include <functional>
#include <string>
#include <string_view>

namespace ordo {

// Order numbers of the engine's globals; lower numbers are created first and
// freed last.
inline constexpr int kGlobalsOrderExpTokenPool = 10;
inline constexpr int kGlobalsOrderBitmapPool = 20;
inline constexpr int kGlobalsOrderCollationCache = 30;
inline constexpr int kGlobalsOrderFileRegistry = 40;
inline constexpr int kGlobalsOrderFormatSettingsLock = 50;

using TEngineGlobalsHook = std::function<void()>;

// Adds a pair of create and free routines under a name. A name that is
// already registered is left as it was (False). When the engine's globals
// are active, init runs at once so that the next DoneEngineGlobals pairs with
// it. Returns True when added, so a room can register from a namespace-scope
// initialiser of the unit that holds its pool.
bool RegisterEngineGlobals(int order, std::string_view name, TEngineGlobalsHook init,
                           TEngineGlobalsHook done);
// Removes a registration (running its Done first when the globals are
// active). False when the name is not registered.
bool UnregisterEngineGlobals(std::string_view name);

// Creates the globals in order. When one creation fails, those already made
// are freed again in reverse order and the failure passes on.
void InitEngineGlobals();
// Frees the globals in reverse order. Every free routine runs even when one
// fails; the first failure passes on afterwards.
void DoneEngineGlobals();
// True between InitEngineGlobals and DoneEngineGlobals.
bool EngineGlobalsActive() noexcept;

// True only on the 9x family of a platform this engine does not run on; set
// (to False) at engine start and kept for the routines that ask.
extern bool Windows95;

}  // namespace ordo
