/*
 * Checks how datagrams become messages: the fragment header is parsed, fragments are joined, and a
 * message is split into command word and argument; probe replies have their own parser. The tests
 * drive these steps separately, with frag building headers directly for the reassembler. Joining
 * rests on one rule: the fragments of a message carry consecutive IDs, so ID minus index gives the
 * same number for all of them.
 */
#include "core/network/udp_fragment.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace hush {
namespace {

// The defaults let a case that must be refused give just its text and false.
struct HeaderCase {
    std::string datagram;
    bool matches = false;
    std::string clientId = {};
    std::int64_t fragmentId = 0;
    int index = 0;
    int count = 0;
    std::string payload = {};
};

TEST(UdpFragmentHeader, RecognisesOnlyTheFragmentForm) {
    // The form is a client ID of three or four characters, an ID of up to 15 digits, a one-digit
    // index and count, and a payload of at least one byte, with single spaces between. The case
    // with a zero byte passes its lengths, 17 and 7, because a string built from a plain literal
    // would end at that byte.
    const std::vector<HeaderCase> cases = {
        {"ABC 1 0 1 x", true, "ABC", 1, 0, 1, "x"},
        {"A1Z9 123456789012345 8 9 payload", true, "A1Z9", 123456789012345, 8, 9, "payload"},
        // the payload may hold line breaks, spaces and any byte
        {std::string("XYZ 7 1 2 a\nb \0\xff\n", 17), true, "XYZ", 7, 1, 2,
         std::string("a\nb \0\xff\n", 7)},
        {"ABC 1 0 1 ", false},                  // empty payload
        {"AB 1 0 1 x", false},                  // client ID too short
        {"ABCDE 1 0 1 x", false},               // too long
        {"AB0C 1 0 1 x", false},                // no zero in client IDs
        {"abc 1 0 1 x", false},                 // lower case
        {"ABC 1234567890123456 0 1 x", false},  // 16-digit fragment ID
        {"ABC 1 0 10 x", false},                // two-digit count
        {"ABC 1 10 1 x", false},                // two-digit index
        {"ABC  1 0 1 x", false},                // double space
        {" ABC 1 0 1 x", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.datagram);
        auto h = parseFragmentHeader(c.datagram);
        ASSERT_EQ(h.has_value(), c.matches);
        if (!c.matches) continue;
        EXPECT_EQ(h->clientId, c.clientId);
        EXPECT_EQ(h->fragmentId, c.fragmentId);
        EXPECT_EQ(h->index, c.index);
        EXPECT_EQ(h->count, c.count);
        EXPECT_EQ(h->payload, c.payload);
    }
}

TEST(UdpFragmentHeader, BuildsWhatTheParserReads) {
    const std::string d = makeFragmentHeader("Q7Z", 41, 2, 3) + "body";
    EXPECT_EQ(d, "Q7Z 41 2 3 body");
    auto h = parseFragmentHeader(d);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->fragmentId, 41);
    // A fragment carries up to 1400 bytes and the count is rounded up, so one byte more already
    // needs a second fragment.
    EXPECT_EQ(fragmentCount(2005), 2u);
    EXPECT_EQ(fragmentCount(1400), 1u);
    EXPECT_EQ(fragmentCount(1401), 2u);
}

FragmentHeader frag(std::int64_t id, int index, int count, std::string_view payload) {
    return FragmentHeader{"ABC", id, index, count, payload};
}

TEST(FragmentReassembler, JoinsFragmentsInAnyOrder) {
    const std::vector<std::vector<int>> orders = {{0, 1, 2}, {2, 1, 0}, {1, 2, 0}, {2, 0, 1}};
    const std::string parts[3] = {"aaa", "bbbb", "c"};
    for (const auto& order : orders) {
        FragmentReassembler r;
        std::string message;
        for (std::size_t k = 0; k < order.size(); ++k) {
            const int i = order[k];
            // IDs 100, 101 and 102 go with indexes 0, 1 and 2, so each points back to 100 and the
            // siblings find each other in any order. The parts differ in length and letter, so a
            // wrong joining order shows in the text.
            auto res = r.add(frag(100 + i, i, 3, parts[i]), message);
            if (k + 1 < order.size()) {
                EXPECT_EQ(res, FragmentReassembler::Result::stored);
            } else {
                ASSERT_EQ(res, FragmentReassembler::Result::complete);
                EXPECT_EQ(message, "aaabbbbc");
            }
        }
        // the stored siblings are left to age out
        EXPECT_EQ(r.size(), 2u);
    }
}

TEST(FragmentReassembler, EvictsTheEntryFiftyIdsBack) {
    FragmentReassembler r;
    std::string message;
    r.add(frag(10, 0, 2, "x"), message);
    // Adding an ID removes the entry exactly 50 below it. 59 reaches back to 9, so 10 stays; 60
    // reaches back to 10 and removes it.
    r.add(frag(59, 0, 2, "y"), message);
    EXPECT_TRUE(r.contains(10));
    r.add(frag(60, 0, 1, "z"), message);  // a single-fragment message still evicts
    EXPECT_FALSE(r.contains(10));
    EXPECT_TRUE(r.contains(59));
    // the sibling of an evicted fragment can no longer complete its message
    EXPECT_EQ(r.add(frag(11, 1, 2, "w"), message), FragmentReassembler::Result::stored);
}

TEST(FragmentReassembler, DropsFragmentsNoMessageCanHave) {
    FragmentReassembler r;
    // Filled beforehand, so that a refused fragment writing to the output would be noticed.
    std::string message = "untouched";
    EXPECT_EQ(r.add(frag(5, 0, 0, "p"), message), FragmentReassembler::Result::invalid);
    // Indexes count from 0, so a count of 3 allows 0 to 2.
    EXPECT_EQ(r.add(frag(5, 3, 3, "p"), message), FragmentReassembler::Result::invalid);
    EXPECT_EQ(r.add(frag(2, 9, 9, "p"), message), FragmentReassembler::Result::invalid);
    EXPECT_EQ(r.size(), 0u);
    EXPECT_EQ(message, "untouched");
    // an index above the fragment ID points below zero: stored, never completes, no crash
    EXPECT_EQ(r.add(frag(1, 5, 9, "p"), message), FragmentReassembler::Result::stored);
}

TEST(FragmentReassembler, ScatteredIdsNeverGrowPastTheCeiling) {
    FragmentReassembler r;
    std::string message;
    // With IDs 1000 apart, no entry lies 50 below a new one, so that eviction never applies. Only
    // the ceiling can hold the size down, and it must not cost the newest entry.
    for (std::int64_t i = 0; i < 5000; ++i) r.add(frag(i * 1000, 0, 9, "p"), message);
    EXPECT_LE(r.size(), kMaxBufferedFragments);
    EXPECT_TRUE(r.contains(4999 * 1000));
}

TEST(SplitMessage, CutsAtTheFirstDelimiter) {
    auto m = splitMessage("signal  body-|!|-trailing-|!|-");
    ASSERT_EQ(m.status, SplitMessage::Status::ok);
    EXPECT_EQ(m.cmd, "signal  ");
    EXPECT_EQ(m.line, "body");

    m = splitMessage("clear   -|!|-");
    EXPECT_EQ(m.cmd, "clear   ");
    EXPECT_EQ(m.line, "");

    m = splitMessage("abc-|!|-");  // shorter than a command word
    EXPECT_EQ(m.status, SplitMessage::Status::ok);
    EXPECT_EQ(m.cmd, "abc");

    EXPECT_EQ(splitMessage("signal  body").status, SplitMessage::Status::noDelimiter);
    // The two invalid bytes lie within the first eight, "sig", the two bytes and three spaces, and
    // the command word must be valid text.
    EXPECT_EQ(splitMessage("sig\xff\xfe   body-|!|-").status, SplitMessage::Status::badText);
    // binary bytes after the command word are fine
    EXPECT_EQ(splitMessage("signal  \xff\xfe-|!|-").status, SplitMessage::Status::ok);
}

TEST(ProbeReply, ParsesClientIdNumberAndTime) {
    auto p = parseProbeReply("AB1 42 1700000000.123456");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->clientId, "AB1");
    EXPECT_EQ(p->probeNo, 42);
    EXPECT_DOUBLE_EQ(p->timeCreated, 1700000000.123456);

    // In turn: a time under ten characters, one with two points that is no number, a probe number
    // that is not digits, a trailing line break, and a client ID of two characters.
    for (const char* bad : {"AB1 42 17000", "AB1 42 1700000000.1.2", "AB1 x 1700000000.1",
                            "AB1 42 1700000000.123\n", "AB 42 1700000000.12"}) {
        EXPECT_FALSE(parseProbeReply(bad)) << bad;
    }
}

}  // namespace
}  // namespace hush
