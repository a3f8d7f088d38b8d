/*
 * Checks how messages of ALSA and the audio library are formatted, kept off standard error and
 * passed to a sink or to the log window. The tests call the real libraries and provoke failures: a
 * PCM name that does not exist, and a sound server address that leads nowhere. Standard error, the
 * sink and PULSE_SERVER belong to the whole process, so each test puts back what it changed.
 */
#include <unistd.h>

#include <alsa/asoundlib.h>
#include <portaudio.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/shared/shared_functions.h"
#include "core/soundcard/library_messages.h"
#include "core/soundcard/soundcard.h"

namespace hush {
namespace {

TEST(LibraryMessages, AlsaLinesReadAsAlsaWritesThemAndLongOnesAreCut) {
    char out[128];
    // An empty last argument leaves off the ": error" tail that the next call shows.
    std::size_t n = formatAlsaMessage(out, sizeof(out), "confmisc.c", 855, "parse_card",
                                      "cannot find card '0'", "");
    EXPECT_EQ(std::string(out, n), "ALSA lib confmisc.c:855:(parse_card) cannot find card '0'");
    n = formatAlsaMessage(out, sizeof(out), "pcm.c", 2666, "snd_pcm_open_noupdate", "Unknown PCM x",
                          "No such file or directory");
    EXPECT_EQ(std::string(out, n),
              "ALSA lib pcm.c:2666:(snd_pcm_open_noupdate) Unknown PCM x: No such file or "
              "directory");
    // One of the 16 bytes is not available for text, so 15 characters remain: exactly "ALSA lib
    // pcm.c:".
    char small[16];
    n = formatAlsaMessage(small, sizeof(small), "pcm.c", 1, "f", "a long message", "an error");
    EXPECT_EQ(n, sizeof(small) - 1);
    EXPECT_EQ(std::string(small, n), "ALSA lib pcm.c:");
}

// Standard error of this process, caught in a file for the length of one test.
class CaughtStderr {
  public:
    CaughtStderr() : file_(std::tmpfile()) {
        // Flushing first sends text already buffered to the real standard error. The swap is made
        // on the descriptor, so output that bypasses this program's stderr stream is caught too.
        std::fflush(stderr);
        saved_ = ::dup(STDERR_FILENO);
        ::dup2(::fileno(file_), STDERR_FILENO);
    }
    ~CaughtStderr() {
        restore();
        std::fclose(file_);
    }
    // Ends the capture: restore() flushes the last text into the file and gives standard error
    // back. The rewind is needed because writing left the file position at the end.
    std::string text() {
        restore();
        std::string s;
        std::rewind(file_);
        char buf[4096];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof(buf), file_)) > 0;) s.append(buf, n);
        return s;
    }

  private:
    // Does its work once. The -1 in saved_ keeps the destructor, which runs after text(), from
    // using a descriptor that is already closed.
    void restore() {
        if (saved_ < 0) return;
        std::fflush(stderr);
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
        saved_ = -1;
    }
    std::FILE* file_;
    int saved_ = -1;
};

// Takes the lock for each line, so messages arriving from several threads cannot damage the
// vector.
struct Collected final : LibraryMessageSink {
    void libraryMessage(std::string_view library, std::string_view text) noexcept override {
        std::lock_guard g(lock);
        lines.push_back(std::string(library) + ": " + std::string(text));
    }
    std::mutex lock;
    std::vector<std::string> lines;
};

// The handlers take the libraries' lines off standard error and hand them to the sink, the
// audio library's start included (which, without a JACK server, has JACK complain).
TEST(LibraryMessages, TheLibrariesLinesReachTheSinkNotStandardError) {
    Collected sink;
    installLibraryMessageHandlers();
    setLibraryMessageSink(&sink);
    const std::size_t before = libraryMessageCount();
    CaughtStderr caught;
    snd_pcm_t* pcm = nullptr;
    // The odd name comes back in ALSA's message, which lets the test tell its own line from
    // others.
    EXPECT_LT(snd_pcm_open(&pcm, "no_such_pcm_of_hushline", SND_PCM_STREAM_PLAYBACK, 0), 0);
    ASSERT_EQ(Pa_Initialize(), paNoError);
    Pa_Terminate();
    const std::string leaked = caught.text();
    // The sink is a local object and must be detached before it goes out of scope; after this,
    // lines can be read without the lock.
    setLibraryMessageSink(nullptr);

    EXPECT_GT(libraryMessageCount(), before);
    bool sawAlsa = false;
    for (const std::string& line : sink.lines)
        if (line.find("ALSA: ALSA lib") == 0 &&
            line.find("no_such_pcm_of_hushline") != std::string::npos)
            sawAlsa = true;
    EXPECT_TRUE(sawAlsa) << "no ALSA line reached the sink";
    for (const char* noise : {"ALSA lib", "jack server", "Cannot connect to server"})
        EXPECT_EQ(leaked.find(noise), std::string::npos) << noise << " on standard error:\n"
                                                         << leaked;
}

// PULSE_SERVER pointed at nothing for one test: the audio library then finds no sound server.
class NoSoundServer {
  public:
    NoSoundServer() {
        if (const char* old = std::getenv("PULSE_SERVER")) saved_ = old;
        ::setenv("PULSE_SERVER", "unix:/nonexistent/hushline-no-sound-server", 1);
    }
    ~NoSoundServer() {
        if (saved_)
            ::setenv("PULSE_SERVER", saved_->c_str(), 1);
        else
            ::unsetenv("PULSE_SERVER");
    }

  private:
    // Empty means the variable was not set at all, which the destructor must restore differently
    // from a variable set to an empty text.
    std::optional<std::string> saved_;
};

// Empties the queue, so a second call returns only lines logged since the first.
std::vector<std::string> takeLog(shared_functions& shared) {
    std::vector<std::string> out;
    std::string line;
    while (shared.logMessageQ.try_dequeue(line)) out.push_back(line);
    return out;
}

// Counts lines, not occurrences: a line holding the text twice counts once.
std::size_t countContaining(const std::vector<std::string>& log, const std::string& text) {
    return static_cast<std::size_t>(std::count_if(
        log.begin(), log.end(), [&](const auto& l) { return l.find(text) != std::string::npos; }));
}

// Without a sound server: the libraries' lines are held back (one line in the log window says
// so) unless --debug_audio asks for them there, and the card says in plain words why it is
// offline.
TEST(SoundcardWithoutSoundServer, HoldsTheLibrariesLinesBackAndSaysWhyItIsOffline) {
    NoSoundServer none;
    for (const bool debugAudio : {false, true}) {
        SCOPED_TRACE(debugAudio ? "--debug_audio" : "plain");
        RunContext args;
        args.debug_audio = debugAudio;
        shared_functions shared{args};
        // Set before the card is built, so that its start-up messages have a log to go to.
        args.shared = &shared;
        {
            // The inner scope destroys the card before the log is read and before the objects it
            // was given go away.
            Soundcard card(args, 8000, 400, 0.05, 400, 0.05);
            card.bring_up_soundcard(0, 0, -1);
            EXPECT_FALSE(card.online.load());
            EXPECT_EQ(card.offlineReason.get(), "none found; is the sound server running?");
            EXPECT_FALSE(card.retrying.load());
        }
        const std::vector<std::string> log = takeLog(shared);
        const std::size_t shown = countContaining(log, "soundcard: ALSA: ALSA lib");
        const std::size_t heldBack =
            countContaining(log, "soundcard: the sound libraries' start-up messages held back:");
        if (debugAudio) {
            // How many lines ALSA writes depends on the machine, so only their presence is
            // checked; the held-back notice must appear exactly once.
            EXPECT_GT(shown, 0u);
            EXPECT_EQ(heldBack, 0u);
        } else {
            EXPECT_EQ(shown, 0u);
            EXPECT_EQ(heldBack, 1u);
        }
    }
}

}  // namespace
}  // namespace hush
