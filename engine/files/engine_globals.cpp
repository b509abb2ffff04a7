#include "engine/files/engine_globals.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <vector>

#include "engine/files/file_list.h"
#include "engine/files/locale.h"
#include "engine/files/records_bitmap.h"
#include "platform/first_error.h"
#include "platform/heap_policy.h"

namespace ordo {

bool Windows95 = false;

namespace {

struct THookEntry {
  int Order;
  std::string Name;
  TEngineGlobalsHook Init;
  TEngineGlobalsHook Done;
  bool Started = false;
};

// The registry of hooks. Built on first use so that registrations made by
// namespace-scope initialisers of other units find it ready.
struct TGlobalsRegistry {
  std::recursive_mutex Lock;
  std::vector<THookEntry> Hooks;  // kept sorted by order, then registration
  bool Active = false;

  TGlobalsRegistry() {
    Hooks.push_back({kGlobalsOrderBitmapPool, "RecordsBitmapPool", InitRecordsBitmapPool,
                     DoneRecordsBitmapPool});
    Hooks.push_back(
        {kGlobalsOrderCollationCache, "CollationMaps", InitLanguageCharMaps, DoneLanguageCharMaps});
    Hooks.push_back(
        {kGlobalsOrderFileRegistry, "FileRegistry", CreateFileRegistry, FreeFileRegistry});
  }
};

TGlobalsRegistry& Registry() {
  static TGlobalsRegistry* registry = new TGlobalsRegistry();  // lives to the process's end
  return *registry;
}

// Runs a started hook's Done. The routine is copied first: it may change the
// registry while it runs.
void RunDone(THookEntry& hook, platform::TFirstError& first) {
  if (!hook.Started) return;
  hook.Started = false;
  const TEngineGlobalsHook done = hook.Done;
  first.Run([&] {
    if (done) done();
  });
}

}  // namespace

bool RegisterEngineGlobals(int order, std::string_view name, TEngineGlobalsHook init,
                           TEngineGlobalsHook done) {
  auto& r = Registry();
  std::lock_guard<std::recursive_mutex> guard(r.Lock);
  for (const auto& h : r.Hooks)
    if (h.Name == name) return false;
  auto pos = std::upper_bound(r.Hooks.begin(), r.Hooks.end(), order,
                              [](int value, const THookEntry& h) { return value < h.Order; });
  pos = r.Hooks.insert(pos, THookEntry{order, std::string(name), std::move(init), std::move(done)});
  if (r.Active) {
    const std::string key(name);
    const TEngineGlobalsHook startHook = pos->Init;
    auto byName = [&](const THookEntry& h) { return h.Name == key; };
    try {
      if (startHook) startHook();
    } catch (...) {
      // A pool that could not be made is not registered.
      auto it = std::find_if(r.Hooks.begin(), r.Hooks.end(), byName);
      if (it != r.Hooks.end()) r.Hooks.erase(it);
      throw;
    }
    auto it = std::find_if(r.Hooks.begin(), r.Hooks.end(), byName);
    if (it != r.Hooks.end()) it->Started = true;
  }
  return true;
}

bool UnregisterEngineGlobals(std::string_view name) {
  auto& r = Registry();
  std::lock_guard<std::recursive_mutex> guard(r.Lock);
  auto it = std::find_if(r.Hooks.begin(), r.Hooks.end(),
                         [&](const THookEntry& h) { return h.Name == name; });
  if (it == r.Hooks.end()) return false;
  THookEntry entry = std::move(*it);
  r.Hooks.erase(it);
  platform::TFirstError failure;
  RunDone(entry, failure);
  failure.Raise();
  return true;
}

void InitEngineGlobals() {
  auto& r = Registry();
  std::lock_guard<std::recursive_mutex> guard(r.Lock);
  if (r.Active) return;
  Windows95 = false;
  // Statements, opens and commits free transfer buffers that the next one
  // needs again: they stay in the process rather than go back to the system.
  platform::KeepFreedMemoryForReuse();
  // A hook may register another one while it runs, so each round looks for
  // the first hook not started yet and marks it by name afterwards.
  for (;;) {
    auto next = std::find_if(r.Hooks.begin(), r.Hooks.end(),
                             [](const THookEntry& h) { return !h.Started; });
    if (next == r.Hooks.end()) break;
    const std::string name = next->Name;
    const TEngineGlobalsHook init = next->Init;
    try {
      if (init) init();
    } catch (...) {
      platform::TFirstError ignored;
      for (size_t j = r.Hooks.size(); j-- > 0;) RunDone(r.Hooks[j], ignored);
      throw;
    }
    for (auto& h : r.Hooks)
      if (h.Name == name) h.Started = true;
  }
  r.Active = true;
}

void DoneEngineGlobals() {
  auto& r = Registry();
  std::lock_guard<std::recursive_mutex> guard(r.Lock);
  if (!r.Active) return;
  r.Active = false;
  platform::TFirstError first;
  for (size_t j = r.Hooks.size(); j-- > 0;) RunDone(r.Hooks[j], first);
  first.Raise();
}

bool EngineGlobalsActive() noexcept {
  auto& r = Registry();
  std::lock_guard<std::recursive_mutex> guard(r.Lock);
  return r.Active;
}

}  // namespace ordo
