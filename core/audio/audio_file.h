#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace hush {

// A whole audio file as reals: 16-bit values come out divided by 32768, interleaved when the file
// has more than one channel.
struct AudioFileData {
    std::vector<double> samples;
    int sampleRate = 0;
    int channels = 0;
};

// Asked before each block of a read: true ends the read early (a newer file was chosen, or the
// program is ending), so a long file is not read to its end for nothing.
using StopReading = std::function<bool()>;

// Reads every frame of a file that libsndfile understands. On failure returns nullopt and puts
// libsndfile's reason into error; a read ended by `stop` gives nullopt and "stopped".
std::optional<AudioFileData> readAudioFile(const std::string& path, std::string& error,
                                           const StopReading& stop = {});
// The same over file bytes held in memory.
std::optional<AudioFileData> readAudioBytes(std::span<const unsigned char> bytes,
                                            std::string& error);

}  // namespace hush
