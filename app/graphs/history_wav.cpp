/*
 * Turns history frames into 16-bit WAV files and measures their level. A WavFile is opened by
 * createNamed() under a lasting name or by createTemporary() under a passing one, both ending in
 * openOn(); then come the write() calls and close(), after which publishFile() can give a
 * temporary file its final name. Names are built from a local time, with a number added when one
 * is taken. The file operations that can fail return false and put the reason in `error`.
 */
#include "app/graphs/history_wav.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/shared/audio_format.h"
#include "core/shared/shared_functions.h"

namespace hush {

namespace {

// More files of the same second than anyone makes by hand; past it something is wrong.
constexpr int kMaxNameAttempts = 1000;

std::string folderOrHere(const std::string& folder) {
    return folder.empty() ? "." : folder;
}

std::string systemError(int err) {
    return std::strerror(err);
}

}  // namespace

void historySamples(const FramePair& pair, double blend, bool both, std::int16_t* out) noexcept {
    const SharedFrame& filtered = *pair.filtered;
    const SharedFrame& original = *pair.original;
    if (both) {
        for (std::size_t i = 0; i < kFrameSize; ++i) {
            out[2 * i] = toInt16(original[i], kSampleScale);
            out[2 * i + 1] = toInt16(filtered[i], kSampleScale);
        }
        return;
    }
    // The same sum as the playout blend, so the file holds what the listener heard.
    const double q = 1.0 - blend;
    for (std::size_t i = 0; i < kFrameSize; ++i) {
        out[i] = toInt16(blend * filtered[i] + q * original[i], kSampleScale);
    }
}

double meanSquare(const SharedFrame& frame) noexcept {
    double sum = 0.0;
    for (double s : frame) sum += s * s;
    return sum / static_cast<double>(kFrameSize);
}

// A constant 1.0 gives 0 dB; a constant 0.1 has a mean square of 0.01 and gives -20 dB. Silence
// has no logarithm and gives minus infinity, which is below every finite threshold.
double levelDbfs(const SharedFrame& frame) noexcept {
    const double ms = meanSquare(frame);
    return ms > 0.0 ? 10.0 * std::log10(ms) : -std::numeric_limits<double>::infinity();
}

std::string historyFileName(std::string_view prefix, std::time_t when, int attempt) {
    std::tm local{};
    ::localtime_r(&when, &local);
    char stamp[32];
    std::strftime(stamp, sizeof(stamp), "%Y%m%d-%H%M%S", &local);
    std::string name(prefix);
    name += stamp;
    // The first attempt carries no number; the second one for the same time ends in "-2.wav".
    if (attempt > 1) name += "-" + std::to_string(attempt);
    return name + ".wav";
}

std::string inFolder(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

std::string secondsText(std::size_t samplesPerChannel) {
    return formatRound1(static_cast<double>(samplesPerChannel) / kSampleRate);
}

WavFile::~WavFile() {
    std::string ignored;
    if (isOpen()) close(ignored);
}

// Takes over `fd`: on failure it is closed and the file removed, on success it belongs to this
// object until close().
bool WavFile::openOn(int fd, const std::string& path, int channels, std::string& error) {
    SF_INFO info{};
    info.samplerate = kSampleRate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    // SF_FALSE keeps sf_close() from closing the descriptor, which close() still needs for
    // fsync().
    file_ = sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE);
    if (file_ == nullptr) {
        error = "could not write " + path + ": " + sf_strerror(nullptr);
        ::close(fd);
        ::unlink(path.c_str());
        return false;
    }
    fd_ = fd;
    path_ = path;
    channels_ = channels;
    framesWritten_ = 0;
    return true;
}

bool WavFile::createNamed(const std::string& folder, std::string_view prefix, std::time_t when,
                          int channels, std::string& error) {
    for (int attempt = 1; attempt <= kMaxNameAttempts; ++attempt) {
        const std::string path = inFolder(folder, historyFileName(prefix, when, attempt));
        // O_EXCL makes the check and the creation one step, so a file that appears meanwhile is
        // never overwritten. Only EEXIST moves on to the next name; other errors would recur with
        // any name.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) return openOn(fd, path, channels, error);
        if (errno != EEXIST) {
            error = "cannot create a file in " + folderOrHere(folder) + ": " + systemError(errno);
            return false;
        }
    }
    error = "no free file name in " + folderOrHere(folder);
    return false;
}

bool WavFile::createTemporary(const std::string& folder, int channels, std::string& error) {
    std::string path = inFolder(folder, ".hushline-saving-XXXXXX");
    // mkostemp() fills in the X's in `path` itself and creates the file for its owner alone, hence
    // the fchmod() that follows.
    const int fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0) {
        error = "cannot create a file in " + folderOrHere(folder) + ": " + systemError(errno);
        return false;
    }
    ::fchmod(fd, 0644);
    return openOn(fd, path, channels, error);
}

bool WavFile::write(const std::int16_t* samples, std::size_t frames, std::string& error) {
    const auto items = static_cast<sf_count_t>(frames * static_cast<std::size_t>(channels_));
    // Cleared first, so that an old error is not reported as the reason for a failed write.
    errno = 0;
    const sf_count_t written = sf_write_short(file_, samples, items);
    if (written == items) {
        framesWritten_ += frames;
        return true;
    }
    // libsndfile keeps the system's reason in its own text; errno still holds it.
    const int err = errno;
    error = "could not write " + path_ + ": " + (err != 0 ? systemError(err) : sf_strerror(file_));
    // After a short write, only samples complete in all channels are counted: 7 items in two
    // channels make 3.
    framesWritten_ += static_cast<std::size_t>(written) / static_cast<std::size_t>(channels_);
    return false;
}

void WavFile::updateHeader() {
    if (file_ != nullptr) sf_command(file_, SFC_UPDATE_HEADER_NOW, nullptr, 0);
}

// sf_close() comes first because it completes the header, which fsync() must then bring to the
// disk. `ok` guards the later steps so that the first error is the one reported.
bool WavFile::close(std::string& error) {
    if (file_ == nullptr) return true;
    bool ok = sf_close(file_) == 0;
    if (!ok) error = "could not write " + path_ + ": " + sf_strerror(nullptr);
    file_ = nullptr;
    // EINVAL means that this kind of file cannot be synced, which does not count as a failure.
    if (::fsync(fd_) != 0 && ok && errno != EINVAL) {
        error = "could not write " + path_ + ": " + systemError(errno);
        ok = false;
    }
    if (::close(fd_) != 0 && ok) {
        error = "could not write " + path_ + ": " + systemError(errno);
        ok = false;
    }
    fd_ = -1;
    return ok;
}

bool publishFile(const std::string& temporary, const std::string& folder, std::string_view prefix,
                 std::time_t when, std::string& finalPath, std::string& error) {
    for (int attempt = 1; attempt <= kMaxNameAttempts; ++attempt) {
        const std::string path = inFolder(folder, historyFileName(prefix, when, attempt));
        // RENAME_NOREPLACE fails with EEXIST instead of replacing a file. Both names must be on
        // one file system, as they are when the temporary file was made in the same folder.
        if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) ==
            0) {
            finalPath = path;
            return true;
        }
        if (errno != EEXIST) {
            error = "could not name " + path + ": " + systemError(errno);
            return false;
        }
    }
    error = "no free file name in " + folderOrHere(folder);
    return false;
}

}  // namespace hush
