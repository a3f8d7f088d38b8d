/*
 * Supplies the data structures and number work behind the sound card's playout. Arriving chunks
 * are pushed into the playout buffer, sorted, then read and popped from the front; the delay list
 * gives the average from which the caller works out its lateness limit, and the gain stage
 * finishes the chosen chunk. Display texts are formatted into caller buffers and published through
 * the sequence-locked text. Buffer and list reserve their storage when built, so adding entries
 * later allocates nothing; neither has a lock, so callers must not use one from two threads at
 * once.
 */
#include "core/soundcard/playout.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace hush {

// Puts the first character in the lowest byte, so "-1" becomes 0x312D. Unused high bytes stay
// zero, which makes equal codes equal words and marks the end when unpacking. The cast to unsigned
// char keeps a character above 127 from spreading sign bits over the other bytes.
std::uint64_t StreamCode::pack(std::string_view text) noexcept {
    std::uint64_t bits = 0;
    std::size_t n = std::min(text.size(), kMaxLength);
    for (std::size_t i = 0; i < n; ++i)
        bits |= static_cast<std::uint64_t>(static_cast<unsigned char>(text[i])) << (8 * i);
    return bits;
}

std::string StreamCode::str() const {
    std::string s;
    for (std::size_t i = 0; i < kMaxLength; ++i) {
        char c = static_cast<char>((bits_ >> (8 * i)) & 0xff);
        if (c == '\0') break;
        s += c;
    }
    return s;
}

std::size_t StreamCode::copyTo(char* buf) const noexcept {
    std::size_t n = 0;
    for (; n < kMaxLength; ++n) {
        char c = static_cast<char>((bits_ >> (8 * n)) & 0xff);
        if (c == '\0') break;
        buf[n] = c;
    }
    return n;
}

// Assumes a single writer: the counter is read and then written in separate steps, so two writers
// at once could leave it even in the middle of a write.
void SeqlockText::store(std::string_view text) noexcept {
    std::array<std::uint64_t, kWords> raw{};
    std::size_t n = std::min(text.size(), kCapacity);
    unsigned char bytes[kWords * 8] = {};
    bytes[0] = static_cast<unsigned char>(n);
    std::memcpy(bytes + 1, text.data(), n);
    std::memcpy(raw.data(), bytes, sizeof(bytes));

    std::uint32_t s = seq_.load(std::memory_order_relaxed);
    // An odd count tells readers a write is under way. The release fence after it ensures that a
    // reader who picks up any new word also finds the count changed at its second look.
    seq_.store(s + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    for (std::size_t i = 0; i < kWords; ++i) words_[i].store(raw[i], std::memory_order_relaxed);
    seq_.store(s + 2, std::memory_order_release);
}

std::string SeqlockText::load() const {
    std::array<std::uint64_t, kWords> raw{};
    for (;;) {
        std::uint32_t s1 = seq_.load(std::memory_order_acquire);
        if (s1 & 1u) continue;
        for (std::size_t i = 0; i < kWords; ++i) raw[i] = words_[i].load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        // An unchanged count means no write overlapped the copy; otherwise the words may mix two
        // texts and are read again.
        if (seq_.load(std::memory_order_relaxed) == s1) break;
    }
    unsigned char bytes[kWords * 8];
    std::memcpy(bytes, raw.data(), sizeof(bytes));
    std::size_t n = std::min<std::size_t>(bytes[0], kCapacity);
    return std::string(reinterpret_cast<const char*>(bytes + 1), n);
}

namespace {

// The cut does not round: 0.129999 shows as "0.129", and 1234567.0 as "12345".
constexpr std::size_t kDisplayChars = 5;
// Below this magnitude, and from 1e16 up, the shortest form is written with an exponent.
constexpr int kFixedMinExponent = -4;
constexpr int kFixedMaxExponent = 16;

}  // namespace

std::size_t formatDisplayReal(double value, char* buf) noexcept {
    char full[64];
    std::size_t len = 0;
    if (std::isnan(value)) {
        std::memcpy(full, "nan", 3);
        len = 3;
    } else if (std::isinf(value)) {
        const char* t = value < 0 ? "-inf" : "inf";
        len = std::strlen(t);
        std::memcpy(full, t, len);
    } else if (value == 0.0) {
        const char* t = std::signbit(value) ? "-0.0" : "0.0";
        len = std::strlen(t);
        std::memcpy(full, t, len);
    } else {
        // Shortest round-trip digits, then laid out in the fixed or the exponent form.
        char sci[40];
        // Scientific form gives the digits and the exponent separately, so the layout below only
        // has to place the point: 12.5 arrives as "1.25e+01", that is digits 125 and exponent 1.
        auto res = std::to_chars(sci, sci + sizeof(sci), value, std::chars_format::scientific);
        std::string_view s(sci, static_cast<std::size_t>(res.ptr - sci));
        bool negative = s.front() == '-';
        if (negative) s.remove_prefix(1);
        std::size_t e = s.find('e');
        std::string_view mantissa = s.substr(0, e);
        int exponent = 0;
        // from_chars accepts a minus sign but not a plus, so a plus is stepped over.
        std::from_chars(s.data() + e + 1 + (s[e + 1] == '+' ? 1 : 0), s.data() + s.size(),
                        exponent);
        char digits[24];
        std::size_t nd = 0;
        for (char c : mantissa)
            if (c != '.') digits[nd++] = c;

        if (negative) full[len++] = '-';
        if (exponent < kFixedMinExponent || exponent >= kFixedMaxExponent) {
            full[len++] = digits[0];
            if (nd > 1) {
                full[len++] = '.';
                for (std::size_t i = 1; i < nd; ++i) full[len++] = digits[i];
            }
            full[len++] = 'e';
            full[len++] = exponent < 0 ? '-' : '+';
            int ae = exponent < 0 ? -exponent : exponent;
            // Pads the exponent to at least two digits, as in 1e-05.
            if (ae < 10) full[len++] = '0';
            auto r = std::to_chars(full + len, full + sizeof(full), ae);
            len = static_cast<std::size_t>(r.ptr - full);
        } else if (exponent < 0) {
            full[len++] = '0';
            full[len++] = '.';
            // The exponent counts the places to the first digit, one of which that digit takes
            // itself: 0.05 has exponent -2, so one zero follows the point.
            for (int i = 0; i < -exponent - 1; ++i) full[len++] = '0';
            for (std::size_t i = 0; i < nd; ++i) full[len++] = digits[i];
        } else {
            std::size_t intDigits = static_cast<std::size_t>(exponent) + 1;
            // Fills with zeros when the value has fewer digits than its whole part: 100 has the
            // single digit 1 and exponent 2, giving "100" and then ".0".
            for (std::size_t i = 0; i < intDigits; ++i) full[len++] = i < nd ? digits[i] : '0';
            full[len++] = '.';
            if (nd > intDigits) {
                for (std::size_t i = intDigits; i < nd; ++i) full[len++] = digits[i];
            } else {
                full[len++] = '0';
            }
        }
    }
    std::size_t n = std::min(len, kDisplayChars);
    std::memcpy(buf, full, n);
    buf[n] = '\0';
    return n;
}

std::size_t formatDisplayWhole(long long value, char* buf) noexcept {
    char full[32];
    auto r = std::to_chars(full, full + sizeof(full), value);
    std::size_t n = std::min(static_cast<std::size_t>(r.ptr - full), kDisplayChars);
    std::memcpy(buf, full, n);
    buf[n] = '\0';
    return n;
}

// Each slot number is in exactly one of the two index lists, so neither outgrows its reserved
// capacity and the noexcept methods never allocate. Filling the free list downwards makes slot 0
// the first one handed out.
PlayoutBuffer::PlayoutBuffer(std::size_t capacity) : slots_(capacity) {
    freeSlots_.reserve(capacity);
    order_.reserve(capacity);
    for (std::size_t i = capacity; i-- > 0;) freeSlots_.push_back(static_cast<std::uint32_t>(i));
}

bool PlayoutBuffer::push(long long frameNo, std::uint64_t counter, StreamCode sourceCode,
                         double timeCreated, double latency, const Frame& chunk) noexcept {
    if (freeSlots_.empty()) return false;
    std::uint32_t slot = freeSlots_.back();
    freeSlots_.pop_back();
    BufferedEntry& e = slots_[slot];
    e.frameNo = frameNo;
    e.counter = counter;
    e.sourceCode = sourceCode;
    e.timeCreated = timeCreated;
    e.latency = latency;
    e.chunk = chunk;
    order_.push_back(slot);
    return true;
}

void PlayoutBuffer::sort() noexcept {
    auto less = [this](std::uint32_t a, std::uint32_t b) {
        const BufferedEntry& x = slots_[a];
        const BufferedEntry& y = slots_[b];
        // The counter decides between chunks of the same frame, which share a frame number, and so
        // keeps them in arrival order.
        return x.frameNo != y.frameNo ? x.frameNo < y.frameNo : x.counter < y.counter;
    };
    // Insertion sort: new arrivals sit at the end, mostly in order already.
    for (std::size_t i = 1; i < order_.size(); ++i) {
        std::uint32_t v = order_[i];
        std::size_t j = i;
        // Shifts larger entries right until v fits: 5, 6, 8, 7 needs one move, of 8. The strict
        // comparison leaves equal entries where they are.
        while (j > 0 && less(v, order_[j - 1])) {
            order_[j] = order_[j - 1];
            --j;
        }
        order_[j] = v;
    }
}

// Needs a non-empty buffer. Only indices move, but the freed slot is the next one push overwrites,
// so a reference taken from front() must not be used beyond that.
void PlayoutBuffer::pop_front() noexcept {
    freeSlots_.push_back(order_.front());
    order_.erase(order_.begin());
}

void PlayoutBuffer::clear() noexcept {
    for (std::uint32_t s : order_) freeSlots_.push_back(s);
    order_.clear();
}

DelayList::DelayList(std::size_t capacity) {
    // The extra place lets append add a value before it trims the list back to the limit.
    values_.reserve(capacity + 1);
}

void DelayList::reset(double marker) noexcept {
    values_.clear();
    values_.push_back(marker);
}

void DelayList::append(double latency, std::size_t maxEntries) noexcept {
    if (values_.size() >= values_.capacity())  // never grow: make room first
        values_.erase(values_.begin());
    values_.push_back(latency);
    while (values_.size() > maxEntries && !values_.empty()) values_.erase(values_.begin());
}

// Needs at least one value, since an empty list would divide zero by zero; chooseChunk tests for
// that first.
double DelayList::mean() const noexcept {
    double sum = 0.0;
    for (double v : values_) sum += v;
    return sum / static_cast<double>(values_.size());
}

// Added to the peak when a chunk must be scaled down, so the scaled peak lands strictly below 1:
// +1.0 would be 32768, one past the 16-bit range.
constexpr double kClipHeadroom = 0.00001;

bool applyGainAndClip(double* out, std::size_t n, double volume) noexcept {
    // Volume 0 leaves the samples as they are, 1 triples them and -1 divides them by three.
    double gain = std::pow(3.0, volume);
    double peak = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        out[i] *= gain;
        peak = std::max(peak, std::fabs(out[i]));
    }
    // Written as a negation so that a peak that compares false also leaves the chunk unscaled.
    if (!(peak > 1.0)) return false;
    double scale = peak + kClipHeadroom;
    // Divides the whole chunk by one factor, which keeps the waveform's shape where clipping
    // single samples would distort it: a peak of 2.0 is divided by 2.00001 and ends near 0.999995.
    for (std::size_t i = 0; i < n; ++i) out[i] /= scale;
    return true;
}

}  // namespace hush
