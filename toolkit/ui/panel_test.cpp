// Panels: the border and bevels shrink the area aligned children get.
#include "toolkit/ui/panel.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "toolkit/ui/form.h"

namespace tk {
namespace {

// The child is aligned before the panel's frame is set, so each case also proves that the setters
// realign children already in place.
TEST(PanelTest, BordersAndBevelsShrinkTheAreaAlignedChildrenGet) {
  struct Case {
    TBevelCut outer;
    TBevelCut inner;
    int32_t bevelWidth;
    int32_t borderWidth;
    TBorderStyle border;
    int32_t margin;
  };
  const std::vector<Case> cases = {
      {bvNone, bvNone, 1, 0, bsNone, 0},    {bvRaised, bvNone, 1, 0, bsNone, 1},
      {bvNone, bvLowered, 2, 4, bsNone, 6}, {bvRaised, bvLowered, 1, 4, bsSingle, 7},
      {bvSpace, bvNone, 3, 0, bsNone, 3},
  };
  for (const Case& c : cases) {
    // A new panel for each case, since the setters would otherwise carry values over from the case
    // before.
    TPanel panel(nullptr);
    panel.SetBounds(0, 0, 200, 100);
    auto* child = new TPanel(&panel);
    child->SetAlign(alClient);
    panel.SetBevelOuter(c.outer);
    panel.SetBevelInner(c.inner);
    panel.SetBevelWidth(c.bevelWidth);
    panel.SetBorderWidth(c.borderWidth);
    panel.SetBorderStyle(c.border);
    EXPECT_EQ(child->Left(), c.margin);
    EXPECT_EQ(child->Top(), c.margin);
    // The margin is lost on both sides: for a border of 4 and one bevel of 2 it is 6, which leaves
    // 188 by 88 of 200 by 100.
    EXPECT_EQ(child->Width(), 200 - 2 * c.margin);
    EXPECT_EQ(child->Height(), 100 - 2 * c.margin);
  }
}

}  // namespace
}  // namespace tk
