#pragma once

// Pure functions over bytes for both wire formats the reference server speaks: the delimited TCP
// control stream and the fragmented UDP datagrams. No sockets here, so tests reach every case.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hush::refserver {

inline constexpr std::string_view kDelimiter = "-|!|-";
inline constexpr std::size_t kCommandLength = 8;
inline constexpr std::size_t kMaxChunk = 1400;   // payload bytes per datagram
inline constexpr std::size_t kMaxFragments = 9;  // index and count are single digits
inline constexpr std::size_t kFrameSamples = 400;
inline constexpr std::size_t kFrameBytes = kFrameSamples * 2;
// A peer that never sends a delimiter must not make us buffer without bound.
inline constexpr std::size_t kMaxTcpBuffer = 1 << 20;
// Fragments whose siblings never come are dropped once IDs have moved this far on.
inline constexpr std::uint64_t kFragmentWindow = 50;
inline constexpr std::size_t kMaxPendingFragments = 256;

using Frame16 = std::array<std::int16_t, kFrameSamples>;

struct Message {
    std::string cmd;   // the 8-byte command word (shorter only if the message is)
    std::string body;  // everything after the command word
};

Message splitMessage(std::string_view message);

// Takes every complete message off the front of buffer; empty messages (two delimiters in a row)
// are skipped, a trailing partial message stays in buffer for the next read.
std::vector<std::string> cutMessages(std::string& buffer);

// 3 or 4 characters, each A-Z or 1-9.
bool isValidClientId(std::string_view id);

struct Fragment {
    std::string clientId;
    std::uint64_t fragmentId = 0;
    int index = 0;
    int count = 0;
    std::string payload;
};

// Parses "ID FRAGID INDEX COUNT payload"; nullopt when the header does not have that exact form.
std::optional<Fragment> parseFragment(std::string_view datagram);

// Appends the delimiter and cuts the message into datagrams, numbering them from fragmentId + 1
// (fragmentId is left at the last number used). Empty result if the message needs more than nine.
std::vector<std::string> buildDatagrams(std::string_view clientId, std::uint64_t& fragmentId,
                                        std::string_view message);

// Result of feeding one fragment to a Reassembler.
struct Reassembly {
    enum class State { incomplete, complete, noDelimiter } state = State::incomplete;
    std::string message;  // complete: the bytes before the first delimiter
};

// Rejoins the fragments of one sender's messages; bounded in memory whatever the sender does.
class Reassembler {
  public:
    Reassembly add(const Fragment& fragment);
    std::size_t pending() const { return pending_.size(); }

  private:
    std::map<std::uint64_t, std::string> pending_;
};

// "feed    " body: frame number, send time, 800 bytes of audio.
struct FeedBody {
    std::string frameNo;   // kept as text so the answer carries exactly what was sent
    std::string sendTime;  // likewise
    Frame16 samples{};
};
std::optional<FeedBody> parseFeed(std::string_view body);

// "probe   " body: client ID, probe number, send time. True if the body has that form.
bool isValidProbe(std::string_view body);

// "savesig " body: "1", a space, then little-endian 16-bit samples.
std::optional<std::vector<std::int16_t>> parseSaveSig(std::string_view body);

std::string encodeSamples(const std::int16_t* samples, std::size_t count);
Frame16 decodeFrame(std::string_view bytes);  // bytes must hold kFrameBytes

std::string buildSignal(std::string_view streamId, std::string_view frameNo,
                        std::string_view created, const Frame16& filtered);
std::string buildTwoSignals(std::string_view streamId, std::string_view frameNo,
                            std::string_view created, const Frame16& filtered,
                            const Frame16& original);

// True if every byte sequence is well-formed UTF-8.
bool isValidUtf8(std::string_view text);

}  // namespace hush::refserver
