#pragma once
// TObject and TComponent: the roots of the toolkit's objects.
//
// TObject is the polymorphic root that events name as their sender.
//
// TComponent adds ownership, names and notification:
//  - Ownership. A component created with an owner is inserted into the
//    owner's list of components; the owner deletes its components (last
//    first) when it is destroyed. Owned components must therefore be
//    allocated with new; deleting an owned component earlier removes it from
//    its owner's list. Components() enumerates the owned list in insertion
//    order.
//  - Names. Name() is the component's name; SetName is virtual so a class can
//    react to a rename (a session renames itself after its component).
//  - Notification. When a component is inserted into or removed from an
//    owner, the owner's Notification(component, opInsert / opRemove) runs,
//    and TComponent::Notification passes it on to every owned component, so
//    the siblings hear of each other. FreeNotification(other) asks to be told
//    (Notification(other, opRemove)) when the other component is destroyed,
//    whoever owns it; the request is mutual and is dropped when either side
//    goes.
//  - State. csLoading is set between BeginLoading and EndLoading (values
//    such as a dataset's Active are only remembered while loading and applied
//    by Loaded, which EndLoading runs); csDestroying is set once destruction
//    has begun (the owner's destructor marks its components first), so a
//    component can skip work that makes no sense while the house comes down.
//
// Two consequences of C++ object lifetime:
//  - A component created with an owner is inserted (and announced) from
//    TComponent's constructor, when its own class is not built yet: an
//    opInsert receiver may keep or compare the pointer but must not ask the
//    newcomer's class. A class that must be seen by its siblings with its
//    full type creates the component without owner and InsertComponent()s
//    it afterwards.
//  - A destructor body runs before TComponent's: a class whose destructor
//    asks Destroying() calls MarkDestroying() first, and releases in its own
//    destructor whatever needs its virtual functions (a dataset closes
//    itself there).
//
// Components live on one thread; nothing here takes a lock.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/data/set.h"

namespace tk {

class TObject {
 public:
  TObject() = default;
  virtual ~TObject() = default;
  TObject(const TObject&) = delete;
  TObject& operator=(const TObject&) = delete;
};

// An event that only names its sender.
using TNotifyEvent = std::function<void(TObject* sender)>;

enum TOperation : uint8_t { opInsert, opRemove };

enum TComponentStateFlag : uint8_t { csLoading, csDestroying };
using TComponentState = TSet<TComponentStateFlag>;

class TComponent : public TObject {
 public:
  explicit TComponent(TComponent* owner);
  ~TComponent() override;

  TComponent* Owner() const noexcept { return owner_; }
  int32_t ComponentCount() const noexcept { return static_cast<int32_t>(components_.size()); }
  // The owned component at index (raises EListError outside 0..Count-1).
  TComponent* Components(int32_t index) const;
  // Position in the owner's list, -1 without owner.
  int32_t ComponentIndex() const noexcept;
  // The first owned component of that name (ASCII case ignored), or nullptr.
  TComponent* FindComponent(std::string_view name) const noexcept;

  // Moves an unowned or foreign component into this one's list (removing it
  // from its former owner first) / out of it (it becomes unowned).
  void InsertComponent(TComponent* component);
  void RemoveComponent(TComponent* component);

  const std::string& Name() const noexcept { return name_; }
  virtual void SetName(const std::string& name);

  TComponentState ComponentState() const noexcept { return state_; }
  bool Loading() const noexcept { return state_.Contains(csLoading); }
  bool Destroying() const noexcept { return state_.Contains(csDestroying); }

  // The loading bracket: BeginLoading marks this component and the ones it
  // owns (and every one inserted before EndLoading) as loading; EndLoading
  // clears the mark on all of them, then calls Loaded on this component and
  // on each owned one, in order.
  void BeginLoading();
  void EndLoading();

  // Mutual destruction notice (see above).
  void FreeNotification(TComponent* component);
  void RemoveFreeNotification(TComponent* component);

  // Deletes every owned component, last first.
  void DestroyComponents();

  // Marks this component and its owned ones as being destroyed.
  void MarkDestroying();

 protected:
  // Called after loading ends; the component applies what it remembered.
  virtual void Loaded();
  // See the class comment; overrides call the inherited one.
  virtual void Notification(TComponent* component, TOperation operation);

 private:
  void InsertOwned(TComponent* component);
  void RemoveOwned(TComponent* component);
  void SetLoadingTree(bool on);
  void LoadedTree();

  TComponent* owner_ = nullptr;
  std::vector<TComponent*> components_;
  std::vector<TComponent*> freeNotifies_;
  std::string name_;
  TComponentState state_;
};

}  // namespace tk
