/*
 * Checks the wire format from both ends: cutting a TCP stream into messages, splitting and
 * rejoining UDP messages, and reading or building the bodies they carry. Most tests pair accepted
 * input with near misses that differ in one detail. Where a builder exists, its output goes back
 * through the matching parser, so both must agree on lengths, byte order and separators.
 */
#include "tools/refserver/wire.h"

#include <gtest/gtest.h>

namespace hush::refserver {
namespace {

TEST(Wire, CutMessagesKeepsPartialsAndSkipsEmptyOnes) {
    struct Case {
        std::vector<std::string> reads;
        std::vector<std::string> messages;
        std::string left;
    };
    const Case cases[] = {
        {{"id      AB1-|!", "|-tail"}, {"id      AB1"}, "tail"},
        {{"a-|!|-b-|!|-c-|!|-"}, {"a", "b", "c"}, ""},
        {{"a-|!|--|!|-b-|!|-"}, {"a", "b"}, ""},
        {{"-|!|-"}, {}, ""},
        {{"no delimiter yet"}, {}, "no delimiter yet"},
    };
    for (const Case& c : cases) {
        // The buffer lives across the reads of a case, as on a real connection. In the first case
        // the delimiter is split as "-|!" and "|-", so the message appears only after the second
        // read and "tail" stays behind.
        std::string buffer;
        std::vector<std::string> got;
        for (const std::string& r : c.reads) {
            buffer += r;
            for (auto& m : cutMessages(buffer)) got.push_back(m);
        }
        EXPECT_EQ(got, c.messages) << c.reads[0];
        EXPECT_EQ(buffer, c.left) << c.reads[0];
    }
}

TEST(Wire, ParseFragmentAcceptsOnlyTheExactHeader) {
    struct Case {
        std::string datagram;
        bool ok;
    };
    const Case cases[] = {
        {"AB1 17 0 1 payload", true},
        {"ZZ99 123456789012345 2 3 x", true},
        {"AB1 1 0 12 payload", false},          // two-digit count
        {"ab1 1 0 1 payload", false},           // lower case
        {"AB0 1 0 1 payload", false},           // 0 is not an ID character
        {"ABCDE 1 0 1 payload", false},         // five characters
        {"AB1 1234567890123456 0 1 p", false},  // sixteen digits
        {"AB1 1 0 1 ", false},                  // no payload
        {"AB1 x 0 1 payload", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseFragment(c.datagram).has_value(), c.ok) << c.datagram;

    // The length is given because the payload contains a zero byte: 11 header characters and 5
    // payload bytes make 16.
    auto f = parseFragment(std::string("AB1 17 0 1 a\nb\0c", 16));
    ASSERT_TRUE(f);
    EXPECT_EQ(f->clientId, "AB1");
    EXPECT_EQ(f->fragmentId, 17u);
    EXPECT_EQ(f->count, 1);
    EXPECT_EQ(f->payload, std::string("a\nb\0c", 5));
}

TEST(Wire, LongMessageTravelsAsTwoFragmentsAndRejoinsInEitherOrder) {
    // The five-byte delimiter is added before splitting, so 2005 bytes travel as 1400 and 605.
    std::string message(2000, 'm');
    std::uint64_t id = 41;
    auto dgs = buildDatagrams("AB1", id, message);
    ASSERT_EQ(dgs.size(), 2u);
    // The counter is advanced in place, once per fragment, from 41 to 43.
    EXPECT_EQ(id, 43u);
    auto first = parseFragment(dgs[0]), second = parseFragment(dgs[1]);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->payload.size(), 1400u);
    EXPECT_EQ(second->payload.size(), 605u);
    EXPECT_EQ(first->fragmentId + 1, second->fragmentId);
    EXPECT_EQ(second->index, 1);
    EXPECT_EQ(second->count, 2);

    Reassembler r;
    // The second fragment comes first and must be held until the other arrives.
    EXPECT_EQ(r.add(*second).state, Reassembly::State::incomplete);
    Reassembly done = r.add(*first);
    ASSERT_EQ(done.state, Reassembly::State::complete);
    EXPECT_EQ(done.message, message);
    EXPECT_EQ(r.pending(), 0u);

    std::uint64_t id2 = 0;
    // With the delimiter, 12605 bytes would need ten fragments, but the header's count has one
    // digit. The result is an empty list and not a cut message.
    EXPECT_TRUE(buildDatagrams("AB1", id2, std::string(9 * 1400, 'x')).empty());
}

TEST(Wire, ReassemblerStaysBoundedAndReportsMissingDelimiter) {
    Reassembler r;
    // Each entry is the first of two fragments, and stepping by 2 skips the ID its partner would
    // have. None can complete, so only the window limit keeps the 2500 orphans from piling up.
    for (std::uint64_t i = 0; i < 5000; i += 2) r.add({"AB1", i, 0, 2, "orphan"});
    EXPECT_LE(r.pending(), kFragmentWindow);
    EXPECT_EQ(r.add({"AB1", 9000, 0, 1, "no delimiter"}).state, Reassembly::State::noDelimiter);
    // The message ends at the first delimiter and whatever follows it in the payload is dropped.
    Reassembly ok = r.add({"AB1", 9001, 0, 1, "probe   x-|!|-ignored"});
    EXPECT_EQ(ok.state, Reassembly::State::complete);
    EXPECT_EQ(ok.message, "probe   x");
    // an index beyond the count never completes anything
    EXPECT_EQ(r.add({"AB1", 9005, 5, 2, "x"}).state, Reassembly::State::incomplete);
}

TEST(Wire, FeedBodyNeedsExactly800AudioBytes) {
    std::string head = "42 1734230000.1234567 ";
    for (std::size_t n : {799u, 801u}) EXPECT_FALSE(parseFeed(head + std::string(n, '\0')));
    EXPECT_FALSE(parseFeed("42 17342 " + std::string(800, '\0')));  // time too short
    Frame16 frame{};
    // The lowest 16-bit value and a value in the last slot would expose errors in sign, byte order
    // or frame length.
    frame[0] = -32768;
    frame[399] = 12345;
    auto feed = parseFeed(head + encodeSamples(frame.data(), frame.size()));
    ASSERT_TRUE(feed);
    EXPECT_EQ(feed->frameNo, "42");
    EXPECT_EQ(feed->sendTime, "1734230000.1234567");
    EXPECT_EQ(feed->samples, frame);

    std::string signal = buildSignal("AB1", feed->frameNo, feed->sendTime, frame);
    // Eight characters of command word, 22 of number and time with their spaces, four for "AB1 "
    // and 800 of audio make 834.
    EXPECT_EQ(signal.size(), 8 + head.size() + 4 + 800);
    EXPECT_EQ(signal.substr(0, 8 + 4 + head.size()), "signal  AB1 " + head);
    Frame16 zero{};
    EXPECT_EQ(buildTwoSignals("AB1", "1", "1734230000.5", frame, zero).size(),
              8 + std::string("AB1 1 1734230000.5 ").size() + 1600);
}

TEST(Wire, SmallBodies) {
    EXPECT_TRUE(isValidProbe("AB1 7 1734230000.25"));
    EXPECT_FALSE(isValidProbe("AB1 7 17342"));
    EXPECT_FALSE(isValidProbe("ab1 7 1734230000.25"));
    EXPECT_FALSE(isValidProbe("AB1 1734230000.25"));

    // After "1 " come two samples, low byte first: 01 00 is 1 and ff ff is -1. The length 6 keeps
    // the zero byte in the string.
    auto sig = parseSaveSig(std::string("1 \x01\x00\xff\xff", 6));
    ASSERT_TRUE(sig);
    EXPECT_EQ(*sig, (std::vector<std::int16_t>{1, -1}));
    EXPECT_FALSE(parseSaveSig("1 abc"));  // odd byte count
    // The two data bytes would form a whole sample, so it is the leading 2 that is refused.
    EXPECT_FALSE(parseSaveSig("2 ab"));

    struct Case {
        std::string text;
        bool ok;
    };
    // The rejected cases are a byte UTF-8 never uses, a sequence cut short, an overlong form of a
    // slash and a surrogate code point. The last case is a valid four-byte character.
    const Case utf8[] = {{"plain", true},           {"\xc3\xa9t\xc3\xa9", true},
                         {"\xff", false},           {"\xc3", false},
                         {"\xc0\xaf", false},       {"\xed\xa0\x80", false},
                         {"\xf0\x9f\x93\xbb", true}};
    for (const Case& c : utf8) EXPECT_EQ(isValidUtf8(c.text), c.ok) << c.text;
}

}  // namespace
}  // namespace hush::refserver
