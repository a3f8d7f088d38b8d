/*
 * Checks the byte channel between the program and its worker processes, from the bottom up. Values
 * are encoded to payloads, appended to a stream as tagged messages, cut out of it again and
 * decoded; the later tests run the same path over real socket pairs, through the worker's endpoint
 * and the program's outbound buffer. The stream has no marks between messages, so each reader
 * depends on the lengths in the headers, and much of what is tested is that no partial send, odd
 * split or bad header puts it out of step.
 */
#include "app/graphs/worker_channel.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace hush {
namespace {

// The two ramps differ in start and slope, so a codec that swapped filtered and original, or moved
// samples within a frame, would not compare equal.
FramePair rampPair() {
    auto f = std::make_shared<SharedFrame>();
    auto o = std::make_shared<SharedFrame>();
    for (std::size_t i = 0; i < kFrameSize; ++i) {
        (*f)[i] = static_cast<double>(i) / 400.0 - 0.5;
        (*o)[i] = -1.0 + static_cast<double>(i) / 32768.0;
    }
    return {f, o};
}

// Two pixels in one row, six different byte values, so a lost or reordered byte shows.
RgbImage smallImage() {
    return RgbImage{2, 1, {1, 2, 3, 250, 251, 252}};
}

TEST(WorkerCodec, EveryShapeRoundTrips) {
    const FramePair pair = rampPair();
    auto p = decodeFramePair(encodeFramePair(pair));
    ASSERT_TRUE(p);
    EXPECT_EQ(*p->filtered, *pair.filtered);
    EXPECT_EQ(*p->original, *pair.original);

    const StatsSample sample = StatsSample::make("clocked", "soundcard delay", -2.25);
    auto s = decodeStatsSample(encodeStatsSample(sample));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->typeText(), "clocked");
    EXPECT_EQ(s->nameText(), "soundcard delay");
    EXPECT_EQ(s->value, -2.25);

    auto img = decodeImage(encodeImage(smallImage()));
    ASSERT_TRUE(img);
    EXPECT_EQ(img->width, 2);
    EXPECT_EQ(img->height, 1);
    EXPECT_EQ(img->rgb, smallImage().rgb);

    StatsOutput withImage;
    withImage.image = smallImage();
    StatsOutput withReport;
    // The length 17 is given because the text holds a zero byte after 13 characters; built from
    // the bare literal the string would stop there and the case would test nothing special.
    withReport.report = std::string("line 1\nline 2\0end", 17);
    StatsOutput emptyReport;
    // An empty report is still a report: it must come back as a string of size 0, not as an absent
    // value, which the comparison of the optionals below tells apart.
    emptyReport.report = "";
    for (const StatsOutput& out : {withImage, withReport, emptyReport}) {
        auto back = decodeStatsOutput(encodeStatsOutput(out));
        ASSERT_TRUE(back);
        EXPECT_EQ(back->image.has_value(), out.image.has_value());
        if (out.image) {
            EXPECT_EQ(back->image->rgb, out.image->rgb);
        }
        EXPECT_EQ(back->report, out.report);
    }
}

TEST(WorkerCodec, MalformedPayloadsAreRefused) {
    const std::string pair = encodeFramePair(rampPair());
    // A pair has one fixed size, so a single byte too few or too many is enough for refusal.
    EXPECT_FALSE(decodeFramePair(pair.substr(1)));
    EXPECT_FALSE(decodeFramePair(pair + "x"));
    EXPECT_FALSE(decodeStatsSample(std::string(10, 'a')));
    std::string img = encodeImage(smallImage());
    EXPECT_FALSE(decodeImage(img.substr(0, img.size() - 1)));  // fewer bytes than 2 x 1 x 3
    EXPECT_FALSE(decodeImage(img + "x"));
    EXPECT_FALSE(decodeImage("abc"));
    EXPECT_FALSE(decodeStatsOutput(""));
    EXPECT_FALSE(decodeStatsOutput(std::string(1, '\x04')));  // unknown flag
    EXPECT_FALSE(decodeStatsOutput(std::string(1, '\x01')));  // image flag, no image
    StatsOutput imageOnly;
    imageOnly.image = smallImage();
    // The output announces an image and no report, so bytes after the image belong to nothing and
    // the whole payload is refused.
    EXPECT_FALSE(decodeStatsOutput(encodeStatsOutput(imageOnly) + "trailing"));

    // Texts of a sample stay terminated whatever arrives.
    std::string raw(sizeof(StatsSample), 'x');
    auto s = decodeStatsSample(raw);
    ASSERT_TRUE(s);
    // The raw bytes contain no terminator at all, yet the texts end after 7 and 63 characters
    // instead of running on into the next field.
    EXPECT_EQ(s->typeText().size(), 7u);
    EXPECT_EQ(s->nameText().size(), 63u);
}

TEST(MessageCutter, ReassemblesMessagesSplitAnywhere) {
    std::string stream;
    appendMessage(stream, ChannelTag::command, "filt");
    appendMessage(stream, ChannelTag::event, "");
    appendMessage(stream, ChannelTag::framePair, encodeFramePair(rampPair()));
    appendMessage(stream, ChannelTag::command, "done");
    // Step 1 cuts inside every header and payload, 3 falls out of line with the 5-byte header,
    // 4096 splits the large pair, and the last step delivers all four messages in one feed.
    for (std::size_t step : {std::size_t{1}, std::size_t{3}, std::size_t{4096}, stream.size()}) {
        MessageCutter cutter;
        std::vector<ChannelMessage> got;
        for (std::size_t at = 0; at < stream.size(); at += step) {
            // One piece may complete no message, one or several, so the cutter is drained until it
            // has nothing more to give. The final piece may be shorter than the step.
            cutter.feed(std::string_view(stream).substr(at, step));
            while (auto m = cutter.next()) got.push_back(std::move(*m));
        }
        ASSERT_EQ(got.size(), 4u) << step;
        EXPECT_EQ(got[0].tag, ChannelTag::command);
        EXPECT_EQ(got[0].payload, "filt");
        EXPECT_EQ(got[1].tag, ChannelTag::event);
        EXPECT_EQ(got[1].payload, "");
        EXPECT_EQ(got[2].tag, ChannelTag::framePair);
        EXPECT_EQ(got[2].payload.size(), 2 * sizeof(SharedFrame));
        EXPECT_EQ(got[3].payload, "done");
        // Nothing left over proves that the lengths added up to exactly the bytes fed.
        EXPECT_EQ(cutter.buffered(), 0u);
        EXPECT_FALSE(cutter.broken());
    }
}

// Received straight into the cutter (more room asked than arrives, as a receive does), the
// messages come out as views that hold until the next receive.
TEST(MessageCutter, ReceivingInPlaceGivesTheSameMessages) {
    std::string stream;
    appendMessage(stream, ChannelTag::command, "filt");
    appendMessage(stream, ChannelTag::image, encodeImage(smallImage()));
    appendMessage(stream, ChannelTag::framePair, encodeFramePair(rampPair()));
    appendMessage(stream, ChannelTag::command, "done");
    for (std::size_t step : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, stream.size()}) {
        MessageCutter cutter;
        std::vector<std::pair<ChannelTag, std::string>> got;
        for (std::size_t at = 0; at < stream.size(); at += step) {
            const std::string_view piece = std::string_view(stream).substr(at, step);
            // Only the bytes committed count as received; the 100 spare ones must never be read as
            // part of the stream.
            char* room = cutter.prepare(step + 100);
            std::memcpy(room, piece.data(), piece.size());
            cutter.commit(piece.size());
            while (auto m = cutter.nextView()) got.emplace_back(m->tag, std::string(m->payload));
        }
        ASSERT_EQ(got.size(), 4u) << step;
        EXPECT_EQ(got[0].second, "filt");
        EXPECT_EQ(got[1].first, ChannelTag::image);
        auto image = decodeImage(got[1].second);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->rgb, smallImage().rgb);
        EXPECT_EQ(got[2].second, encodeFramePair(rampPair()));
        EXPECT_EQ(got[3].second, "done");
        EXPECT_EQ(cutter.buffered(), 0u);
    }
}

// The statistics message built in place is the same bytes as the one built from a payload.
TEST(WorkerCodec, StatsOutputMessageBuiltInPlaceMatches) {
    const StatsOutput cases[] = {
        {smallImage(), std::nullopt},
        {std::nullopt, std::string("report")},
        {smallImage(), std::string("both")},
    };
    for (const auto& output : cases) {
        std::string expected = "prefix";
        appendMessage(expected, ChannelTag::statsOutput, encodeStatsOutput(output));
        // Starting from a non-empty string shows that the builder appends, and that the length it
        // fills in is measured from the start of its own message, not of the buffer.
        std::string built = "prefix";
        appendStatsOutputMessage(built, output);
        EXPECT_EQ(built, expected);
    }
}

TEST(MessageCutter, BrokenHeadersStopTheStream) {
    // A header is four length bytes, lowest first, then the tag. The length counts the tag as well
    // as the payload: 5 stands for one tag byte and "xxxx", and 0 can't be valid because it leaves
    // no room for the tag.
    const std::string cases[] = {
        std::string("\0\0\0\0\x01", 5),          // zero length
        std::string("\x05\0\0\0\x09xxxx", 9),    // unknown tag
        std::string("\x05\0\0\0\0xxxx", 9),      // tag zero
        std::string("\xff\xff\xff\xff\x01", 5),  // far above the largest message
    };
    for (const auto& bad : cases) {
        MessageCutter cutter;
        std::string stream;
        appendMessage(stream, ChannelTag::command, "ok");
        // The bad header sits between two good messages. The one before it is still delivered, but
        // the one after can't be reached, since the place where it starts is known only from a
        // length that can't be relied on.
        stream += bad;
        appendMessage(stream, ChannelTag::command, "after");
        cutter.feed(stream);
        auto first = cutter.next();
        ASSERT_TRUE(first);
        EXPECT_EQ(first->payload, "ok");
        EXPECT_FALSE(cutter.next());
        EXPECT_TRUE(cutter.broken());
        // This stream begins with a valid "ok", so getting nothing shows that the broken state is
        // lasting and more input doesn't clear it.
        cutter.feed(stream);
        EXPECT_FALSE(cutter.next()) << "nothing after a broken header";
    }
}

// The worker's end over a real socket pair, driven from this side.
TEST(WorkerEndpoint, GettersSeeWhatArrivedAndDoneFollowsAClose) {
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    WorkerEndpoint ep(sv[1]);
    // With nothing sent, the waits run out and return false, and the getter comes back empty
    // rather than blocking.
    EXPECT_FALSE(ep.wait(0.01));
    EXPECT_FALSE(ep.getCommand());
    EXPECT_FALSE(ep.waitEvent(0.01));

    std::string out;
    appendMessage(out, ChannelTag::command, "orig");
    appendMessage(out, ChannelTag::framePair, encodeFramePair(rampPair()));
    appendMessage(out, ChannelTag::statsSample,
                  encodeStatsSample(StatsSample::make("count", "udp lost", 1)));
    // The event goes last on purpose: the stream keeps its order, so once the event is seen the
    // command, pair and sample have arrived too, and the getters below need no wait of their own.
    appendMessage(out, ChannelTag::event, "");
    ASSERT_TRUE(writeAll(sv[0], out));

    EXPECT_TRUE(ep.waitEvent(5.0));
    // waitEvent leaves the event set; it stays so until clearEvent.
    EXPECT_TRUE(ep.eventIsSet());
    ep.clearEvent();
    EXPECT_FALSE(ep.eventIsSet());
    EXPECT_EQ(ep.getCommand(), "orig");
    auto pair = ep.getPair();
    ASSERT_TRUE(pair);
    EXPECT_EQ(*pair->filtered, *rampPair().filtered);
    // Each pair is handed out once, so a second call finds none.
    EXPECT_FALSE(ep.getPair());
    auto sample = ep.getSample();
    ASSERT_TRUE(sample);
    EXPECT_EQ(sample->nameText(), "udp lost");

    ASSERT_TRUE(ep.putStatsOutput(StatsOutput{std::nullopt, std::string("report")}));
    char buf[64];
    const ssize_t n = ::recv(sv[0], buf, sizeof(buf), 0);
    MessageCutter cutter;
    cutter.feed(std::string_view(buf, static_cast<std::size_t>(n)));
    auto msg = cutter.next();
    ASSERT_TRUE(msg);
    EXPECT_EQ(msg->tag, ChannelTag::statsOutput);
    EXPECT_EQ(decodeStatsOutput(msg->payload)->report, "report");

    appendMessage(out, ChannelTag::command, "on");
    // The string still holds everything sent earlier, so only its tail is written: "on" takes 4
    // length bytes, 1 tag byte and 2 of text, 7 in all.
    ASSERT_TRUE(writeAll(sv[0], std::string_view(out).substr(out.size() - 7)));
    ::close(sv[0]);
    EXPECT_TRUE(ep.wait(5.0));
    EXPECT_EQ(ep.getCommand(), "on") << "commands sent before the close are still taken";
    // No such command was sent: the endpoint supplies "done" itself when the other side has
    // closed, after the real commands are used up, and only once, as the empty result below shows.
    EXPECT_EQ(ep.getCommand(), "done");
    EXPECT_TRUE(ep.closed());
    EXPECT_FALSE(ep.getCommand());
    EXPECT_FALSE(ep.putImage(smallImage()));
}

// An image far larger than the socket's buffer goes out as header and pixels without joining
// them; the program's side, receiving in pieces, gets it back whole.
TEST(WorkerEndpoint, LargeImagesArriveWhole) {
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    // The image has 800 x 401 x 3 = 962400 bytes, many times this buffer, so it can only go out in
    // parts while the reader thread is emptying the socket.
    const int small = 16 * 1024;
    ::setsockopt(sv[1], SOL_SOCKET, SO_SNDBUF, &small, sizeof(small));
    RgbImage image{800, 401, {}};
    image.rgb.resize(800u * 401u * 3u);
    // i * 7 alone repeats every 256 bytes, which would hide a shifted or repeated block; the
    // second term changes the pattern every 4096 bytes.
    for (std::size_t i = 0; i < image.rgb.size(); ++i)
        image.rgb[i] = static_cast<std::uint8_t>(i * 7 + i / 4096);
    std::vector<RgbImage> got;
    // Only this thread touches got until the join, after which the main thread reads it, so no
    // lock is needed.
    std::thread reader([&] {
        MessageCutter cutter;
        while (got.size() < 2) {
            const ssize_t n = ::recv(sv[0], cutter.prepare(5000), 5000, 0);
            // A failed or ended receive commits 0 bytes, so the -1 never becomes a huge size, and
            // the thread then returns so that the join can finish.
            cutter.commit(n > 0 ? static_cast<std::size_t>(n) : 0);
            if (n <= 0) return;
            while (auto m = cutter.nextView()) {
                if (auto img = decodeImage(m->payload)) got.push_back(std::move(*img));
            }
        }
    });
    {
        WorkerEndpoint ep(sv[1]);
        EXPECT_TRUE(ep.putImage(image));
        // The small image right behind the large one arrives intact only if the large one's length
        // matched the bytes sent.
        EXPECT_TRUE(ep.putImage(smallImage()));
    }
    reader.join();
    ::close(sv[0]);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].width, 800);
    EXPECT_EQ(got[0].height, 401);
    EXPECT_TRUE(got[0].rgb == image.rgb);
    EXPECT_EQ(got[1].rgb, smallImage().rgb);
}

// A socket nobody reads takes only part of what waits: the rest stays, and giving up the unbegun
// messages keeps the one partly sent whole, so the reader still cuts a clean stream.
TEST(OutboundBuffer, KeepsWholeMessagesWhenTheSocketIsFull) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    const int small = 16 * 1024;
    ::setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof(small));
    ::setsockopt(fds[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
    OutboundBuffer out;
    const std::string payload(10000, 'p');
    // 40 messages of 10000 bytes plus a 5-byte header make 400200 bytes, more than the two reduced
    // socket buffers hold.
    for (int i = 0; i < 40; ++i) out.append(ChannelTag::command, payload);
    const std::size_t total = out.unsent();
    EXPECT_EQ(out.sendSome(fds[0]), OutboundBuffer::SendResult::wouldBlock);
    const std::size_t left = out.unsent();
    EXPECT_GT(left, 0u);
    EXPECT_LT(left, total);
    // A second try with the socket still full takes nothing and does not wait.
    EXPECT_EQ(out.sendSome(fds[0]), OutboundBuffer::SendResult::wouldBlock);
    EXPECT_EQ(out.unsent(), left);

    // Messages with no byte sent yet are given up, but the rest of a begun one must stay: the
    // reader already has its length and would otherwise take the bytes of "done" as its payload.
    out.dropUnbegun();
    out.append(ChannelTag::command, "done");
    MessageCutter cutter;
    std::vector<std::string> got;
    char buf[4096];
    // One thread plays both sides, so neither may block: wouldBlock on the send is fine because
    // the receive makes room, and MSG_DONTWAIT returns at once when the socket is empty. The loop
    // ends only when the socket is empty and nothing is left unsent.
    while (true) {
        if (out.unsent() > 0) {
            ASSERT_NE(out.sendSome(fds[0]), OutboundBuffer::SendResult::peerGone);
        }
        const ssize_t n = ::recv(fds[1], buf, sizeof(buf), MSG_DONTWAIT);
        if (n > 0) {
            cutter.feed(std::string_view(buf, static_cast<std::size_t>(n)));
            while (auto msg = cutter.next()) got.push_back(msg->payload);
        } else if (out.unsent() == 0) {
            break;
        }
    }
    EXPECT_FALSE(cutter.broken());
    EXPECT_EQ(cutter.buffered(), 0u);
    ASSERT_GE(got.size(), 2u);
    EXPECT_LT(got.size(), 40u) << "unbegun messages were dropped";
    EXPECT_EQ(got.back(), "done");
    // Every message before "done" is complete, including the one that was cut in the middle when
    // the socket filled up.
    for (std::size_t i = 0; i + 1 < got.size(); ++i) EXPECT_EQ(got[i], payload);

    ::close(fds[1]);
    // With the reader closed, the send has to report peerGone, not wouldBlock, or a caller would
    // keep retrying a socket that never drains.
    out.append(ChannelTag::command, "late");
    EXPECT_EQ(out.sendSome(fds[0]), OutboundBuffer::SendResult::peerGone);
    ::close(fds[0]);
}

}  // namespace
}  // namespace hush
