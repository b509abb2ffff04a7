/*
 * Mirrors a tree of menu items onto Qt actions and submenus. The display setters store a value in
 * the item and call Refresh, which rewrites the whole QAction from the fields, so the fields hold
 * the truth and the QAction is a copy. Add links an item into the tree and places its action in a
 * submenu or on the menu bar; a click returns through the action's triggered signal to Click.
 * Items own their sub-items and leave the parent's list when destroyed.
 */
#include "toolkit/ui/menus.h"

#include <QAction>
#include <QMenu>

#include <algorithm>

#include "toolkit/ui/actions.h"
#include "toolkit/ui/event_guard.h"
#include "toolkit/ui/image_list.h"

namespace tk {

TMenuItem::TMenuItem(QObject* owner) : QObject(owner), qaction_(new QAction(this)) {
  // Qt has already toggled a checkable action when triggered arrives, so the stored state is put
  // back before the handler runs.
  connect(qaction_, &QAction::triggered, this, [this] {
    // Checking is the handler's business, as with every menu item.
    qaction_->setChecked(checked_);
    Click();
  });
}

TMenuItem::~TMenuItem() {
  if (action_) action_->UnlinkClient(this);
  // Each child's destructor erases itself from items_, so the loop needs a copy. Leaving the
  // children to ~QObject would be too late, as items_ is gone by then.
  const std::vector<TMenuItem*> children = items_;
  for (TMenuItem* child : children) delete child;
  if (parent_) {
    auto& siblings = parent_->items_;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
  }
}

TImageList* TMenuItem::Images() const {
  // The nearest list wins: the item's own, then its parent's, and so on up to the root.
  for (const TMenuItem* item = this; item; item = item->parent_)
    if (item->images_) return item->images_;
  return nullptr;
}

void TMenuItem::SetImages(TImageList* images) {
  images_ = images;
  Refresh();
  for (TMenuItem* item : items_) item->Refresh();
}

void TMenuItem::Refresh() {
  qaction_->setSeparator(IsLine());
  qaction_->setText(IsLine() ? QString() : caption_);
  qaction_->setEnabled(enabled_);
  qaction_->setVisible(visible_);
  // Set before the checked state, because Qt shows a check mark only on a checkable action.
  qaction_->setCheckable(checked_ || radioItem_);
  qaction_->setChecked(checked_);
  qaction_->setShortcut(shortCut_);
  qaction_->setStatusTip(hint_);
  TImageList* images = Images();
  if (images && imageIndex_ >= 0 && imageIndex_ < images->Count())
    qaction_->setIcon(QIcon(QPixmap::fromImage(images->Image(imageIndex_))));
  else
    qaction_->setIcon(QIcon());
}

void TMenuItem::SetCaption(const QString& caption) {
  caption_ = caption;
  Refresh();
}

void TMenuItem::SetEnabled(bool enabled) {
  enabled_ = enabled;
  Refresh();
}

void TMenuItem::SetVisible(bool visible) {
  visible_ = visible;
  Refresh();
}

void TMenuItem::SetChecked(bool checked) {
  checked_ = checked;
  // With A and B as radio items of group 1 and A checked, checking B clears A's field and
  // refreshes it. Unchecking an item leaves its siblings alone.
  if (checked_ && radioItem_ && parent_)
    for (TMenuItem* sibling : parent_->items_)
      if (sibling != this && sibling->radioItem_ && sibling->groupIndex_ == groupIndex_ &&
          sibling->checked_) {
        sibling->checked_ = false;
        sibling->Refresh();
      }
  Refresh();
}

void TMenuItem::SetRadioItem(bool radio) {
  radioItem_ = radio;
  Refresh();
}

void TMenuItem::SetImageIndex(int32_t index) {
  imageIndex_ = index;
  Refresh();
}

void TMenuItem::SetShortCut(const QKeySequence& shortCut) {
  shortCut_ = shortCut;
  Refresh();
}

void TMenuItem::SetHint(const QString& hint) {
  hint_ = hint;
  Refresh();
}

void TMenuItem::SetAction(TAction* action) {
  // The old action must drop its callback to this item before action_ is replaced.
  if (action_) action_->UnlinkClient(this);
  action_ = action;
  if (action_) {
    action_->LinkClient(this, [this] { UpdateFromAction(); });
    UpdateFromAction();
  }
}

void TMenuItem::UpdateFromAction() {
  if (!action_) return;
  caption_ = action_->Caption();
  hint_ = action_->Hint();
  enabled_ = action_->Enabled();
  visible_ = action_->Visible();
  checked_ = action_->Checked();
  imageIndex_ = action_->ImageIndex();
  shortCut_ = action_->ShortCut();
  Refresh();
}

QMenu* TMenuItem::EnsureSubmenu() {
  if (!submenu_) {
    // Stays owned by the item, since QAction::setMenu does not take ownership.
    submenu_ = std::make_unique<QMenu>();
    qaction_->setMenu(submenu_.get());
    connect(submenu_.get(), &QMenu::aboutToShow, this, [this] {
      if (OnClick) Fire(this, [&] { OnClick(this); });
    });
  }
  return submenu_.get();
}

void TMenuItem::Add(TMenuItem* item) {
  if (item->parent_) {
    auto& siblings = item->parent_->items_;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), item), siblings.end());
  }
  item->parent_ = this;
  item->setParent(this);
  items_.push_back(item);
  if (placeChild_)
    placeChild_(item);
  else
    EnsureSubmenu()->addAction(item->qaction_);
  // Comes after parent_ is set, so that the icon can be found in an ancestor's image list.
  item->Refresh();
}

TMenuItem* TMenuItem::AddItem(const QString& caption, TNotifyEvent onClick) {
  auto* item = new TMenuItem(this);
  item->caption_ = caption;
  item->OnClick = std::move(onClick);
  Add(item);
  return item;
}

void TMenuItem::Clear() {
  const std::vector<TMenuItem*> children = items_;
  for (TMenuItem* child : children) delete child;
}

void TMenuItem::Click() {
  if (OnClick)
    Fire(this, [&] { OnClick(this); });
  else if (action_)
    action_->Execute();
}

TMainMenu::TMainMenu(QWidget* owner) : QMenuBar(owner), root_(new TMenuItem(this)) {
  hide();
  // Must be set before entries are added; without it Add would put them in a submenu of the root.
  root_->placeChild_ = [this](TMenuItem* item) { addAction(item->QtAction()); };
}

TPopupMenu::TPopupMenu(QObject* owner) : QObject(owner), root_(new TMenuItem(this)) {
  // Made at once, so that Popup has a menu to run even without entries.
  root_->EnsureSubmenu();
}

TPopupMenu::~TPopupMenu() = default;

QMenu* TPopupMenu::Menu() const {
  return root_->SubMenu();
}

void TPopupMenu::Popup(int32_t x, int32_t y) {
  if (OnPopup) Fire(this, [&] { OnPopup(this); });
  root_->SubMenu()->exec(QPoint(x, y));
}

}  // namespace tk
