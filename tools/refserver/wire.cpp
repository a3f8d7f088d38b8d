/*
 * Translates between raw bytes and the messages of the control and audio exchanges. On the TCP
 * side cutMessages() takes whole messages out of a stream buffer and splitMessage() separates
 * command from body. On the UDP side parseFragment() reads one datagram and Reassembler::add()
 * joins the pieces by consecutive fragment IDs, while buildDatagrams() does the reverse for
 * sending. The body parsers reject malformed input with nullopt or false, and samples travel low
 * byte first in both directions.
 */
#include "tools/refserver/wire.h"

#include <algorithm>
#include <charconv>

namespace hush::refserver {

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Reads a run of 1..maxDigits decimal digits at text[pos], ending at a space; moves pos past the
// space. Returns the digits, or nullopt.
std::optional<std::string_view> takeNumberField(std::string_view text, std::size_t& pos,
                                                std::size_t minLen, std::size_t maxLen,
                                                bool allowPoint) {
    // pos moves only on success, so a failed call leaves it at the start of the field. The closing
    // space is required: digits that run to the end of the text are refused.
    std::size_t end = pos;
    while (end < text.size() && (isDigit(text[end]) || (allowPoint && text[end] == '.'))) ++end;
    std::size_t len = end - pos;
    if (len < minLen || len > maxLen || end >= text.size() || text[end] != ' ') return std::nullopt;
    std::string_view field = text.substr(pos, len);
    pos = end + 1;
    return field;
}

std::optional<std::string_view> takeIdField(std::string_view text, std::size_t& pos) {
    std::size_t space = text.find(' ', pos);
    if (space == std::string_view::npos) return std::nullopt;
    std::string_view id = text.substr(pos, space - pos);
    if (!isValidClientId(id)) return std::nullopt;
    pos = space + 1;
    return id;
}

void appendSamples(std::string& out, const std::int16_t* samples, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        auto v = static_cast<std::uint16_t>(samples[i]);
        out.push_back(static_cast<char>(v & 0xFF));
        out.push_back(static_cast<char>(v >> 8));
    }
}

}  // namespace

Message splitMessage(std::string_view message) {
    // A message shorter than a command becomes the command as a whole, with an empty body.
    std::size_t n = std::min(message.size(), kCommandLength);
    return Message{std::string(message.substr(0, n)), std::string(message.substr(n))};
}

// The unfinished tail stays in buffer for the next read, which also covers a delimiter that
// arrives in two halves. With D as the delimiter, "aDDbDc" yields "a" and "b" and leaves "c"; the
// empty message between the two Ds is dropped.
std::vector<std::string> cutMessages(std::string& buffer) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < buffer.size()) {
        std::size_t at = buffer.find(kDelimiter, start);
        if (at == std::string::npos) break;
        if (at > start) out.emplace_back(buffer, start, at - start);
        start = at + kDelimiter.size();
    }
    buffer.erase(0, start);
    return out;
}

bool isValidClientId(std::string_view id) {
    if (id.size() < 3 || id.size() > 4) return false;
    return std::all_of(id.begin(), id.end(),
                       [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '1' && c <= '9'); });
}

// Layout is "ABC 9 1 3 " followed by the payload: client ID, fragment ID, index, count. The
// payload is everything after the fourth space and may itself hold spaces or binary data. Whether
// index is below count is checked in Reassembler::add(), not here.
std::optional<Fragment> parseFragment(std::string_view datagram) {
    std::size_t pos = 0;
    auto id = takeIdField(datagram, pos);
    if (!id) return std::nullopt;
    auto fragId = takeNumberField(datagram, pos, 1, 15, false);
    if (!fragId) return std::nullopt;
    auto index = takeNumberField(datagram, pos, 1, 1, false);
    if (!index) return std::nullopt;
    auto count = takeNumberField(datagram, pos, 1, 1, false);
    if (!count) return std::nullopt;
    if (pos >= datagram.size()) return std::nullopt;  // the payload has at least one byte

    Fragment f;
    f.clientId = std::string(*id);
    // The result needs no check: the field holds 1 to 15 digits, which fit in 64 bits.
    std::from_chars(fragId->data(), fragId->data() + fragId->size(), f.fragmentId);
    f.index = (*index)[0] - '0';
    f.count = (*count)[0] - '0';
    f.payload = std::string(datagram.substr(pos));
    return f;
}

// Each datagram takes its own fragment ID, and the caller's counter moves along. With the counter
// at 7, a message of three chunks goes out as IDs 8, 9 and 10 with indexes 0, 1 and 2. IDs within
// a message must stay consecutive, because the receiver derives the first one from ID minus index.
// A message needing too many chunks returns an empty vector and leaves the counter alone.
std::vector<std::string> buildDatagrams(std::string_view clientId, std::uint64_t& fragmentId,
                                        std::string_view message) {
    std::string data(message);
    data.append(kDelimiter);
    // Rounds up, and counts the delimiter too, so a message that exactly fills a chunk needs a
    // second datagram.
    std::size_t count = (data.size() + kMaxChunk - 1) / kMaxChunk;
    std::vector<std::string> out;
    if (count > kMaxFragments) return out;
    for (std::size_t index = 0; index < count; ++index) {
        ++fragmentId;
        std::string dg;
        // 32 bytes cover the header: a 4-character ID, a 20-digit fragment ID, one-digit index and
        // count and four spaces make 30.
        dg.reserve(kMaxChunk + 32);
        dg.append(clientId).push_back(' ');
        dg.append(std::to_string(fragmentId)).push_back(' ');
        dg.append(std::to_string(index)).push_back(' ');
        dg.append(std::to_string(count)).push_back(' ');
        dg.append(data, index * kMaxChunk, kMaxChunk);
        out.push_back(std::move(dg));
    }
    return out;
}

// Pieces may arrive in any order. A piece is parked in pending_ under its fragment ID until the
// call that brings the last missing one, which joins them all; that last piece is never stored
// itself.
Reassembly Reassembler::add(const Fragment& fragment) {
    const std::uint64_t id = fragment.fragmentId;
    // Forget everything that has fallen out of the window, and never hold more than the cap.
    if (id > kFragmentWindow)
        pending_.erase(pending_.begin(), pending_.lower_bound(id - kFragmentWindow));
    while (pending_.size() >= kMaxPendingFragments) pending_.erase(pending_.begin());

    std::string whole;
    if (fragment.count <= 1) {
        whole = fragment.payload;
    } else {
        // The second test does the same for first: an ID smaller than its index would give a huge
        // starting ID.
        if (fragment.index >= fragment.count || id < static_cast<std::uint64_t>(fragment.index))
            return {};
        // ID 9 with index 1 of 3 means the message spans 8 to 10, so it is complete if 8 and 10
        // are already parked.
        const std::uint64_t first = id - static_cast<std::uint64_t>(fragment.index);
        bool complete = true;
        for (int i = 0; i < fragment.count && complete; ++i)
            complete = first + i == id || pending_.count(first + i) != 0;
        if (!complete) {
            pending_[id] = fragment.payload;
            return {};
        }
        for (int i = 0; i < fragment.count; ++i) {
            if (first + i == id) {
                whole += fragment.payload;
            } else {
                // The find cannot miss, since the loop above saw each of the other IDs. Erasing as
                // it goes frees the room for later messages.
                auto it = pending_.find(first + i);
                whole += it->second;
                pending_.erase(it);
            }
        }
    }
    // Searched only after joining, because the delimiter may straddle two chunks. Anything behind
    // it is cut off.
    std::size_t at = whole.find(kDelimiter);
    if (at == std::string::npos) return {Reassembly::State::noDelimiter, {}};
    whole.resize(at);
    return {Reassembly::State::complete, std::move(whole)};
}

std::optional<FeedBody> parseFeed(std::string_view body) {
    std::size_t pos = 0;
    auto frameNo = takeNumberField(body, pos, 1, 15, false);
    if (!frameNo) return std::nullopt;
    auto sendTime = takeNumberField(body, pos, 10, 26, true);
    if (!sendTime) return std::nullopt;
    // The samples are binary and carry no length of their own, so the rest must be exactly one
    // frame. pos is at most body.size() here, so the subtraction cannot wrap.
    if (body.size() - pos != kFrameBytes) return std::nullopt;
    FeedBody feed;
    // Both fields stay text, the form in which buildSignal() and buildTwoSignals() take them, so
    // no digits are lost to a number conversion.
    feed.frameNo = std::string(*frameNo);
    feed.sendTime = std::string(*sendTime);
    feed.samples = decodeFrame(body.substr(pos));
    return feed;
}

bool isValidProbe(std::string_view body) {
    std::size_t pos = 0;
    if (!takeIdField(body, pos)) return false;
    if (!takeNumberField(body, pos, 1, 15, false)) return false;
    // The time is the last field and has no space after it, so takeNumberField() would refuse it.
    // The length limits match those of the send time in parseFeed().
    std::string_view rest = body.substr(pos);
    return rest.size() >= 10 && rest.size() <= 26 &&
           std::all_of(rest.begin(), rest.end(), [](char c) { return isDigit(c) || c == '.'; });
}

// "1 " with nothing after it is valid and gives an empty vector, which callers must tell apart
// from nullopt.
std::optional<std::vector<std::int16_t>> parseSaveSig(std::string_view body) {
    if (body.size() < 2 || body.substr(0, 2) != "1 " || (body.size() - 2) % 2 != 0)
        return std::nullopt;
    std::string_view audio = body.substr(2);
    std::vector<std::int16_t> samples(audio.size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // The detour through uint8_t matters where char is signed: a low byte of 0xFF would
        // otherwise extend to -1 and wipe out the high byte. Bytes 0x34 0x12 give 0x1234.
        auto lo = static_cast<std::uint8_t>(audio[2 * i]);
        auto hi = static_cast<std::uint8_t>(audio[2 * i + 1]);
        samples[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(lo | (hi << 8)));
    }
    return samples;
}

std::string encodeSamples(const std::int16_t* samples, std::size_t count) {
    std::string out;
    out.reserve(count * 2);
    appendSamples(out, samples, count);
    return out;
}

// Accepts any length: samples the input does not cover stay zero, an odd last byte is ignored and
// bytes beyond one frame are not read.
Frame16 decodeFrame(std::string_view bytes) {
    Frame16 frame{};
    for (std::size_t i = 0; i < kFrameSamples && 2 * i + 1 < bytes.size(); ++i) {
        auto lo = static_cast<std::uint8_t>(bytes[2 * i]);
        auto hi = static_cast<std::uint8_t>(bytes[2 * i + 1]);
        frame[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(lo | (hi << 8)));
    }
    return frame;
}

namespace {
// No space goes between word and streamId, since the command has a fixed width and brings its own
// padding. A head looks like "signal  ABC 12 1700000000.5 ", with the samples directly behind it.
std::string signalHead(std::string_view word, std::string_view streamId, std::string_view frameNo,
                       std::string_view created) {
    std::string out(word);
    out.append(streamId).push_back(' ');
    out.append(frameNo).push_back(' ');
    out.append(created).push_back(' ');
    return out;
}
}  // namespace

std::string buildSignal(std::string_view streamId, std::string_view frameNo,
                        std::string_view created, const Frame16& filtered) {
    std::string out = signalHead("signal  ", streamId, frameNo, created);
    appendSamples(out, filtered.data(), filtered.size());
    return out;
}

std::string buildTwoSignals(std::string_view streamId, std::string_view frameNo,
                            std::string_view created, const Frame16& filtered,
                            const Frame16& original) {
    // Nothing in the message marks where one frame ends, so the order is part of the format:
    // filtered first, then original.
    std::string out = signalHead("2signals", streamId, frameNo, created);
    appendSamples(out, filtered.data(), filtered.size());
    appendSamples(out, original.data(), original.size());
    return out;
}

// Decodes each sequence to its code point instead of only matching bit patterns, so that forbidden
// values can be refused as well. A stray continuation byte such as 0x80 fits none of the lead
// patterns and fails at once.
bool isValidUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        auto c = static_cast<std::uint8_t>(text[i]);
        std::size_t extra;
        std::uint32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // i + extra is the index of the last byte of the sequence, so a text cut off in the middle
        // of a character fails here before anything is read past its end.
        if (i + extra >= text.size()) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            auto cc = static_cast<std::uint8_t>(text[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        static constexpr std::uint32_t kMinForLength[] = {0, 0x80, 0x800, 0x10000};
        // The table is indexed by the number of continuation bytes and refuses overlong forms: C0
        // AF decodes to 0x2F, below the 0x80 that two bytes must reach. E2 82 AC gives 0x20AC and
        // passes. Surrogates and values above 0x10FFFF are refused too, which takes care of lead
        // bytes F5 to F7.
        if (cp < kMinForLength[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

}  // namespace hush::refserver
