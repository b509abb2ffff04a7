#pragma once
// Menus: TMenuItem (a command, a separator "-" or a submenu), the window's
// TMainMenu bar and TPopupMenu. An item with sub-items fires its OnClick when
// its submenu opens, so a handler can enable the entries first. Radio items of
// one GroupIndex are checked one at a time. Pictures come from the menu's
// image list by ImageIndex.

#include <QKeySequence>
#include <QMenuBar>
#include <QObject>
#include <QPointer>

#include <memory>
#include <vector>

#include "toolkit/ui/actions.h"
#include "toolkit/ui/control.h"

class QAction;
class QMenu;

namespace tk {

class TImageList;

class TMenuItem : public QObject, public TObject {
 public:
  explicit TMenuItem(QObject* owner);
  ~TMenuItem() override;

  QString Caption() const { return caption_; }
  void SetCaption(const QString& caption);
  bool IsLine() const { return caption_ == QStringLiteral("-"); }
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool enabled);
  bool Visible() const { return visible_; }
  void SetVisible(bool visible);
  bool Checked() const { return checked_; }
  void SetChecked(bool checked);
  bool RadioItem() const { return radioItem_; }
  void SetRadioItem(bool radio);
  uint8_t GroupIndex() const { return groupIndex_; }
  void SetGroupIndex(uint8_t index) { groupIndex_ = index; }
  int32_t ImageIndex() const { return imageIndex_; }
  void SetImageIndex(int32_t index);
  QKeySequence ShortCut() const { return shortCut_; }
  void SetShortCut(const QKeySequence& shortCut);
  QString Hint() const { return hint_; }
  void SetHint(const QString& hint);
  TAction* Action() const { return action_; }
  void SetAction(TAction* action);

  // Sub-items; the item takes ownership of those added.
  void Add(TMenuItem* item);
  // A new sub-item with a caption and a click handler.
  TMenuItem* AddItem(const QString& caption, TNotifyEvent onClick = {});
  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  TMenuItem* Items(int32_t index) const { return items_.at(static_cast<size_t>(index)); }
  TMenuItem* Parent() const { return parent_; }
  void Clear();

  // Runs OnClick, or the action without one.
  void Click();

  QAction* QtAction() const { return qaction_; }
  // The submenu of the sub-items (nullptr while there are none).
  QMenu* SubMenu() const { return submenu_.get(); }
  void SetImages(TImageList* images);

  TNotifyEvent OnClick;

 private:
  friend class TMainMenu;
  friend class TPopupMenu;
  QMenu* EnsureSubmenu();
  void Refresh();
  void UpdateFromAction();
  TImageList* Images() const;

  QString caption_;
  bool enabled_ = true;
  bool visible_ = true;
  bool checked_ = false;
  bool radioItem_ = false;
  uint8_t groupIndex_ = 0;
  int32_t imageIndex_ = -1;
  QKeySequence shortCut_;
  QString hint_;
  QPointer<TAction> action_;
  QAction* qaction_;
  std::unique_ptr<QMenu> submenu_;
  std::vector<TMenuItem*> items_;
  TMenuItem* parent_ = nullptr;
  TImageList* images_ = nullptr;
  // Set on the root item of a menu bar: where its direct sub-items go.
  std::function<void(TMenuItem*)> placeChild_;
};

class TMainMenu : public QMenuBar {
 public:
  // The bar shows once a form takes it with SetMenu.
  explicit TMainMenu(QWidget* owner);

  // The top-level entries are the sub-items of this root item.
  TMenuItem* Items() const { return root_; }
  void SetImages(TImageList* images) { root_->SetImages(images); }

 private:
  TMenuItem* root_;
};

class TPopupMenu : public QObject, public TObject {
 public:
  explicit TPopupMenu(QObject* owner);
  ~TPopupMenu() override;

  TMenuItem* Items() const { return root_; }
  void SetImages(TImageList* images) { root_->SetImages(images); }
  bool AutoPopup() const { return autoPopup_; }
  void SetAutoPopup(bool autoPopup) { autoPopup_ = autoPopup; }
  // The control the menu was last shown for.
  QObject* PopupComponent() const { return popupComponent_; }
  void SetPopupComponent(QObject* component) { popupComponent_ = component; }

  // Runs OnPopup, then shows the menu at a screen point and returns once it
  // has closed (after the chosen item ran).
  void Popup(int32_t x, int32_t y);
  // The menu widget while it is shown.
  QMenu* Menu() const;

  TNotifyEvent OnPopup;

 private:
  TMenuItem* root_;
  bool autoPopup_ = true;
  QPointer<QObject> popupComponent_;
};

}  // namespace tk
