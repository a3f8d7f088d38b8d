/*
 * Pins the byte layout and arithmetic of audio messages: how times are written and read, how a
 * frame of doubles becomes 16-bit samples, and which message bodies are accepted. Encoders are
 * checked by reading their output back through sampleAt, the decoder by a round trip, and the
 * matcher with bodies put together by the helper body. Two scales are in play, 32767 for feed and
 * 32768 for savesig, so the same input can give different samples in the two messages.
 */
#include "core/audio/audio_messages.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace hush {
namespace {

// Joins sample i from two bytes, low byte first: 0x00 0x20 gives 0x2000 = 8192. Reading through
// unsigned char keeps a byte above 0x7F from being sign-extended into the high half.
std::int16_t sampleAt(std::string_view audio, std::size_t i) {
    const auto* p = reinterpret_cast<const unsigned char*>(audio.data());
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(p[2 * i] | (p[2 * i + 1] << 8)));
}

TEST(AudioMessages, TimesAreShortestFixedDecimalsThatReadBack) {
    // A general number format would write 1e-7 and 1e20 with an exponent; the digits-and-point
    // check below shuts that out.
    const double cases[] = {1765000000.0, 1765000000.1234567, 1765432109.5, 0.1, 1e-7, 1e20};
    for (double v : cases) {
        const std::string text = formatTime(v);
        EXPECT_EQ(text.find_first_not_of("0123456789."), std::string::npos) << text;
        EXPECT_EQ(parseTime(text), v) << text;
    }
    EXPECT_EQ(formatTime(1765000000.25), "1765000000.25");
    for (std::string_view bad : {"", ".", "..........", "1.2.3", "1e5", "-1.5", "12a"}) {
        EXPECT_FALSE(parseTime(bad)) << bad;
    }
}

TEST(AudioMessages, FeedCarriesNumberTimeAndTruncatedSamples) {
    Frame f{};
    // 0.5×32767 = 16383.5 and -0.5×32767 = -16383.5 truncate toward zero; ±1.0 are ±32767
    f[0] = 0.5;
    f[1] = -0.5;
    f[2] = 1.0;
    f[3] = -1.0;
    f[4] = 1.5;  // out of range (a loud float file): clamped
    // Times 32767 this lies a hair above -32767, so truncation gives -32766 where rounding would
    // give -32767.
    f[5] = -32768.0 / 32768.0 + 1e-12;
    const std::string msg = encodeFeed(42, 1765000000.5, f);
    const std::string head = "feed    42 1765000000.5 ";
    ASSERT_EQ(msg.size(), head.size() + kFrameBytes);
    EXPECT_EQ(msg.substr(0, head.size()), head);
    const std::string_view audio = std::string_view(msg).substr(head.size());
    EXPECT_EQ(sampleAt(audio, 0), 16383);
    EXPECT_EQ(sampleAt(audio, 1), -16383);
    EXPECT_EQ(sampleAt(audio, 2), 32767);
    EXPECT_EQ(sampleAt(audio, 3), -32767);
    EXPECT_EQ(sampleAt(audio, 4), 32767);
    EXPECT_EQ(sampleAt(audio, 5), -32766);
    EXPECT_EQ(sampleAt(audio, 399), 0);
}

// Full scale is not symmetric here: -1.0 becomes -32768 and is kept, while 1.0 would become 32768,
// one past the largest 16-bit value.
TEST(AudioMessages, SaveSigIsLittleEndianAt32768) {
    Frame f{};
    f[0] = 0.25;            // 8192 = 0x2000
    f[1] = -1.0;            // -32768 = 0x8000
    f[2] = 1.0;             // does not fit: clamped to 32767
    f[3] = -3.0 / 32768.0;  // -3
    f[4] = 1.99 / 32768.0;  // 1.99 truncates to 1
    const std::string msg = encodeSaveSig(f);
    ASSERT_EQ(msg.size(), 10 + kFrameBytes);
    EXPECT_EQ(msg.substr(0, 10), "savesig 1 ");
    EXPECT_EQ(static_cast<unsigned char>(msg[10]), 0x00);
    EXPECT_EQ(static_cast<unsigned char>(msg[11]), 0x20);
    const std::string_view audio = std::string_view(msg).substr(10);
    EXPECT_EQ(sampleAt(audio, 1), -32768);
    EXPECT_EQ(sampleAt(audio, 2), 32767);
    EXPECT_EQ(sampleAt(audio, 3), -3);
    EXPECT_EQ(sampleAt(audio, 4), 1);
}

TEST(AudioMessages, DecodeInvertsTheRecordingScale) {
    Frame f{};
    // Runs from -32768 to 399 * 163 - 32768 = 32269, so nothing is clamped, and whole numbers over
    // 32768 come back exactly.
    for (std::size_t i = 0; i < kFrameSize; ++i)
        f[i] = (static_cast<double>(i) * 163 - 32768) / 32768.0;
    const std::string msg = encodeSaveSig(f);
    Frame back{};
    decodePcm16(std::string_view(msg).substr(10), back);
    EXPECT_EQ(back, f);
}

// An output frame is the 240 samples held in last followed by the first 160 of the new frame; the
// new frame's samples 160 to 399 then replace last. The same vector must therefore be passed from
// call to call, starting with 240 zeros.
TEST(AudioMessages, AlignmentCarriesTheLookaheadTailIntoTheNextFrame) {
    std::vector<double> last(240, 0.0);
    Frame first;
    Frame second;
    for (std::size_t i = 0; i < kFrameSize; ++i) {
        first[i] = 1.0 + static_cast<double>(i);
        second[i] = 1000.0 + static_cast<double>(i);
    }
    Frame aligned{};
    alignFrame(last, first, aligned);
    for (std::size_t i = 0; i < 240; ++i) ASSERT_EQ(aligned[i], 0.0) << i;
    for (std::size_t i = 240; i < kFrameSize; ++i) ASSERT_EQ(aligned[i], first[i - 240]) << i;
    alignFrame(last, second, aligned);
    for (std::size_t i = 0; i < 240; ++i) ASSERT_EQ(aligned[i], first[160 + i]) << i;
    for (std::size_t i = 240; i < kFrameSize; ++i) ASSERT_EQ(aligned[i], second[i - 240]) << i;
    EXPECT_EQ(last.front(), second[160]);
    EXPECT_EQ(last.back(), second[399]);
}

// Shares of 0 and 1 must return one input bit for bit, so those checks compare exactly, while the
// 0.25 mix is allowed a few units in the last place.
TEST(AudioMessages, BlendEndsAreExact) {
    Frame filtered;
    Frame original;
    for (std::size_t i = 0; i < kFrameSize; ++i) {
        filtered[i] = (static_cast<double>(i) - 200) / 32768.0 * 0.37;
        original[i] = (static_cast<double>(i) * 7 - 1400) / 32768.0;
    }
    Frame out{};
    blendFrames(1.0, filtered, original, out);
    EXPECT_EQ(out, filtered);
    blendFrames(0.0, filtered, original, out);
    EXPECT_EQ(out, original);
    blendFrames(0.25, filtered, original, out);
    EXPECT_DOUBLE_EQ(out[10], 0.25 * filtered[10] + 0.75 * original[10]);
}

std::string body(std::string_view id, std::string_view num, std::string_view time,
                 std::size_t audioBytes, char fill = '\n') {
    std::string b;
    b.append(id).append(" ").append(num).append(" ").append(time).append(" ");
    b.append(audioBytes, fill);
    return b;
}

// Tries each body against both audio lengths. The cases fix the limits: IDs of 3 or 4 characters
// pass, 2 or 5 fail; frame numbers pass with 1 and with 15 digits, not with 0 or 16; 9 time
// characters are too few and 27 too many.
TEST(AudioMessages, SignalPatternsAcceptExactlyTheirShape) {
    BytePattern signal(audioPatternText(800));
    BytePattern two(audioPatternText(1600));
    struct Case {
        std::string body;
        bool signalMatches;
        bool twoMatches;
    };
    const std::string t = "1765000000.1234567";
    const Case cases[] = {
        {body("AB1C", "17", t, 800), true, false},      // audio may hold line breaks
        {body("AB1", "1", t, 800, '\0'), true, false},  // and zero bytes
        {body("AB1C", "17", t, 799), false, false},
        {body("AB1C", "17", t, 801), false, false},
        {body("AB1C", "17", t, 1600), false, true},
        {body("AB1C", "17", t, 1599), false, false},
        {body("AB0C", "17", t, 800), false, false},  // no 0 in an ID
        {body("ab1c", "17", t, 800), false, false},
        {body("ABCDE", "17", t, 800), false, false},
        {body("AB", "17", t, 800), false, false},
        {body("ABC", "1234567890123456", t, 800), false, false},  // 16 digits
        {body("ABC", "123456789012345", t, 800), true, false},
        {body("ABC", "", t, 800), false, false},
        {body("ABC", "5", "176500000", 800), false, false},  // 9 time characters
        {body("ABC", "5", "..........", 800), true, false},  // form only; value checked later
        {body("ABC", "5", std::string(27, '1'), 800), false, false},
        {"", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(matchAudio(signal, c.body).has_value(), c.signalMatches) << c.body.substr(0, 40);
        EXPECT_EQ(matchAudio(two, c.body).has_value(), c.twoMatches) << c.body.substr(0, 40);
    }
    // The frame number comes back as text, leading zeros included.
    const std::string good = body("Q9Z", "000123", t, 800, 'x');
    auto m = matchAudio(signal, good);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->streamId, "Q9Z");
    EXPECT_EQ(m->frameNoText, "000123");
    EXPECT_EQ(m->timeText, t);
    EXPECT_EQ(m->audio, std::string(800, 'x'));
}

}  // namespace
}  // namespace hush
