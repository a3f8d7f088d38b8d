#pragma once

#include <sndfile.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "core/shared/frame.h"

namespace hush {

// Files of the history: 8000 Hz, 16-bit PCM WAV, one channel as heard or two (original left,
// filtered right).
inline constexpr int kChannelsHeard = 1;
inline constexpr int kChannelsBoth = 2;
inline constexpr std::string_view kSaveFilePrefix = "hushline-";
inline constexpr std::string_view kAutoFilePrefix = "hushline-auto-";

// One frame pair as 16-bit samples: the blend at `blend` (the filtered share, as played), or,
// with `both`, interleaved original and filtered. `out` holds kFrameSize samples per channel.
void historySamples(const FramePair& pair, double blend, bool both, std::int16_t* out) noexcept;

// The mean of the squared samples, and as a level in dBFS (full scale is 1.0; silence is -inf).
double meanSquare(const SharedFrame& frame) noexcept;
double levelDbfs(const SharedFrame& frame) noexcept;

// "hushline-20261215-223500.wav" in local time; attempt 2 and up add "-2", "-3", … so that no
// file is ever replaced.
std::string historyFileName(std::string_view prefix, std::time_t when, int attempt = 1);
// The folder ("" is the working folder) joined with a file name.
std::string inFolder(const std::string& folder, const std::string& name);

// A WAV file being written. Samples go straight to the file (no buffering of our own), and
// updateHeader() makes the length in the header true, so a crash leaves a playable file.
class WavFile {
  public:
    WavFile() = default;
    ~WavFile();
    WavFile(const WavFile&) = delete;
    WavFile& operator=(const WavFile&) = delete;

    // A new file under the first free name `prefix`TIME[-N].wav in `folder`; never replaces.
    bool createNamed(const std::string& folder, std::string_view prefix, std::time_t when,
                     int channels, std::string& error);
    // A new hidden file with a random name in `folder`, to be renamed once complete.
    bool createTemporary(const std::string& folder, int channels, std::string& error);

    bool write(const std::int16_t* samples, std::size_t frames, std::string& error);
    void updateHeader();
    // Writes the header and flushes the file to the disk. The file stays (even on failure).
    bool close(std::string& error);
    bool isOpen() const { return file_ != nullptr; }
    const std::string& path() const { return path_; }
    std::size_t framesWritten() const { return framesWritten_; }
    int channels() const { return channels_; }

  private:
    bool openOn(int fd, const std::string& path, int channels, std::string& error);

    SNDFILE* file_ = nullptr;
    int fd_ = -1;
    int channels_ = kChannelsHeard;
    std::string path_;
    std::size_t framesWritten_ = 0;
};

// Moves a finished temporary file to the first free name `prefix`TIME[-N].wav in `folder`
// without ever replacing a file; `finalPath` gets the name used.
bool publishFile(const std::string& temporary, const std::string& folder, std::string_view prefix,
                 std::time_t when, std::string& finalPath, std::string& error);

// "12.3" for a number of frames at 8000 Hz.
std::string secondsText(std::size_t samplesPerChannel);

}  // namespace hush
