/*
 * Decodes a whole audio file into doubles through libsndfile, from a path or from bytes in memory.
 * Both entry points only open a handle and pass it to one shared reader, which owns it from then
 * on, reads block by block and closes it on every way out. For bytes in memory, a small cursor and
 * a set of callbacks stand in for the file. Sample rate and channel count are reported as found,
 * so checking them against what the engine needs is left to the caller.
 */
#include "core/audio/audio_file.h"

#include <sndfile.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace hush {

namespace {

// Read in blocks so that memory follows the data actually present, not a header's claim.
constexpr sf_count_t kReadBlockSamples = 65536;

struct SndfileCloser {
    void operator()(SNDFILE* f) const noexcept { sf_close(f); }
};
using SndfilePtr = std::unique_ptr<SNDFILE, SndfileCloser>;

std::optional<AudioFileData> readAll(SNDFILE* raw, const SF_INFO& info, std::string& error,
                                     const StopReading& stop) {
    // Takes ownership before the first check, so each early return below closes the handle.
    SndfilePtr file(raw);
    if (!file) {
        error = sf_strerror(nullptr);
        return std::nullopt;
    }
    // Also protects the division by the channel count below.
    if (info.channels < 1 || info.samplerate < 1) {
        error = "no audio in file";
        return std::nullopt;
    }
    AudioFileData out;
    out.sampleRate = info.samplerate;
    out.channels = info.channels;
    // 16-bit files come out divided by 32768 (libsndfile's normalisation, on by default)
    sf_command(file.get(), SFC_SET_NORM_DOUBLE, nullptr, SF_TRUE);
    // The block is a fixed number of values shared among the channels: stereo gives 32768 frames
    // of 2 values. The lower bound of 1 keeps the read moving if there were more channels than
    // values in a block.
    const sf_count_t blockFrames = std::max<sf_count_t>(1, kReadBlockSamples / info.channels);
    std::vector<double> block(static_cast<std::size_t>(blockFrames * info.channels));
    for (;;) {
        if (stop && stop()) {
            error = "stopped";
            return std::nullopt;
        }
        // The count returned is in frames, so it is multiplied by the channels before the values
        // are appended. The last block is usually short, and only its filled part is copied.
        const sf_count_t got = sf_readf_double(file.get(), block.data(), blockFrames);
        if (got <= 0) break;
        out.samples.insert(out.samples.end(), block.begin(),
                           block.begin() + static_cast<std::ptrdiff_t>(got * info.channels));
    }
    return out;
}

struct MemoryFile {
    std::span<const unsigned char> bytes;
    sf_count_t pos = 0;
};

sf_count_t memLength(void* user) {
    return static_cast<sf_count_t>(static_cast<MemoryFile*>(user)->bytes.size());
}
// A target outside 0..size is refused and leaves the position alone. Exactly size is allowed, as
// the end of the data, where memRead then returns 0.
sf_count_t memSeek(sf_count_t offset, int whence, void* user) {
    auto* m = static_cast<MemoryFile*>(user);
    const auto size = static_cast<sf_count_t>(m->bytes.size());
    sf_count_t base = 0;
    if (whence == SEEK_CUR) base = m->pos;
    if (whence == SEEK_END) base = size;
    const sf_count_t next = base + offset;
    if (next < 0 || next > size) return -1;
    m->pos = next;
    return m->pos;
}
sf_count_t memRead(void* ptr, sf_count_t count, void* user) {
    auto* m = static_cast<MemoryFile*>(user);
    const auto size = static_cast<sf_count_t>(m->bytes.size());
    if (count <= 0 || m->pos >= size) return 0;
    // Cuts the request to what is left: 4 bytes asked at position 8 of 10 gives 2.
    const sf_count_t n = std::min(count, size - m->pos);
    std::memcpy(ptr, m->bytes.data() + m->pos, static_cast<std::size_t>(n));
    m->pos += n;
    return n;
}
sf_count_t memWrite(const void*, sf_count_t, void*) {
    return 0;
}
sf_count_t memTell(void* user) {
    return static_cast<MemoryFile*>(user)->pos;
}

}  // namespace

std::optional<AudioFileData> readAudioFile(const std::string& path, std::string& error,
                                           const StopReading& stop) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (f == nullptr) {
        error = sf_strerror(nullptr);
        return std::nullopt;
    }
    return readAll(f, info, error, stop);
}

std::optional<AudioFileData> readAudioBytes(std::span<const unsigned char> bytes,
                                            std::string& error) {
    // libsndfile calls back into mem for as long as the handle is open. That holds here because
    // readAll closes the handle before it returns, while mem is still in scope.
    MemoryFile mem{bytes, 0};
    SF_VIRTUAL_IO io{memLength, memSeek, memRead, memWrite, memTell};
    SF_INFO info{};
    SNDFILE* f = sf_open_virtual(&io, SFM_READ, &info, &mem);
    if (f == nullptr) {
        error = sf_strerror(nullptr);
        return std::nullopt;
    }
    return readAll(f, info, error, {});
}

}  // namespace hush
