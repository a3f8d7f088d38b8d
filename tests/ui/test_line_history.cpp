#include "core/ui/line_history.h"

#include <gtest/gtest.h>

namespace hush {
namespace {

TEST(LineHistoryTest, KeepsTheNewestLinesOnly) {
    LineHistory h(3);
    h += "one\n";
    h += "two\nthree\n";
    EXPECT_EQ(h.text(), "one\ntwo\nthree\n");
    h += "fo";  // a line whose break has not come yet is kept whole when it comes
    h += "ur\nfive\n";
    EXPECT_EQ(h.text(), "three\nfour\nfive\n");
    EXPECT_EQ(h.lineCount(), 3u);
    EXPECT_TRUE(h.contains("four\nfive"));
    EXPECT_FALSE(h.contains("two"));

    // a long run: the history stays at its size and ends with the last line logged
    LineHistory log;
    for (int i = 0; i < 25'000; ++i) log += QString("line %1\n").arg(i);
    EXPECT_EQ(log.lineCount(), LineHistory::kDefaultLines);
    const QString text = log.text();
    EXPECT_TRUE(text.startsWith("line 15000\n"));
    EXPECT_TRUE(text.endsWith("line 24999\n"));
}

}  // namespace
}  // namespace hush
