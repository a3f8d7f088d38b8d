/*
 * Reads and writes the datagram format: a text header with client id, fragment id, index and
 * count, each followed by a space, then the payload. A received datagram goes through
 * parseFragmentHeader, then FragmentReassembler::add until its message is whole, then
 * splitMessage, and probe bodies go on to parseProbeReply. Malformed input yields nullopt or a
 * status value. Patterns check the shape first, and toNumber then converts the digits.
 */
#include "core/network/udp_fragment.h"

#include <charconv>
#include <cstdlib>

// Has to be defined before pcre2.h is included; 8 makes the unsuffixed names work on bytes.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

namespace hush {

namespace {

// A byte pattern compiled once (dot matches every byte, anchored at both ends), with JIT when the
// platform has it. Match data is per thread so that parsing never allocates in steady state.
class BytePattern {
  public:
    BytePattern(const char* pattern, int groups) : groups_(groups) {
        int err = 0;
        PCRE2_SIZE offset = 0;
        code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED,
                              PCRE2_DOTALL | PCRE2_ANCHORED | PCRE2_ENDANCHORED, &err, &offset,
                              nullptr);
        // If the pattern did not compile, code_ stays null and every match fails. If only the JIT
        // step fails, match() uses the interpreter.
        if (code_ != nullptr) jit_ = pcre2_jit_compile(code_, PCRE2_JIT_COMPLETE) == 0;
    }
    ~BytePattern() { pcre2_code_free(code_); }
    BytePattern(const BytePattern&) = delete;
    BytePattern& operator=(const BytePattern&) = delete;

    // Fills `out` with the groups 1..groups; false without a match.
    bool match(std::string_view subject, std::string_view* out) const {
        if (code_ == nullptr) return false;
        // Shared by all patterns on a thread, so a match overwrites the offsets of the previous
        // one. That is harmless to callers because the groups are copied out as views of the
        // subject, which must outlive them.
        thread_local MatchData md;
        pcre2_match_data* data = md.get(code_);
        const auto* s = reinterpret_cast<PCRE2_SPTR>(subject.data());
        int rc = jit_ ? pcre2_jit_match(code_, s, subject.size(), 0, 0, data, nullptr)
                      : pcre2_match(code_, s, subject.size(), 0, 0, data, nullptr);
        // PCRE2 returns the highest group that matched plus one, so five groups give 6. Errors and
        // a plain mismatch are negative and fail here too.
        if (rc <= groups_) return false;
        const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data);
        // Pair 0 is the whole match, so group g has its start at ov[2g] and its end at ov[2g + 1].
        for (int g = 1; g <= groups_; ++g) {
            out[g - 1] = subject.substr(ov[2 * g], ov[2 * g + 1] - ov[2 * g]);
        }
        return true;
    }

  private:
    // One match block per thread, large enough for every pattern here.
    struct MatchData {
        pcre2_match_data* data = nullptr;
        ~MatchData() { pcre2_match_data_free(data); }
        pcre2_match_data* get(const pcre2_code* code) {
            if (data == nullptr) data = pcre2_match_data_create_from_pattern(code, nullptr);
            // The block may first be made for the smaller pattern, which needs 4 pairs, and then
            // serve the larger, which needs 6. Raising it to 8 at the start covers both; a pattern
            // with more than 7 groups would need this number raised.
            if (pcre2_get_ovector_count(data) < 8) {
                pcre2_match_data_free(data);
                data = pcre2_match_data_create(8, nullptr);
            }
            return data;
        }
    };

    pcre2_code* code_ = nullptr;
    bool jit_ = false;
    int groups_;
};

const BytePattern& fragmentPattern() {
    // "AB1 42 0 2 hello" gives client AB1, fragment 42, index 0 of 2 and payload "hello". Index
    // and count are one digit each, so a message has at most nine fragments, and the payload must
    // hold at least one byte.
    static const BytePattern p(R"(^([A-Z1-9]{3,4}) (\d{1,15}) (\d) (\d) (.+)$)", 5);
    return p;
}

const BytePattern& probePattern() {
    static const BytePattern p(R"(^([A-Z1-9]{3,4}) (\d{1,15}) ([0-9\.]{10,26})$)", 3);
    return p;
}

// Succeeds only if the whole text is one number that fits T: for "1.2.3" from_chars stops after
// "1.2" and the end test fails.
template <class T>
bool toNumber(std::string_view digits, T& value) {
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return ec == std::errc() && ptr == digits.data() + digits.size();
}

}  // namespace

std::optional<FragmentHeader> parseFragmentHeader(std::string_view datagram) {
    std::string_view g[5];
    if (!fragmentPattern().match(datagram, g)) return std::nullopt;
    FragmentHeader h;
    h.clientId = g[0];
    if (!toNumber(g[1], h.fragmentId)) return std::nullopt;  // 15 digits always fit
    // The pattern guarantees exactly one decimal digit here, so subtracting '0' gives 0 to 9.
    h.index = g[2][0] - '0';
    h.count = g[3][0] - '0';
    h.payload = g[4];
    return h;
}

// Produces what parseFragmentHeader reads back, including the final space: "AB1 42 0 2 ".
std::string makeFragmentHeader(std::string_view clientId, std::int64_t fragmentId, int index,
                               int count) {
    std::string header;
    header.reserve(clientId.size() + 24);
    header.append(clientId);
    header += ' ';
    // A 64-bit number takes at most 20 characters with its sign, so the conversion cannot run out
    // of room.
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof(buf), fragmentId);
    (void)ec;
    header.append(buf, end);
    header += ' ';
    header += std::to_string(index);
    header += ' ';
    header += std::to_string(count);
    header += ' ';
    return header;
}

// Relies on the fragments of a message having consecutive ids in index order; arrival order does
// not matter. message is written only when the result is complete.
FragmentReassembler::Result FragmentReassembler::add(const FragmentHeader& f,
                                                     std::string& message) {
    // Each arrival removes the one entry lying exactly this distance behind it, so with steadily
    // rising ids old fragments leave without a scan.
    if (f.fragmentId >= kFragmentEvictDistance) {
        fragmentDict.erase(f.fragmentId - kFragmentEvictDistance);
    }

    // Fragments that no message can have are dropped before they are stored.
    if (f.count < 1 || f.index >= f.count) return Result::invalid;

    // A single-fragment message needs no siblings and is never stored.
    if (f.count == 1) {
        message.assign(f.payload);
        return Result::complete;
    }

    // Id 102 with index 2 of 3 gives first = 100, so the message consists of 100, 101 and 102.
    const std::int64_t first = f.fragmentId - f.index;
    int present = 0;
    for (int i = 0; i < f.count; ++i) {
        const std::int64_t id = first + i;
        // The current fragment counts as present although it is not stored, so the one that
        // completes a message is used straight from the datagram.
        if (id == f.fragmentId || fragmentDict.count(id) != 0) ++present;
    }
    if (present == f.count) {
        message.clear();
        for (int i = 0; i < f.count; ++i) {
            const std::int64_t id = first + i;
            if (id == f.fragmentId) {
                message.append(f.payload);
            } else {
                message.append(fragmentDict.find(id)->second);
            }
        }
        // The stored siblings stay and age out through the eviction.
        return Result::complete;
    }

    if (fragmentDict.size() >= kMaxBufferedFragments && fragmentDict.count(f.fragmentId) == 0) {
        // Only a sender jumping around its ID space gets here; drop the oldest entry.
        auto oldest = fragmentDict.begin();
        for (auto it = fragmentDict.begin(); it != fragmentDict.end(); ++it) {
            if (it->first < oldest->first) oldest = it;
        }
        fragmentDict.erase(oldest);
    }
    // A repeated fragment of an incomplete message overwrites its earlier copy and adds no entry.
    fragmentDict[f.fragmentId].assign(f.payload);
    return Result::stored;
}

bool isValidUtf8(std::string_view bytes) noexcept {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len = 0;
        std::uint32_t cp = 0;
        // The lead byte gives the length and the first bits. For E2 82 AC: length 3, cp 2, then
        // 0x82, then 0x20AC. A stray continuation byte or a lead of F8 and above falls through to
        // false.
        if ((c & 0xE0) == 0xC0) {
            len = 2;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        // Rejects a sequence cut off by the end of the input, and keeps the loop below from
        // reading past it.
        if (i + len > n) return false;
        for (std::size_t k = 1; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        // overlong forms, surrogates and values past the last code point are not UTF-8
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
            cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            return false;
        }
        i += len;
    }
    return true;
}

// Cuts at the first delimiter and ignores what follows it. A text no longer than the command size
// becomes all command with an empty line.
SplitMessage splitMessage(std::string_view message) {
    SplitMessage m;
    const std::size_t at = message.find(kMessageDelimiter);
    if (at == std::string_view::npos) {
        m.status = SplitMessage::Status::noDelimiter;
        return m;
    }
    m.entire = message.substr(0, at);
    m.cmd = m.entire.substr(0, std::min(kCommandSize, m.entire.size()));
    m.line = m.entire.substr(m.cmd.size());
    // Only the command word must be text; the line may hold arbitrary bytes. A multi-byte
    // character cut by the command boundary fails as well.
    if (!isValidUtf8(m.cmd)) m.status = SplitMessage::Status::badText;
    return m;
}

std::optional<ProbeReply> parseProbeReply(std::string_view line) {
    std::string_view g[3];
    if (!probePattern().match(line, g)) return std::nullopt;
    ProbeReply r;
    r.clientId = g[0];
    // The pattern limits the length but not the value, so a number too large for the field is
    // refused here.
    if (!toNumber(g[1], r.probeNo)) return std::nullopt;
    // the pattern admits "1.2.3..." which is no number
    double t = 0.0;
    if (!toNumber(g[2], t)) return std::nullopt;
    r.timeCreated = t;
    return r;
}

}  // namespace hush
