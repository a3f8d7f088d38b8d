/*
 * Checks how WAV files are read and how the client turns one into a file feed. writeWav puts a
 * known ramp of samples on disk; the FileLoader tests pass its path to the client's loader, mostly
 * straight on the test thread, then look at the feed state left behind (name, chunk counter,
 * samples) and at the pop-ups, logs and messages the fake links recorded. The last two tests call
 * the readers directly, for stopping early and for bytes held in memory.
 */
#include <gtest/gtest.h>
#include <sndfile.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "core/audio/audio_client.h"
#include "core/audio/audio_file.h"
#include "tests/support/audio_engine_rig.h"
#include "tests/support/audio_fakes.h"
#include "tests/support/temp_dir.h"

namespace hush {
namespace {

using testing::FakeGraph;
using testing::FakeLinks;
namespace fs = std::filesystem;

const std::string kWrongFormat =
    "wrong samplerate or number of channels - should be 1 channel and 8KHz sampling";

// Writes a 16-bit WAV file whose sample i (interleaved) is i * 7 - 3000.
std::string writeWav(const fs::path& dir, const std::string& name, int rate, int channels,
                     int frames) {
    const std::string path = (dir / name).string();
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    EXPECT_NE(f, nullptr) << sf_strerror(nullptr);
    std::vector<short> samples(static_cast<std::size_t>(frames * channels));
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // The ramp fits 16 bits up to i = 5109 (32763); from i = 5110 the cast wraps, which
        // touches just the long file, whose values are not compared.
        samples[i] = static_cast<short>(static_cast<int>(i) * 7 - 3000);
    }
    sf_writef_short(f, samples.data(), frames);
    sf_close(f);
    return path;
}

struct FileLoader : ::testing::Test, testing::AudioEngineRig<FakeLinks, FakeGraph> {
    FileLoader() { links->theOnlineServer = server; }
    // Compares the command with its padding to eight characters, so an unpadded clear would not be
    // counted.
    int clears() {
        int n = 0;
        for (const auto& u : links->udp) n += u.message == "clear   " && u.server == server;
        return n;
    }

    testing::TempDir scratch{"hush_audio_file"};
    const fs::path dir = scratch.path;
};

// Starts from a chunk counter of 7 so that the reset to 0 shows. Being online changes the messages
// alone: two clears online, none offline, with the same feed set up.
TEST_F(FileLoader, GoodMonoFileTurnsFileFeedOn) {
    for (bool online : {true, false}) {
        SCOPED_TRACE(online ? "online" : "offline");
        links->udp.clear();
        links->isOnline = online;
        client->sendFileChunk = 7;
        const std::string path = writeWav(dir, "good.wav", 8000, 1, 1000);
        client->load_audio_file_thread(path);
        EXPECT_EQ(client->sendFile.get(), path);
        EXPECT_EQ(client->sendFileChunk, 0);
        auto data = client->sendFileData.load();
        ASSERT_TRUE(data);
        ASSERT_EQ(data->size(), 1000u);
        EXPECT_EQ((*data)[0], -3000 / 32768.0);
        EXPECT_EQ((*data)[999], (999 * 7 - 3000) / 32768.0);
        EXPECT_EQ(clears(), online ? 2 : 0);
        EXPECT_TRUE(links->popups.empty());
    }
}

// A readable file of the wrong form ends the feed already running: the name is emptied and no
// samples are left. The pop-up tells the user, so the log line is not marked for the user.
TEST_F(FileLoader, WrongRateOrStereoIsRejectedAndStopsAFeed) {
    const std::string files[] = {writeWav(dir, "fast.wav", 16000, 1, 1000),
                                 writeWav(dir, "stereo.wav", 8000, 2, 1000)};
    for (const auto& path : files) {
        SCOPED_TRACE(path);
        links->popups.clear();
        links->logs.clear();
        client->sendFile = "running.wav";
        client->load_audio_file_thread(path);
        EXPECT_EQ(client->sendFile.get(), "");
        EXPECT_EQ(links->popups, std::vector<std::string>{kWrongFormat});
        ASSERT_EQ(links->logs.size(), 1u);
        EXPECT_EQ(links->logs[0].text,
                  "load audio file: error: wrong samplerate or number of channels > 1");
        EXPECT_FALSE(links->logs[0].opts.forUser);
        EXPECT_FALSE(client->sendFileData.load());
        EXPECT_TRUE(links->udp.empty());
    }
}

// Unlike a file of the wrong form, one that cannot be read leaves the running feed's name and
// chunk as they were, with a log line and no pop-up.
TEST_F(FileLoader, UnreadableFileChangesNothing) {
    const fs::path junk = dir / "junk.wav";
    std::ofstream(junk) << "RIFF but not really a wave file";
    for (const std::string& path : {(dir / "missing.wav").string(), junk.string()}) {
        SCOPED_TRACE(path);
        links->logs.clear();
        client->sendFile = "running.wav";
        client->sendFileChunk = 5;
        client->load_audio_file_thread(path);
        EXPECT_EQ(client->sendFile.get(), "running.wav");
        EXPECT_EQ(client->sendFileChunk, 5);
        ASSERT_EQ(links->logs.size(), 1u);
        EXPECT_TRUE(links->logs[0].text.starts_with("load audio file: error: cannot read " + path))
            << links->logs[0].text;
        EXPECT_TRUE(links->popups.empty());
    }
}

TEST_F(FileLoader, StartedLoaderRunsOnItsOwnThreadAndIsJoined) {
    const std::string path = writeWav(dir, "good.wav", 8000, 1, 400);
    links->isOnline = false;
    client->startLoadAudioFile(path);
    client->startLoadAudioFile(path);  // the previous loader is joined first
    // Waits at most 400 * 5 ms = 2 s. A non-empty name is taken as the sign that loading is done,
    // so the loader has to store the samples before the name, or the size check below could meet a
    // null pointer.
    for (int i = 0; i < 400 && client->sendFile.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(client->sendFile.get(), path);
    EXPECT_EQ(client->sendFileData.load()->size(), 400u);
    // Done here because scratch, a member of the derived fixture, is destroyed before the rig that
    // holds the client.
    client.reset();  // joins the last loader
}

// A load replaced by a newer one, or running at quit, stops reading at the next block instead of
// reading the whole file for nothing.
TEST_F(FileLoader, AReadStopsAtTheNextBlockWhenAskedTo) {
    const std::string path = writeWav(dir, "long.wav", 8000, 1, 20 * 65536);
    int asked = 0;
    std::string error;
    const auto file = readAudioFile(path, error, [&asked] { return ++asked == 3; });
    EXPECT_FALSE(file);
    EXPECT_EQ(error, "stopped");
    EXPECT_EQ(asked, 3) << "the read ended when asked, not at the file's end";
    // From -100 it would take 103 questions to reach 3, more than this file's read asks.
    asked = -100;  // never stops: the whole file
    const auto whole = readAudioFile(path, error, [&asked] { return ++asked == 3; });
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->samples.size(), 20u * 65536u);
}

TEST(AudioFileBytes, ReadsFromMemoryLikeFromDisk) {
    const fs::path dir =
        fs::temp_directory_path() / ("hush_audio_bytes_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string path = writeWav(dir, "m.wav", 8000, 1, 123);
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), {});
    std::string error;
    auto fromBytes = readAudioBytes(bytes, error);
    auto fromDisk = readAudioFile(path, error);
    ASSERT_TRUE(fromBytes);
    ASSERT_TRUE(fromDisk);
    EXPECT_EQ(fromBytes->samples, fromDisk->samples);
    EXPECT_EQ(fromBytes->sampleRate, 8000);
    EXPECT_EQ(fromBytes->channels, 1);
    // 30 bytes end inside the WAV header, so there are no samples to return.
    EXPECT_FALSE(readAudioBytes(std::span(bytes).first(30), error));
    fs::remove_all(dir);
}

}  // namespace
}  // namespace hush
