// Arbitrary file bytes through the audio file reader the file loader uses.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "core/audio/audio_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string error;
    auto file = hush::readAudioBytes(std::span(data, size), error);
    if (file) {
        // touch every sample so a reader that claims more than it filled is caught
        double sum = 0.0;
        for (double s : file->samples) sum += s;
        if (file->channels < 1 || file->sampleRate < 1) __builtin_trap();
        (void)sum;
    }
    return 0;
}
