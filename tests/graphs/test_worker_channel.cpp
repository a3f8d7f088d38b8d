#include "app/graphs/worker_channel.h"

#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>

namespace hush {
namespace {

FramePair rampPair() {
    auto f = std::make_shared<Frame>();
    auto o = std::make_shared<Frame>();
    for (std::size_t i = 0; i < kFrameSize; ++i) {
        (*f)[i] = static_cast<double>(i) / 400.0 - 0.5;
        (*o)[i] = -1.0 + static_cast<double>(i) * 1e-9;
    }
    return {f, o};
}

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
    withReport.report = std::string("line 1\nline 2\0end", 17);
    StatsOutput emptyReport;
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
    EXPECT_FALSE(decodeStatsOutput(encodeStatsOutput(imageOnly) + "trailing"));

    // Texts of a sample stay terminated whatever arrives.
    std::string raw(sizeof(StatsSample), 'x');
    auto s = decodeStatsSample(raw);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->typeText().size(), 7u);
    EXPECT_EQ(s->nameText().size(), 63u);
}

TEST(MessageCutter, ReassemblesMessagesSplitAnywhere) {
    std::string stream;
    appendMessage(stream, ChannelTag::command, "filt");
    appendMessage(stream, ChannelTag::event, "");
    appendMessage(stream, ChannelTag::framePair, encodeFramePair(rampPair()));
    appendMessage(stream, ChannelTag::command, "done");
    for (std::size_t step : {std::size_t{1}, std::size_t{3}, std::size_t{4096}, stream.size()}) {
        MessageCutter cutter;
        std::vector<ChannelMessage> got;
        for (std::size_t at = 0; at < stream.size(); at += step) {
            cutter.feed(std::string_view(stream).substr(at, step));
            while (auto m = cutter.next()) got.push_back(std::move(*m));
        }
        ASSERT_EQ(got.size(), 4u) << step;
        EXPECT_EQ(got[0].tag, ChannelTag::command);
        EXPECT_EQ(got[0].payload, "filt");
        EXPECT_EQ(got[1].tag, ChannelTag::event);
        EXPECT_EQ(got[1].payload, "");
        EXPECT_EQ(got[2].tag, ChannelTag::framePair);
        EXPECT_EQ(got[2].payload.size(), 6400u);
        EXPECT_EQ(got[3].payload, "done");
        EXPECT_EQ(cutter.buffered(), 0u);
        EXPECT_FALSE(cutter.broken());
    }
}

TEST(MessageCutter, BrokenHeadersStopTheStream) {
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
        stream += bad;
        appendMessage(stream, ChannelTag::command, "after");
        cutter.feed(stream);
        auto first = cutter.next();
        ASSERT_TRUE(first);
        EXPECT_EQ(first->payload, "ok");
        EXPECT_FALSE(cutter.next());
        EXPECT_TRUE(cutter.broken());
        cutter.feed(stream);
        EXPECT_FALSE(cutter.next()) << "nothing after a broken header";
    }
}

// The worker's end over a real socket pair, driven from this side.
TEST(WorkerEndpoint, GettersSeeWhatArrivedAndDoneFollowsAClose) {
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    WorkerEndpoint ep(sv[1]);
    EXPECT_FALSE(ep.wait(0.01));
    EXPECT_FALSE(ep.get_command());
    EXPECT_FALSE(ep.wait_event(0.01));

    std::string out;
    appendMessage(out, ChannelTag::command, "orig");
    appendMessage(out, ChannelTag::framePair, encodeFramePair(rampPair()));
    appendMessage(out, ChannelTag::statsSample,
                  encodeStatsSample(StatsSample::make("count", "udp lost", 1)));
    appendMessage(out, ChannelTag::event, "");
    ASSERT_TRUE(writeAll(sv[0], out));

    EXPECT_TRUE(ep.wait_event(5.0));
    EXPECT_TRUE(ep.event_is_set());
    ep.clear_event();
    EXPECT_FALSE(ep.event_is_set());
    EXPECT_EQ(ep.get_command(), "orig");
    auto pair = ep.get_pair();
    ASSERT_TRUE(pair);
    EXPECT_EQ(*pair->filtered, *rampPair().filtered);
    EXPECT_FALSE(ep.get_pair());
    auto sample = ep.get_sample();
    ASSERT_TRUE(sample);
    EXPECT_EQ(sample->nameText(), "udp lost");

    ASSERT_TRUE(ep.put_stats_output(StatsOutput{std::nullopt, std::string("report")}));
    char buf[64];
    const ssize_t n = ::recv(sv[0], buf, sizeof(buf), 0);
    MessageCutter cutter;
    cutter.feed(std::string_view(buf, static_cast<std::size_t>(n)));
    auto msg = cutter.next();
    ASSERT_TRUE(msg);
    EXPECT_EQ(msg->tag, ChannelTag::statsOutput);
    EXPECT_EQ(decodeStatsOutput(msg->payload)->report, "report");

    appendMessage(out, ChannelTag::command, "on");
    ASSERT_TRUE(writeAll(sv[0], std::string_view(out).substr(out.size() - 7)));
    ::close(sv[0]);
    EXPECT_TRUE(ep.wait(5.0));
    EXPECT_EQ(ep.get_command(), "on") << "commands sent before the close are still taken";
    EXPECT_EQ(ep.get_command(), "done");
    EXPECT_TRUE(ep.closed());
    EXPECT_FALSE(ep.get_command());
    EXPECT_FALSE(ep.put_image(smallImage()));
}

}  // namespace
}  // namespace hush
