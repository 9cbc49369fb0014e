// Where the file-a-task panel is built, and how big.
#include <gtest/gtest.h>

#include "shell/window.h"

namespace {

TEST(Panel, SizeAndPlacement) {
  using shell::PanelSize;
  struct Case {
    // Without a request the size is 520 by 249; a request of 300 by 50 is raised to 420 by 98.
    std::optional<PanelSize> asked;
    int width, height;
  } cases[] = {
      {PanelSize{300, 50}, 420, 98},
      {PanelSize{700, 500}, 700, 500},
      {std::nullopt, 520, 249},
      {PanelSize{640, 300}, 640, 300},
  };
  for (const auto& c : cases) {
    auto s = shell::panel_size(c.asked);
    EXPECT_EQ(s.width, c.width);
    EXPECT_EQ(s.height, c.height);
  }
  // Centred across, a third of the spare height down: (1920 - 520) / 2 = 700, (1080 - 249) / 3 =
  // 277.
  EXPECT_EQ(shell::panel_position(0, 0, 1920, 1080, {520, 249}), std::make_pair(700, 277));
  EXPECT_EQ(shell::panel_position(1920, 0, 1280, 1024, {520, 249}), std::make_pair(1920 + 380, 258));
}

}  // namespace
