#pragma once

// Recordings: 8000 Hz mono 16-bit WAV files whose header is brought up to date after every
// append, so a file is complete at any moment, also when the client vanishes mid-recording.

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace hush::refserver {

// A file-name stem made from the peer's recording name: only letters, digits, '_', '-' and '.',
// no leading dot, bounded length, never empty; the name can never leave the output folder.
std::string safeRecordingStem(std::string_view name);

// The WAV header for dataBytes of 16-bit mono audio at the given rate.
std::string wavHeader(std::uint32_t sampleRate, std::uint32_t dataBytes);

class WavWriter {
  public:
    WavWriter() = default;
    ~WavWriter() { close(); }
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    // Creates a new file (never overwrites: adds "-2", "-3", ... to the stem); false on failure.
    bool open(const std::string& folder, const std::string& stem, std::uint32_t sampleRate);
    bool append(const std::vector<std::int16_t>& samples);
    void close();
    bool isOpen() const { return file_ != nullptr; }
    const std::string& path() const { return path_; }
    std::uint32_t samples() const { return dataBytes_ / 2; }

  private:
    std::FILE* file_ = nullptr;
    std::string path_;
    std::uint32_t sampleRate_ = 0;
    std::uint32_t dataBytes_ = 0;
};

}  // namespace hush::refserver
