/*
 * Turns frames into the byte messages sent to a server and takes inbound message bodies apart
 * again. Outbound, a text header is followed by raw 16-bit samples. Inbound, a pattern with an
 * exact audio length splits the body into stream, number, time and audio, and the callers then
 * convert the pieces with parseTime and decodePcm16. The frame alignment for the lookahead is done
 * here as well.
 */
#include "core/audio/audio_messages.h"

// Has to come before the include: it makes the plain pcre2_ names stand for the 8-bit versions.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace hush {

std::string formatTime(double seconds) {
    char buf[400];
    // fixed notation with no precision given is the shortest text that reads back exactly
    auto res = std::to_chars(buf, buf + sizeof(buf), seconds, std::chars_format::fixed);
    if (res.ec != std::errc()) return "0";
    return std::string(buf, res.ptr);
}

std::optional<double> parseTime(std::string_view text) {
    if (text.empty() || text.front() == '-' || text.front() == '+') return std::nullopt;
    double value = 0.0;
    auto res =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
    // The whole text must be used up, so 12.5 is accepted and 12.5x is not. Words such as inf do
    // get through from_chars, which is why the finite check follows.
    if (res.ec != std::errc() || res.ptr != text.data() + text.size()) return std::nullopt;
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

void appendPcm16(std::string& out, const Frame& frame, double scale) {
    const std::size_t start = out.size();
    out.resize(start + kFrameBytes);
    char* p = out.data() + start;
    for (double s : frame) {
        // Unsigned before the split, low byte first: -2 becomes 0xFFFE and goes out as FE FF.
        const auto u = static_cast<std::uint16_t>(toInt16(s, scale));
        *p++ = static_cast<char>(u & 0xff);
        *p++ = static_cast<char>(u >> 8);
    }
}

// Reads two bytes for each of kFrameSize samples without looking at the length, so the caller must
// pass at least that many. FE FF gives 65534, which the signed cast turns back into -2 before
// scaling.
void decodePcm16(std::string_view bytes, Frame& out) noexcept {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    for (std::size_t i = 0; i < kFrameSize; ++i) {
        const auto u = static_cast<std::uint16_t>(p[2 * i] | (p[2 * i + 1] << 8));
        out[i] = static_cast<std::int16_t>(u) / kSampleScale;
    }
}

std::string encodeFeed(long long frameNo, double timeCreated, const Frame& frame) {
    std::string msg;
    // Only a capacity hint; a longer header just makes the string grow.
    msg.reserve(kCommandSize + 48 + kFrameBytes);
    msg += udpcmd::feed;
    msg += std::to_string(frameNo);
    msg += ' ';
    msg += formatTime(timeCreated);
    msg += ' ';
    appendPcm16(msg, frame, kFeedScale);
    return msg;
}

std::string encodeSaveSig(const Frame& frame) {
    std::string msg;
    msg.reserve(kCommandSize + 2 + kFrameBytes);
    msg += tcpcmd::saveSig;
    msg += "1 ";
    appendPcm16(msg, frame, kSampleScale);
    return msg;
}

// Delays the signal by the lookahead. With frames of 4 samples and a lookahead of 2, a stored 7 8
// and a frame 1 2 3 4 give 7 8 1 2, and 3 4 is stored for the next call. The stored samples must
// be copied out before the last step overwrites them. A lookahead of 0 gives a plain copy.
void alignFrame(std::span<double> lastLookahead, const Frame& frame, Frame& aligned) noexcept {
    const std::size_t la = std::min(lastLookahead.size(), kFrameSize);
    std::copy_n(lastLookahead.begin(), la, aligned.begin());
    std::copy_n(frame.begin(), kFrameSize - la, aligned.begin() + static_cast<std::ptrdiff_t>(la));
    std::copy_n(frame.end() - static_cast<std::ptrdiff_t>(la), la, lastLookahead.begin());
}

BytePattern::BytePattern(const std::string& pattern) {
    int err = 0;
    PCRE2_SIZE offset = 0;
    // Anchoring at both ends makes a body with extra or missing bytes fail, and DOTALL lets the
    // audio contain newline bytes.
    code_ =
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                      PCRE2_DOTALL | PCRE2_ANCHORED | PCRE2_ENDANCHORED, &err, &offset, nullptr);
    if (code_ == nullptr) {
        PCRE2_UCHAR msg[256];
        pcre2_get_error_message(err, msg, sizeof(msg));
        throw std::invalid_argument("bad pattern: " + std::string(reinterpret_cast<char*>(msg)));
    }
    pcre2_jit_compile(code_, PCRE2_JIT_COMPLETE);  // falls back to the interpreter if absent
    data_ = pcre2_match_data_create_from_pattern(code_, nullptr);
}

BytePattern::~BytePattern() {
    pcre2_match_data_free(data_);
    pcre2_code_free(code_);
}

// The groups are views into subject and copy nothing. Each call overwrites data_, so one object
// must not be used by two threads at once.
bool BytePattern::match(std::string_view subject, std::span<std::string_view> groups) {
    const int rc = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(),
                               0, 0, data_, nullptr);
    if (rc < 0) return false;
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data_);
    for (std::size_t g = 0; g < groups.size(); ++g) {
        const std::size_t i = g + 1;
        // rc is one more than the highest group that took part, so a group at or beyond it has no
        // offsets to read.
        if (static_cast<int>(i) >= rc || ov[2 * i] == PCRE2_UNSET) {
            groups[g] = {};
        } else {
            groups[g] = subject.substr(ov[2 * i], ov[2 * i + 1] - ov[2 * i]);
        }
    }
    return true;
}

std::string audioPatternText(std::size_t audioBytes) {
    std::string pattern = R"(([A-Z1-9]{3,4}) (\d{1,15}) ([0-9.]{10,26}) (.{FRAMELEN}))";
    const std::string placeholder = "FRAMELEN";
    // For 512 bytes the last group becomes (.{512}), which fixes the audio length exactly.
    pattern.replace(pattern.find(placeholder), placeholder.size(), std::to_string(audioBytes));
    return pattern;
}

std::optional<InboundAudio> matchAudio(BytePattern& pattern, std::string_view body) {
    std::string_view g[4];
    if (!pattern.match(body, g)) return std::nullopt;
    return InboundAudio{g[0], g[1], g[2], g[3]};
}

}  // namespace hush
