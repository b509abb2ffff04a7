#pragma once
// TAction: one command of a window, reached from menu items and buttons. Its
// caption, hint and enabled, visible and checked states show on every control
// linked to it; running a linked control without an OnClick of its own runs
// the action's OnExecute.

#include <QKeySequence>
#include <QObject>

#include <functional>
#include <vector>

#include "toolkit/ui/control.h"

namespace tk {

class TAction : public QObject, public TObject {
 public:
  explicit TAction(QObject* owner);
  ~TAction() override;

  QString Caption() const { return caption_; }
  void SetCaption(const QString& caption);
  QString Hint() const { return hint_; }
  void SetHint(const QString& hint);
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool enabled);
  bool Visible() const { return visible_; }
  void SetVisible(bool visible);
  bool Checked() const { return checked_; }
  void SetChecked(bool checked);
  int32_t ImageIndex() const { return imageIndex_; }
  void SetImageIndex(int32_t index);
  int32_t HelpContext() const { return helpContext_; }
  void SetHelpContext(int32_t context) { helpContext_ = context; }
  QKeySequence ShortCut() const { return shortCut_; }
  void SetShortCut(const QKeySequence& shortCut);

  // Runs OnExecute when the action is enabled; true when it ran.
  bool Execute();

  TNotifyEvent OnExecute;

  // Controls showing the action register a refresh routine.
  void LinkClient(QObject* client, std::function<void()> refresh);
  void UnlinkClient(QObject* client);

 private:
  void Changed();
  struct Client {
    QObject* object;
    std::function<void()> refresh;
  };
  QString caption_;
  QString hint_;
  bool enabled_ = true;
  bool visible_ = true;
  bool checked_ = false;
  int32_t imageIndex_ = -1;
  int32_t helpContext_ = 0;
  QKeySequence shortCut_;
  std::vector<Client> clients_;
};

}  // namespace tk
