#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/shared/frame.h"
#include "core/shared/protocol_words.h"

struct pcre2_real_code_8;
struct pcre2_real_match_data_8;

namespace hush {

// Outbound audio is scaled by 32767 so +1.0 still fits 16 bits; inbound and recorded audio use
// the sound card's own kSampleScale (32768).
inline constexpr double kFeedScale = 32767.0;
inline constexpr std::size_t kFrameBytes = kFrameSize * 2;

// The shortest fixed-point decimal text that reads back to the same double (no exponent, so a
// present-day time is ten integer digits, a point and up to seven fraction digits).
std::string formatTime(double seconds);
// Parses the whole text as a non-negative real; nullopt for anything else ("1.2.3", "..", "").
std::optional<double> parseTime(std::string_view text);

// Appends the frame as 16-bit little-endian samples.
void appendPcm16(std::string& out, const Frame& frame, double scale);
// Reads kFrameSize little-endian 16-bit samples from bytes (at least kFrameBytes) / 32768.
void decodePcm16(std::string_view bytes, Frame& out) noexcept;

// "feed    " frameNo, space, send time, space, 800 bytes of audio (×32767).
std::string encodeFeed(long long frameNo, double timeCreated, const Frame& frame);
// "savesig " "1 " and 800 bytes of audio (×32768), the binary TCP recording message.
std::string encodeSaveSig(const Frame& frame);

// The lookahead alignment: aligned = the saved tail of the previous frame followed by the head of
// this one; the saved tail becomes this frame's last lastLookahead.size() samples.
// lastLookahead.size() must not exceed kFrameSize.
void alignFrame(std::span<double> lastLookahead, const Frame& frame, Frame& aligned) noexcept;

// p × filtered + (1 − p) × original, sample by sample, in double precision whether the frames are
// live (Frame) or kept (SharedFrame).
template <typename Samples>
void blendFrames(double p, const Samples& filtered, const Samples& original, Frame& out) noexcept {
    const double q = 1.0 - p;
    for (std::size_t i = 0; i < kFrameSize; ++i) out[i] = p * filtered[i] + q * original[i];
}

// The fields of an inbound "signal  " or "2signals" body; views into the body.
struct InboundAudio {
    std::string_view streamId;
    std::string_view frameNoText;
    std::string_view timeText;
    std::string_view audio;
};

// One compiled byte pattern (DOTALL, anchored at both ends), compiled once. A match writes into
// the pattern's own match data, so one object serves one thread at a time.
class BytePattern {
  public:
    explicit BytePattern(const std::string& pattern);
    ~BytePattern();
    BytePattern(const BytePattern&) = delete;
    BytePattern& operator=(const BytePattern&) = delete;

    // Matches the whole subject; on success the groups 1..n as views into subject.
    bool match(std::string_view subject, std::span<std::string_view> groups);

  private:
    pcre2_real_code_8* code_ = nullptr;
    pcre2_real_match_data_8* data_ = nullptr;
};

// The inbound audio pattern: stream ID, frame number, creation time and audioBytes of audio.
std::string audioPatternText(std::size_t audioBytes);

// Matches body against pattern (built by audioPatternText); nullopt when it does not match.
std::optional<InboundAudio> matchAudio(BytePattern& pattern, std::string_view body);

}  // namespace hush
