// The reference server's parts against the client's own encoders and decoders: the two sides were
// written apart, so agreement here is agreement on the wire.

#include <cmath>

#include <gtest/gtest.h>

#include "core/audio/audio_messages.h"
#include "core/network/login_crypto.h"
#include "core/network/udp_fragment.h"
#include "tools/refserver/models.h"
#include "tools/refserver/users.h"
#include "tools/refserver/wire.h"

namespace hush::refserver {
namespace {

// Frame n carries on the sine where frame n-1 ended, because the phase counts samples over all
// frames. The amplitude of 0.5 keeps scaled samples well inside 16 bits.
hush::Frame rampFrame(std::size_t n) {
    hush::Frame f{};
    for (std::size_t i = 0; i < f.size(); ++i)
        f[i] = std::sin(0.05 * double(n * f.size() + i)) * 0.5;
    return f;
}

TEST(AgainstClient, ClientLoginAnswerVerifiesAndAWrongOneDoesNot) {
    // Cost 4 is the lowest bcrypt accepts, which keeps the hashing here quick.
    std::string stored = bcryptHash("pw 1", 4);
    std::string challenge = randomChallenge();
    auto salted = hush::bcryptHash("pw 1", saltOf(stored));
    ASSERT_TRUE(salted);
    EXPECT_EQ(*salted, stored);  // the client's saved hash is the server's stored hash
    auto answer = hush::loginAnswer(challenge, *salted);
    ASSERT_TRUE(answer);
    EXPECT_TRUE(verifyLoginAnswer(challenge, stored, *answer));
    // The same salt and challenge are used again, so the password alone makes this answer fail.
    auto wrong = hush::loginAnswer(challenge, *hush::bcryptHash("pw 2", saltOf(stored)));
    ASSERT_TRUE(wrong);
    EXPECT_FALSE(verifyLoginAnswer(challenge, stored, *wrong));
    // a decoy salt for an unknown name is one the client can use
    EXPECT_TRUE(hush::bcryptHash("x", decoySalt("nobody", "secret")));
}

TEST(AgainstClient, PassThroughAnswerEqualsTheClientsAlignedOriginal) {
    StreamFilter filter;
    filter.setModel(static_cast<int>(Model::passThrough));
    // One filter and one lookahead buffer serve all four frames, so the comparison also covers the
    // borders between frames.
    std::vector<double> lastLookahead(kLookahead, 0.0);
    hush::BytePattern signalPattern(hush::audioPatternText(hush::kFrameBytes));
    for (std::size_t n = 1; n <= 4; ++n) {
        hush::Frame frame = rampFrame(n), aligned{};
        hush::alignFrame(lastLookahead, frame, aligned);
        double sent = 1734230000.0 + 0.05 * double(n);

        std::string feedMessage = hush::encodeFeed(static_cast<long long>(n), sent, frame);
        Message m = splitMessage(feedMessage);
        ASSERT_EQ(m.cmd, "feed    ");
        auto feed = parseFeed(m.body);
        ASSERT_TRUE(feed) << n;
        Frame16 filtered{}, original{};
        filter.process(feed->samples, filtered, original);

        std::string signal = buildSignal("AB1", feed->frameNo, feed->sendTime, filtered);
        auto in = hush::matchAudio(signalPattern, std::string_view(signal).substr(8));
        ASSERT_TRUE(in) << n;
        EXPECT_EQ(in->frameNoText, std::to_string(n));
        // Exact equality is meant: 1734230000.05 has no exact binary form, so the time text must
        // carry enough digits to restore the same double.
        EXPECT_EQ(hush::parseTime(in->timeText), sent);
        hush::Frame back{};
        hush::decodePcm16(in->audio, back);
        // For example, 0.5 × 32767 = 16383.5 is cut to 16383 and reads back as about 0.49997, one
        // step of 1/32768 low. The bound allows two steps.
        for (std::size_t i = 0; i < back.size(); ++i)  // ×32767 out, /32768 back, truncated
            ASSERT_NEAR(back[i], aligned[i], 2.0 / 32768) << n << " " << i;
    }
}

TEST(AgainstClient, RecordingAndDatagramsReadBothWays) {
    hush::Frame frame = rampFrame(3);
    Message m = splitMessage(hush::encodeSaveSig(frame));
    ASSERT_EQ(m.cmd, "savesig ");
    auto samples = parseSaveSig(m.body);
    ASSERT_TRUE(samples);
    ASSERT_EQ(samples->size(), 400u);
    // Truncation goes toward zero, and this sample shows it: it scales to about -10041.9 and must
    // give -10041, where rounding or flooring would give -10042.
    EXPECT_EQ((*samples)[7], static_cast<std::int16_t>(std::trunc(frame[7] * 32768)));

    // The counter holds the last ID used and is advanced before each datagram, so 99 yields 100
    // and 101.
    std::uint64_t id = 99;
    // Two frames of 400 16-bit samples make 1600 bytes of audio, which is expected to take two
    // datagrams.
    std::string twoSignals = buildTwoSignals("AB1", "5", "1734230000.25", Frame16{}, Frame16{});
    auto datagrams = buildDatagrams("AB1", id, twoSignals);
    ASSERT_EQ(datagrams.size(), 2u);
    for (std::size_t i = 0; i < datagrams.size(); ++i) {
        auto header = hush::parseFragmentHeader(datagrams[i]);
        ASSERT_TRUE(header);
        EXPECT_EQ(header->index, static_cast<int>(i));
        EXPECT_EQ(header->count, 2);
        EXPECT_EQ(header->fragmentId, 100 + static_cast<std::int64_t>(i));
    }
    // Index 0 of count 1 is a complete message, so a new Reassembler returns it from the first
    // add, with the closing delimiter removed.
    std::string clientDatagram = hush::makeFragmentHeader("ZZ9", 12, 0, 1) + "clear   -|!|-";
    auto f = parseFragment(clientDatagram);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->clientId, "ZZ9");
    EXPECT_EQ(Reassembler().add(*f).message, "clear   ");
}

}  // namespace
}  // namespace hush::refserver
