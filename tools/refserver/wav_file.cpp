/*
 * Writes mono 16-bit PCM files that are playable from the moment they are created. open() claims
 * an unused name and writes a header for zero samples; each append() adds samples at the end and
 * then rewrites the header at the start with the new length. dataBytes_ ties the two together,
 * since it feeds the header, the size limit and samples().
 */
#include "tools/refserver/wav_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

namespace hush::refserver {

namespace {

constexpr std::size_t kMaxStemLength = 100;
constexpr std::uint32_t kHeaderBytes = 44;
// a RIFF size field cannot describe more than this
constexpr std::uint32_t kMaxDataBytes = std::numeric_limits<std::uint32_t>::max() - kHeaderBytes;

void put32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void put16(std::string& out, std::uint16_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}

}  // namespace

// Works byte by byte, so a two-byte UTF-8 letter becomes "__". "../x" turns into ".._x" and, once
// the leading dots are gone, "_x"; a name of dots alone ends up as "recording".
std::string safeRecordingStem(std::string_view name) {
    std::string stem;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '_' || c == '-' || c == '.';
        stem.push_back(ok ? c : '_');
        if (stem.size() == kMaxStemLength) break;
    }
    std::size_t firstNonDot = stem.find_first_not_of('.');
    stem.erase(0, firstNonDot == std::string::npos ? stem.size() : firstNonDot);
    return stem.empty() ? "recording" : stem;
}

std::string wavHeader(std::uint32_t sampleRate, std::uint32_t dataBytes) {
    std::string h;
    h.append("RIFF");
    // The RIFF size leaves out its own 8-byte preamble, so it is 44 - 8 = 36 plus the data: 320
    // bytes of samples give 356.
    put32(h, 36 + dataBytes);
    h.append("WAVEfmt ");
    put32(h, 16);
    put16(h, 1);  // PCM
    put16(h, 1);  // mono
    put32(h, sampleRate);
    put32(h, sampleRate * 2);
    put16(h, 2);
    put16(h, 16);
    h.append("data");
    put32(h, dataBytes);
    return h;
}

bool WavWriter::open(const std::string& folder, const std::string& stem, std::uint32_t sampleRate) {
    close();
    for (int n = 1; n < 1000; ++n) {
        std::string path = folder + "/" + stem + (n == 1 ? "" : "-" + std::to_string(n)) + ".wav";
        // O_EXCL makes the existence check and the creation one step, so a file that appears in
        // between is not overwritten. Only EEXIST moves on to the next number, up to "-999".
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return false;
        }
        file_ = ::fdopen(fd, "wb");
        if (file_ == nullptr) {
            ::close(fd);
            return false;
        }
        path_ = path;
        sampleRate_ = sampleRate;
        dataBytes_ = 0;
        std::string header = wavHeader(sampleRate_, 0);
        std::fwrite(header.data(), 1, header.size(), file_);
        std::fflush(file_);
        return true;
    }
    return false;
}

bool WavWriter::append(const std::vector<std::int16_t>& samples) {
    if (file_ == nullptr) return false;
    std::uint32_t bytes = static_cast<std::uint32_t>(samples.size() * 2);
    // Compared by subtraction because dataBytes_ + bytes could wrap around in 32 bits.
    if (bytes > kMaxDataBytes - dataBytes_) return false;
    std::string data;
    data.reserve(bytes);
    for (std::int16_t s : samples) put16(data, static_cast<std::uint16_t>(s));
    // The previous call left the position just behind the header, so without this seek the new
    // samples would overwrite the first ones.
    std::fseek(file_, 0, SEEK_END);
    if (std::fwrite(data.data(), 1, data.size(), file_) != data.size()) return false;
    dataBytes_ += bytes;
    std::string header = wavHeader(sampleRate_, dataBytes_);
    std::fseek(file_, 0, SEEK_SET);
    std::fwrite(header.data(), 1, header.size(), file_);
    std::fflush(file_);
    return true;
}

// path_ and dataBytes_ are kept, so path() and samples() still describe the finished recording
// until the next open().
void WavWriter::close() {
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
}

}  // namespace hush::refserver
