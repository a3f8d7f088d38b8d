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
