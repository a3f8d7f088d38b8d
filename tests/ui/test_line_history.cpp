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

// Long lines (a server's 200 kB text in a log line) are bounded by the characters kept, not only
// by the number of lines, and a single line beyond its maximum is kept cut and marked.
TEST(LineHistoryTest, LongLinesAreBoundedByCharactersAndCutWithAMark) {
    LineHistory h(100, 55, 20);
    h += "0123456789\n";
    h += "abcdefghij";
    h += "klmnopqrstuvwxyz\n";  // 26 characters, in two pieces
    EXPECT_EQ(h.text(), "0123456789\nabcdefghijklmnopqrst… (6 more characters)\n");
    h += "short\n";  // over 55 characters: the oldest line goes
    EXPECT_EQ(h.text(), "abcdefghijklmnopqrst… (6 more characters)\nshort\n");
    EXPECT_EQ(h.charCount(), static_cast<std::size_t>(h.text().size()));
    h += QString(50, 'x') + "\n";
    EXPECT_EQ(h.text(), "short\n" + QString(20, 'x') + "… (30 more characters)\n");
    EXPECT_LE(h.charCount(), 55u);
    // a character outside the basic plane (two UTF-16 units) is never cut in half
    LineHistory emoji(10, 100, 3);
    emoji += QString("ab") + QString::fromUtf8("\xf0\x9f\x93\xbb") + "\n";
    EXPECT_EQ(emoji.text(), "ab… (2 more characters)\n");

    // the log's defaults: 299 lines of 200 000 characters stay within the character bound
    LineHistory log;
    const QString big(200'000, 'd');
    for (int i = 0; i < 299; ++i) log += big + "\n";
    EXPECT_LE(log.charCount(), LineHistory::kDefaultChars);
    EXPECT_TRUE(log.text().endsWith("… (195904 more characters)\n"));
}

}  // namespace
}  // namespace hush
