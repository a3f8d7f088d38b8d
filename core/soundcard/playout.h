#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/shared/frame.h"

namespace hush {

// A stream code ("timewarp", "bypass", "-1" or a server-assigned stream ID of 3 or 4 characters)
// packed into one machine word, so the audio callback compares codes without touching text and
// other threads can publish one atomically. Codes longer than 8 characters are cut to 8.
class StreamCode {
  public:
    static constexpr std::size_t kMaxLength = 8;

    constexpr StreamCode() = default;
    StreamCode(std::string_view text) noexcept : bits_(pack(text)) {}  // NOLINT: implicit by design
    StreamCode(const char* text) noexcept : StreamCode(std::string_view(text)) {}
    StreamCode(const std::string& text) noexcept : StreamCode(std::string_view(text)) {}

    static constexpr StreamCode fromBits(std::uint64_t bits) noexcept {
        StreamCode c;
        c.bits_ = bits;
        return c;
    }
    constexpr std::uint64_t bits() const noexcept { return bits_; }
    std::string str() const;
    // Writes the code's characters (no terminator) to buf, at least kMaxLength bytes; returns
    // their count. For lookups from the audio thread, which must not allocate.
    std::size_t copyTo(char* buf) const noexcept;
    constexpr bool operator==(const StreamCode&) const = default;

  private:
    static std::uint64_t pack(std::string_view text) noexcept;
    std::uint64_t bits_ = 0;
};

inline const StreamCode kTimewarpCode{"timewarp"};
inline const StreamCode kBypassCode{"bypass"};
inline const StreamCode kNoStreamCode{"-1"};

// A stream code written by one thread and read by others (the audio callback) without a lock.
class AtomicStreamCode {
  public:
    AtomicStreamCode() = default;
    explicit AtomicStreamCode(std::string_view text) : bits_(StreamCode(text).bits()) {}
    AtomicStreamCode& operator=(std::string_view text) noexcept {
        bits_.store(StreamCode(text).bits(), std::memory_order_release);
        return *this;
    }
    AtomicStreamCode& operator=(const std::string& text) noexcept {
        return *this = std::string_view(text);
    }
    AtomicStreamCode& operator=(const char* text) noexcept {
        return *this = std::string_view(text);
    }
    StreamCode code() const noexcept {
        return StreamCode::fromBits(bits_.load(std::memory_order_acquire));
    }
    std::string load() const { return code().str(); }
    std::string get() const { return load(); }
    void set(std::string_view text) noexcept { *this = text; }
    operator std::string() const { return load(); }  // NOLINT: reads like the text field it is
    bool operator==(std::string_view text) const noexcept { return code() == StreamCode(text); }

  private:
    std::atomic<std::uint64_t> bits_{0};
};

// A short text (up to 31 bytes) written by one thread (the audio callback) and read by others
// without a lock: a sequence counter around atomic words. The writer never waits; a reader
// retries while a write is in progress.
class SeqlockText {
  public:
    static constexpr std::size_t kCapacity = 31;

    void store(std::string_view text) noexcept;
    std::string load() const;
    void set(std::string_view text) noexcept { store(text); }
    std::string get() const { return load(); }
    operator std::string() const { return load(); }  // NOLINT: reads like the text field it is
    SeqlockText& operator=(std::string_view text) noexcept {
        store(text);
        return *this;
    }
    bool operator==(std::string_view text) const { return load() == text; }

  private:
    static constexpr std::size_t kWords = 4;  // 32 bytes: a length byte and up to 31 characters
    std::atomic<std::uint32_t> seq_{0};
    std::array<std::atomic<std::uint64_t>, kWords> words_{};
};

// Text of a number in the delay and drift display: the shortest text that reads back to the
// same double (exponent form below 1e-4 and from 1e16, a trailing ".0" for whole values), cut
// to its first 5 characters. Writes into buf (at least 32 bytes) and returns the length.
std::size_t formatDisplayReal(double value, char* buf) noexcept;
// The whole-number form ("0" for the first drift of a stream).
std::size_t formatDisplayWhole(long long value, char* buf) noexcept;

// Playout queue entry, producer side (sendFrameToSoundcard -> callback).
struct PlayoutEntry {
    StreamCode sourceCode;
    long long frameNo = 0;
    double timeCreated = 0.0;
    double latency = 0.0;
    Frame chunk{};  // the first sc_chunkSize samples are the chunk
};

// Playout buffer entry, ordered by frame number, then arrival counter.
struct BufferedEntry {
    long long frameNo = 0;
    std::uint64_t counter = 0;
    StreamCode sourceCode;
    double timeCreated = 0.0;
    double latency = 0.0;
    Frame chunk{};
};

// The callback's playout buffer: entries live in preallocated slots and an index list keeps
// their order, so nothing is allocated and no chunk is moved while sorting.
class PlayoutBuffer {
  public:
    // 1024 chunks are 51 s of audio, far beyond any delay limit the late-drop rule keeps.
    static constexpr std::size_t kDefaultCapacity = 1024;

    explicit PlayoutBuffer(std::size_t capacity = kDefaultCapacity);

    // Copies the entry in; false (and nothing stored) when every slot is taken.
    bool push(long long frameNo, std::uint64_t counter, StreamCode sourceCode, double timeCreated,
              double latency, const Frame& chunk) noexcept;
    // Orders by frame number, then counter. Stable and cheap on the nearly sorted list that
    // arrivals leave behind.
    void sort() noexcept;
    // Keeps the entries for which keep(entry) is true, in their order.
    template <class Pred>
    void filter(Pred keep) noexcept {
        std::size_t w = 0;
        for (std::size_t r = 0; r < order_.size(); ++r) {
            std::uint32_t slot = order_[r];
            if (keep(slots_[slot]))
                order_[w++] = slot;
            else
                freeSlots_.push_back(slot);
        }
        order_.resize(w);
    }

    bool empty() const noexcept { return order_.empty(); }
    std::size_t size() const noexcept { return order_.size(); }
    std::size_t capacity() const noexcept { return slots_.size(); }
    const BufferedEntry& front() const noexcept { return slots_[order_.front()]; }
    const BufferedEntry& operator[](std::size_t i) const noexcept { return slots_[order_[i]]; }
    void pop_front() noexcept;
    void clear() noexcept;

  private:
    std::vector<BufferedEntry> slots_;
    std::vector<std::uint32_t> freeSlots_;
    std::vector<std::uint32_t> order_;
};

// Recent latencies of own frames, oldest first, in preallocated storage.
class DelayList {
  public:
    explicit DelayList(std::size_t capacity);
    // Holds the 999 s marker of a stream change, or nothing yet.
    void reset(double marker) noexcept;
    void clear() noexcept { values_.clear(); }
    // Appends and removes the oldest entries beyond maxEntries.
    void append(double latency, std::size_t maxEntries) noexcept;
    bool empty() const noexcept { return values_.empty(); }
    std::size_t size() const noexcept { return values_.size(); }
    double front() const noexcept { return values_.front(); }
    double operator[](std::size_t i) const noexcept { return values_[i]; }
    double mean() const noexcept;

  private:
    std::vector<double> values_;
};

// Output stage on one chunk, in place: gain 3^volume, clipping protection (scale by
// 1/(peak + 0.00001) when the peak exceeds 1). Returns true when the chunk was scaled down.
bool applyGainAndClip(double* out, std::size_t n, double volume) noexcept;

// One real sample to the sound card's signed 16-bit: the shared conversion at the sound card's
// own scale.
inline std::int16_t toPcm16(double sample) noexcept {
    return toInt16(sample, kSampleScale);
}

}  // namespace hush
