/*
 * Maintains the ownership tree and the messages that travel along it. A component has at most one
 * owner, and the owner's list and the component's owner pointer change together. Insertions and
 * removals are announced to the owner, which passes them down to its other components, while
 * freeNotifies_ links pairs that do not share a direct owner. Destruction marks the tree, tells
 * the linked components, deletes the owned ones and then leaves the owner.
 */
#include "toolkit/data/component.h"

#include <algorithm>

#include "toolkit/data/database_error.h"
#include "toolkit/data/text_utils.h"

namespace tk {

TComponent::TComponent(TComponent* owner) {
  if (owner != nullptr) owner->InsertComponent(this);
}

TComponent::~TComponent() {
  MarkDestroying();
  // Tell every component that asked for it; each forgets this one first so
  // that it cannot call back into a list being taken apart.
  std::vector<TComponent*> notifies;
  // The loop runs over a local list, so changes to freeNotifies_ during the calls cannot disturb
  // it.
  notifies.swap(freeNotifies_);
  for (TComponent* other : notifies) {
    auto& list = other->freeNotifies_;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    other->Notification(this, opRemove);
  }
  DestroyComponents();
  // Only the TComponent part is left by now: receivers of this opRemove may compare the pointer,
  // but must not use it as its former class.
  if (owner_ != nullptr) owner_->RemoveComponent(this);
}

TComponent* TComponent::Components(int32_t index) const {
  if (index < 0 || index >= ComponentCount()) ListIndexError(index);
  return components_[static_cast<size_t>(index)];
}

int32_t TComponent::ComponentIndex() const noexcept {
  if (owner_ == nullptr) return -1;
  const auto& list = owner_->components_;
  const auto it = std::find(list.begin(), list.end(), this);
  return it == list.end() ? -1 : static_cast<int32_t>(it - list.begin());
}

TComponent* TComponent::FindComponent(std::string_view name) const noexcept {
  // Unnamed components have an empty name too, so without this test an empty search would find the
  // first of them.
  if (name.empty()) return nullptr;
  for (TComponent* c : components_)
    if (SameText(c->name_, name)) return c;
  return nullptr;
}

void TComponent::InsertComponent(TComponent* component) {
  if (component == nullptr || component == this || component->owner_ == this) return;
  if (component->owner_ != nullptr) component->owner_->RemoveComponent(component);
  InsertOwned(component);
  // The newcomer joins an open loading bracket before it is announced, so receivers already see it
  // as loading.
  if (Loading()) component->SetLoadingTree(true);
  Notification(component, opInsert);
}

void TComponent::RemoveComponent(TComponent* component) {
  if (component == nullptr || component->owner_ != this) return;
  // Removal is announced while the component is still linked; insertion links first and announces
  // after. In both cases the owner pointer is set while handlers run.
  Notification(component, opRemove);
  RemoveOwned(component);
}

void TComponent::InsertOwned(TComponent* component) {
  components_.push_back(component);
  component->owner_ = this;
}

void TComponent::RemoveOwned(TComponent* component) {
  components_.erase(std::remove(components_.begin(), components_.end(), component),
                    components_.end());
  component->owner_ = nullptr;
}

void TComponent::SetName(const std::string& name) {
  name_ = name;
}

void TComponent::BeginLoading() {
  SetLoadingTree(true);
}

void TComponent::EndLoading() {
  if (!Loading()) return;
  // The mark is cleared on the whole tree before the first Loaded runs, so no handler finds a
  // sibling still loading from this bracket.
  SetLoadingTree(false);
  LoadedTree();
}

void TComponent::SetLoadingTree(bool on) {
  state_.Set(csLoading, on);
  for (TComponent* c : components_) c->SetLoadingTree(on);
}

void TComponent::LoadedTree() {
  Loaded();
  // A Loaded handler may create or free components: walk a copy and skip
  // the ones that left meanwhile.
  const std::vector<TComponent*> owned = components_;
  for (TComponent* c : owned)
    if (std::find(components_.begin(), components_.end(), c) != components_.end()) c->LoadedTree();
}

void TComponent::Loaded() {}

void TComponent::Notification(TComponent* component, TOperation operation) {
  // A departing component is forgotten here, so the destructor does not later call through its
  // pointer.
  if (operation == opRemove)
    freeNotifies_.erase(std::remove(freeNotifies_.begin(), freeNotifies_.end(), component),
                        freeNotifies_.end());
  const std::vector<TComponent*> owned = components_;
  for (TComponent* c : owned) {
    if (c == component) continue;
    // A handler may have freed this one since the copy was made, so membership is checked before
    // the pointer is used.
    if (std::find(components_.begin(), components_.end(), c) == components_.end()) continue;
    c->Notification(component, operation);
  }
}

void TComponent::FreeNotification(TComponent* component) {
  if (component == nullptr || component == this) return;
  // Components of one owner already hear of each other through it.
  if (owner_ != nullptr && component->owner_ == owner_) return;
  // Each side records the other once, however often the request is made, so whichever is destroyed
  // first can find and clear the other's entry.
  if (std::find(freeNotifies_.begin(), freeNotifies_.end(), component) == freeNotifies_.end())
    freeNotifies_.push_back(component);
  auto& other = component->freeNotifies_;
  if (std::find(other.begin(), other.end(), this) == other.end()) other.push_back(this);
}

void TComponent::RemoveFreeNotification(TComponent* component) {
  if (component == nullptr) return;
  // Both directions are dropped, including a request that the other component made itself.
  freeNotifies_.erase(std::remove(freeNotifies_.begin(), freeNotifies_.end(), component),
                      freeNotifies_.end());
  auto& other = component->freeNotifies_;
  other.erase(std::remove(other.begin(), other.end(), this), other.end());
}

void TComponent::DestroyComponents() {
  // Each one leaves the list from its own destructor, telling its siblings
  // on the way (they may hold pointers to it).
  while (!components_.empty()) delete components_.back();
}

void TComponent::MarkDestroying() {
  if (state_.Contains(csDestroying)) return;
  state_.Include(csDestroying);
  for (TComponent* c : components_) c->MarkDestroying();
}

}  // namespace tk
