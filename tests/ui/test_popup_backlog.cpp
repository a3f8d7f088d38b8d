#include "core/ui/popup_backlog.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace hush {
namespace {

std::vector<std::string> boxes(PopupBacklog& b) {
    std::vector<std::string> out;
    while (auto box = b.next()) out.push_back(*box);
    return out;
}

// A flood of 594 pop-ups makes at most kMaxWaiting boxes: repeats of a waiting text are counted
// on its box, texts beyond the cap are left out and counted on the next box.
TEST(PopupBacklogTest, AFloodIsMergedAndCappedWithItsCounts) {
    PopupBacklog b;
    EXPECT_EQ(b.add("maintenance at 12:00"), PopupBacklog::Added::waiting);
    EXPECT_EQ(b.add("server full"), PopupBacklog::Added::waiting);
    EXPECT_EQ(b.add("maintenance at 12:00"), PopupBacklog::Added::merged);
    for (int i = 0; i < 591; ++i) {
        const auto added = b.add("notice " + std::to_string(i));
        EXPECT_EQ(added, i < 3 ? PopupBacklog::Added::waiting : PopupBacklog::Added::leftOut) << i;
    }
    EXPECT_EQ(b.waitingCount(), PopupBacklog::kMaxWaiting);
    EXPECT_EQ(boxes(b),
              (std::vector<std::string>{"maintenance at 12:00\n\n(received 2 times)\n\n"
                                        "(588 more messages in the log)",
                                        "server full", "notice 0", "notice 1", "notice 2"}));
    EXPECT_FALSE(b.next());

    // Texts that come while a box is shown join what waits; a count is told once.
    b.add("a");
    b.add("b");
    EXPECT_EQ(*b.next(), "a");
    for (int i = 0; i < 4; ++i) b.add("c");
    for (int i = 0; i < 8; ++i) b.add("d" + std::to_string(i));
    EXPECT_EQ(boxes(b), (std::vector<std::string>{"b\n\n(5 more messages in the log)",
                                                  "c\n\n(received 4 times)", "d0", "d1", "d2"}));
}

TEST(PopupBacklogTest, ALongTextIsCutAndStillMergesWithItsRepeats) {
    PopupBacklog b;
    const std::string huge(200'000, 'x');
    b.add(huge);
    b.add(huge);
    const auto box = b.next();
    ASSERT_TRUE(box);
    EXPECT_EQ(*box, std::string(PopupBacklog::kMaxTextBytes, 'x') +
                        "… (200000 bytes)\n\n(received 2 times)");
}

}  // namespace
}  // namespace hush
