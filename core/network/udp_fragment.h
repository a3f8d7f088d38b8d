#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/shared/protocol_words.h"

namespace hush {

// Every UDP message is cut into chunks of at most this many bytes, one chunk per datagram.
constexpr std::size_t kUdpChunkSize = 1400;
// Index and count are single digits, so a message has at most 9 chunks.
constexpr int kMaxFragments = 9;
// An arriving fragment evicts the buffered one this many IDs below it.
constexpr std::int64_t kFragmentEvictDistance = 50;
// Hard ceiling on buffered fragments: a peer sending scattered IDs never grows memory beyond it.
constexpr std::size_t kMaxBufferedFragments = 512;
// Largest datagram the receiver reads.
constexpr std::size_t kMaxDatagramSize = 32768;

// The header fields and payload of one received datagram; views into the datagram.
struct FragmentHeader {
    std::string_view clientId;
    std::int64_t fragmentId = 0;
    int index = 0;
    int count = 0;
    std::string_view payload;
};

// Matches the fragment pattern (client ID, fragment ID, index, count, payload of any bytes).
// nullopt when the datagram does not match. Thread-safe; the pattern is compiled once.
std::optional<FragmentHeader> parseFragmentHeader(std::string_view datagram);

// The header that precedes chunk `index` of `count` of fragment `fragmentId`.
std::string makeFragmentHeader(std::string_view clientId, std::int64_t fragmentId, int index,
                               int count);

// Number of datagrams a message of `size` bytes (delimiter included) takes.
constexpr std::size_t fragmentCount(std::size_t size) {
    return (size + kUdpChunkSize - 1) / kUdpChunkSize;
}

// The reassembly buffer: fragment ID to payload, for fragments of incomplete messages, one for
// all servers. Used by the receiving thread only.
class FragmentReassembler {
  public:
    enum class Result {
        complete,  // `message` holds the whole message
        stored,    // waiting for the other fragments
        invalid,   // a count of 0 or an index at or above the count: dropped, nothing stored
    };

    Result add(const FragmentHeader& fragment, std::string& message);

    std::size_t size() const { return fragmentDict.size(); }
    bool contains(std::int64_t fragmentId) const { return fragmentDict.count(fragmentId) != 0; }

    std::unordered_map<std::int64_t, std::string> fragmentDict;
};

// One whole message cut at the delimiter into its command word and the bytes after it.
struct SplitMessage {
    enum class Status { ok, noDelimiter, badText };
    Status status = Status::ok;
    std::string_view cmd;     // the first 8 bytes (fewer when the message is shorter)
    std::string_view line;    // the rest up to the first delimiter
    std::string_view entire;  // the bytes before the first delimiter
};

SplitMessage splitMessage(std::string_view message);

// True when the bytes are well-formed UTF-8.
bool isValidUtf8(std::string_view bytes) noexcept;

// A probe reply's body: client ID, probe number, send time.
struct ProbeReply {
    std::string_view clientId;
    std::int64_t probeNo = 0;
    double timeCreated = 0.0;
};

// Matches the probe pattern; nullopt when the line does not match or the time is not a number.
std::optional<ProbeReply> parseProbeReply(std::string_view line);

}  // namespace hush
