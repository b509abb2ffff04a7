/*
 * Holds an action's state and tells the linked controls when it changes. Each setter here stores
 * its value before it calls Changed, which runs the refresh routines in the order the clients were
 * linked. A routine gets no argument, so it has to read the new state from the action itself.
 */
#include "toolkit/ui/actions.h"

#include <algorithm>

#include "toolkit/ui/event_guard.h"

namespace tk {

TAction::TAction(QObject* owner) : QObject(owner) {}

TAction::~TAction() = default;

void TAction::Changed() {
  // A refresh may link or unlink clients: walk a copy.
  const std::vector<Client> clients = clients_;
  for (const Client& client : clients) client.refresh();
}

void TAction::SetCaption(const QString& caption) {
  caption_ = caption;
  Changed();
}

void TAction::SetHint(const QString& hint) {
  hint_ = hint;
  Changed();
}

void TAction::SetEnabled(bool enabled) {
  enabled_ = enabled;
  Changed();
}

void TAction::SetVisible(bool visible) {
  visible_ = visible;
  Changed();
}

void TAction::SetChecked(bool checked) {
  checked_ = checked;
  Changed();
}

void TAction::SetImageIndex(int32_t index) {
  imageIndex_ = index;
  Changed();
}

void TAction::SetShortCut(const QKeySequence& shortCut) {
  shortCut_ = shortCut;
  Changed();
}

bool TAction::Execute() {
  if (!enabled_ || !OnExecute) return false;
  Fire(this, [&] { OnExecute(this); });
  return true;
}

void TAction::LinkClient(QObject* client, std::function<void()> refresh) {
  // Dropping an earlier link first keeps one entry per client: linking again replaces the refresh
  // routine instead of running two.
  UnlinkClient(client);
  clients_.push_back({client, std::move(refresh)});
}

void TAction::UnlinkClient(QObject* client) {
  clients_.erase(std::remove_if(clients_.begin(), clients_.end(),
                                [client](const Client& c) { return c.object == client; }),
                 clients_.end());
}

}  // namespace tk
