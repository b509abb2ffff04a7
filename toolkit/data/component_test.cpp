/*
 * Exercises ownership, announcements, mutual destruction notices and the loading bracket. Most
 * tests use a probe that writes what it hears into a shared log, so the order of calls can be
 * compared as a list of strings. Logs are cleared after the setup, because building the tree
 * produces messages of its own.
 */
#include "toolkit/data/component.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "toolkit/data/database_error.h"

namespace tk {
namespace {

// A component that records what it hears, into a log shared by a test.
class TProbe : public TComponent {
 public:
  TProbe(TComponent* owner, std::string name, std::vector<std::string>* log)
      : TComponent(owner), log_(log) {
    // The base constructor has already announced the probe by now, so listeners logged its
    // insertion with an empty name.
    SetName(name);
  }
  ~TProbe() override {
    if (log_ != nullptr)
      log_->push_back(Name() + " destroyed" + (Destroying() ? " (destroying)" : ""));
  }
  TComponent* LastRemoved = nullptr;
  // Starts as true, so that a false afterwards proves Loaded ran with the mark cleared.
  bool LoadingWhenLoaded = true;

 protected:
  void Loaded() override {
    TComponent::Loaded();
    LoadingWhenLoaded = Loading();
    if (log_ != nullptr) log_->push_back(Name() + " loaded");
  }
  void Notification(TComponent* component, TOperation operation) override {
    // The inherited call reaches the owned components first, which is why their entries come
    // before the owner's in the log.
    TComponent::Notification(component, operation);
    if (log_ != nullptr)
      log_->push_back(Name() + (operation == opInsert ? " +" : " -") + component->Name());
    if (operation == opRemove) LastRemoved = component;
  }

 private:
  std::vector<std::string>* log_;
};

TEST(Component, OwnerFreesItsComponentsLastFirstAndSiblingsHearOfEachRemoval) {
  std::vector<std::string> log;
  auto* owner = new TProbe(nullptr, "Owner", &log);
  auto* a = new TProbe(owner, "A", &log);
  new TProbe(owner, "B", &log);
  EXPECT_EQ(owner->ComponentCount(), 2);
  EXPECT_EQ(owner->Components(0), a);
  EXPECT_EQ(owner->FindComponent("b")->Name(), "B");
  EXPECT_EQ(a->ComponentIndex(), 0);
  log.clear();
  // The owner's probe part is gone before its components are deleted, so its Notification override
  // no longer runs and no "Owner -B" appears. B goes first and A hears of it; when A goes, no
  // sibling is left to tell.
  delete owner;
  // The owner's own destructor body runs before the base marks the tree;
  // its components are marked before they go.
  const std::vector<std::string> expected = {"Owner destroyed", "B destroyed (destroying)",
                                             "A -B",  // the sibling hears of B's removal
                                             "A destroyed (destroying)"};
  EXPECT_EQ(log, expected);
}

TEST(Component, DeletingAnOwnedComponentLeavesTheOwnersList) {
  TComponent owner(nullptr);
  auto* a = new TComponent(&owner);
  auto* b = new TComponent(&owner);
  delete a;
  ASSERT_EQ(owner.ComponentCount(), 1);
  EXPECT_EQ(owner.Components(0), b);
  EXPECT_THROW(owner.Components(1), EListError);
  EXPECT_EQ(b->Owner(), &owner);
}

TEST(Component, InsertionIsAnnouncedToTheOwnerAndPassedOnToItsComponents) {
  std::vector<std::string> log;
  TProbe owner(nullptr, "Owner", &log);
  auto* a = new TProbe(&owner, "A", &log);
  log.clear();
  // This one lives on the stack, so it has to leave the owner before the owner would delete it. It
  // has no log, so just the receivers write entries.
  TProbe moved(nullptr, "M", nullptr);
  owner.InsertComponent(&moved);
  EXPECT_EQ(log, (std::vector<std::string>{"A +M", "Owner +M"}));
  log.clear();
  owner.RemoveComponent(&moved);
  EXPECT_EQ(moved.Owner(), nullptr);
  EXPECT_EQ(log, (std::vector<std::string>{"A -M", "Owner -M"}));
  EXPECT_EQ(a->LastRemoved, &moved);
}

TEST(Component, FreeNotificationCrossesOwnersAndEndsWithEitherSide) {
  // With two owners the sibling route cannot deliver the notice, so it has to come through the
  // mutual request.
  TComponent ownerA(nullptr);
  TComponent ownerB(nullptr);
  auto* watcher = new TProbe(&ownerA, "W", nullptr);
  auto* watched = new TProbe(&ownerB, "X", nullptr);
  watcher->FreeNotification(watched);
  delete watched;
  // Just the pointer value is compared; the object is already gone.
  EXPECT_EQ(watcher->LastRemoved, watched);

  // A watcher that goes first is forgotten: the watched one's destruction
  // must not call into it (ASan would report the use after free).
  auto* second = new TProbe(&ownerB, "Y", nullptr);
  auto* shortLived = new TProbe(&ownerA, "S", nullptr);
  shortLived->FreeNotification(second);
  delete shortLived;
  delete second;
  // W is the one left: X and Y were deleted from the second owner, S from the first.
  EXPECT_EQ(ownerA.ComponentCount(), 1);
  EXPECT_EQ(ownerB.ComponentCount(), 0);
}

TEST(Component, LoadingBracketMarksTheTreeAndCallsLoadedAfterClearingIt) {
  std::vector<std::string> log;
  TProbe owner(nullptr, "Owner", &log);
  auto* a = new TProbe(&owner, "A", &log);
  owner.BeginLoading();
  auto* b = new TProbe(&owner, "B", &log);  // created inside the bracket
  EXPECT_TRUE(a->Loading());
  EXPECT_TRUE(b->Loading());
  log.clear();
  owner.EndLoading();
  EXPECT_FALSE(b->Loading());
  EXPECT_FALSE(owner.LoadingWhenLoaded);
  EXPECT_FALSE(a->LoadingWhenLoaded);
  EXPECT_EQ(log, (std::vector<std::string>{"Owner loaded", "A loaded", "B loaded"}));
  log.clear();
  owner.EndLoading();  // no bracket open: nothing happens
  EXPECT_TRUE(log.empty());
}

}  // namespace
}  // namespace tk
