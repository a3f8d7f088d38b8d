#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/network/tcp_stream.h"

namespace hush {
namespace {

struct CutCase {
    const char* name;
    std::vector<std::string> receives;                 // bytes of successive receives
    std::vector<std::vector<std::string>> perReceive;  // messages handed on after each receive
    std::string left;                                  // bytes still buffered at the end
};

class TcpStreamCut : public ::testing::TestWithParam<CutCase> {};

TEST_P(TcpStreamCut, HandsOnWholeMessagesInOrder) {
    const CutCase& c = GetParam();
    std::string buffer;
    ASSERT_EQ(c.receives.size(), c.perReceive.size());
    for (std::size_t i = 0; i < c.receives.size(); ++i) {
        buffer += c.receives[i];
        std::vector<std::string> got;
        const std::size_t n =
            cutTcpMessages(buffer, "-|!|-", [&](std::string_view m) { got.emplace_back(m); });
        EXPECT_EQ(got, c.perReceive[i]) << "receive " << i;
        EXPECT_EQ(n, got.size());
    }
    EXPECT_EQ(buffer, c.left);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TcpStreamCut,
    ::testing::Values(
        CutCase{"SplitOverTwoReceives", {"message hel", "lo-|!|-"}, {{}, {"message hello"}}, ""},
        CutCase{"ThreeInOneReceive",
                {"util    0.5-|!|-popup   a-|!|-id      AB12-|!|-"},
                {{"util    0.5", "popup   a", "id      AB12"}},
                ""},
        CutCase{"TwoDelimitersInARow",
                {"-|!|-util    1-|!|--|!|-popup   x-|!|-"},
                {{"util    1", "popup   x"}},
                ""},
        CutCase{"BytesAfterLastDelimiterKept",
                {"popup   a-|!|-model   2"},
                {{"popup   a"}},
                "model   2"},
        CutCase{"DelimiterSplitAcrossReceives",
                {"popup   a-|!", "|-popup   b-", "|!|-"},
                {{}, {"popup   a"}, {"popup   b"}},
                ""},
        CutCase{"BinaryArgumentWithNulAndPartialDelimiter",
                {std::string("tlas    \0-|!x", 13) + "-|!|-"},
                {{std::string("tlas    \0-|!x", 13)}},
                ""},
        CutCase{"NoDelimiterAtAll", {"abc", "def"}, {{}, {}}, "abcdef"}),
    [](const auto& info) { return info.param.name; });

// A long run without a delimiter is searched once in all: each receive resumes where the last
// search stopped, less the delimiter's length minus one, so that a delimiter split over receives
// is still found. Every split of a stream into three receives cuts it as one receive does.
TEST(TcpStream, ResumedSearchFindsWhatAWholeSearchFinds) {
    std::string buffer;
    std::size_t searched = 0;
    std::vector<std::string> got;
    auto receive = [&](std::string_view bytes) {
        buffer.append(bytes);
        cutTcpMessages(buffer, "-|!|-", searched, [&](std::string_view m) { got.emplace_back(m); });
    };
    for (int i = 0; i < 4; ++i) receive(std::string(1024, '-'));
    EXPECT_TRUE(got.empty());
    EXPECT_EQ(searched, 4096u - 4);  // the next search starts near the end, not at 0
    receive("|!|-popup   a-|");
    EXPECT_EQ(got, std::vector<std::string>{std::string(4095, '-')});
    EXPECT_EQ(buffer, "popup   a-|");
    EXPECT_EQ(searched, buffer.size() - 4);
    receive("!|-");
    EXPECT_EQ(got.back(), "popup   a");
    EXPECT_TRUE(buffer.empty());
    EXPECT_EQ(searched, 0u);

    const std::string stream = "a-|!|-bb-|!|--|!|-ccc--|!|-d-|!-|!|-e-|";
    std::string whole = stream;
    std::vector<std::string> expected;
    cutTcpMessages(whole, "-|!|-", [&](std::string_view m) { expected.emplace_back(m); });
    for (std::size_t i = 0; i <= stream.size(); ++i) {
        for (std::size_t j = i; j <= stream.size(); ++j) {
            buffer.clear();
            searched = 0;
            got.clear();
            receive(std::string_view(stream).substr(0, i));
            receive(std::string_view(stream).substr(i, j - i));
            receive(std::string_view(stream).substr(j));
            ASSERT_EQ(got, expected) << i << " " << j;
            ASSERT_EQ(buffer, whole) << i << " " << j;
        }
    }
}

TEST(TcpStream, SplitsCommandWordFromArgument) {
    auto p = splitCommandWord("model   21500Narrow");
    EXPECT_EQ(p.cmd, "model   ");
    EXPECT_EQ(p.line, "21500Narrow");
    // a message shorter than a command word is all command word
    p = splitCommandWord("id");
    EXPECT_EQ(p.cmd, "id");
    EXPECT_EQ(p.line, "");
    p = splitCommandWord("readstop");
    EXPECT_EQ(p.cmd, "readstop");
    EXPECT_EQ(p.line, "");
}

TEST(TcpStream, EncodingAndCuttingRoundTrip) {
    std::string stream;
    const std::vector<std::string> sent = {"version v1", "bandpass2", "savesig 1 \x01\xff"};
    for (const auto& m : sent) stream += encodeTcpMessage(m, "-|!|-");
    std::vector<std::string> got;
    cutTcpMessages(stream, "-|!|-", [&](std::string_view m) { got.emplace_back(m); });
    EXPECT_EQ(got, sent);
    EXPECT_TRUE(stream.empty());
}

}  // namespace
}  // namespace hush
