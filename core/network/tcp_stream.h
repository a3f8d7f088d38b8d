#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "core/shared/protocol_words.h"

namespace hush {

// A control message split into its command word (the first 8 bytes, or the whole message when it
// is shorter) and its argument bytes.
struct TcpMessageParts {
    std::string_view cmd;
    std::string_view line;
};

inline TcpMessageParts splitCommandWord(std::string_view message) {
    if (message.size() <= kCommandSize) return {message, {}};
    return {message.substr(0, kCommandSize), message.substr(kCommandSize)};
}

// The bytes of one message on the wire: the message followed by the delimiter.
inline std::string encodeTcpMessage(std::string_view message, std::string_view delimiter) {
    std::string out;
    out.reserve(message.size() + delimiter.size());
    out.append(message);
    out.append(delimiter);
    return out;
}

// Cuts every complete message off the front of buffer and hands each to onMessage(message) in
// order; empty messages (a delimiter right after another) are skipped. Bytes after the last
// delimiter stay in buffer for the next receive. Returns the number of messages handed on.
//
// searched carries, from one call to the next, how much of the buffer's front is known to hold no
// delimiter start: the search resumes there, so a long run without a delimiter is searched once
// in all, not once per receive (which was quadratic in its length). Start it at 0 and set it to 0
// whenever the buffer is cleared by other means.
template <class OnMessage>
std::size_t cutTcpMessages(std::string& buffer, std::string_view delimiter, std::size_t& searched,
                           OnMessage&& onMessage) {
    if (delimiter.empty()) return 0;
    const std::string_view all(buffer);
    std::size_t start = 0;
    std::size_t from = searched < all.size() ? searched : all.size();
    std::size_t count = 0;
    while (start < all.size()) {
        const std::size_t at = all.find(delimiter, from);
        if (at == std::string_view::npos) break;
        if (at > start) {
            onMessage(all.substr(start, at - start));
            ++count;
        }
        start = at + delimiter.size();
        from = start;
    }
    // One erase per call keeps a receive full of small messages linear in its size.
    buffer.erase(0, start);
    // Only the last delimiter-length-less-one bytes can still begin a delimiter that the next
    // receive completes.
    const std::size_t tail = delimiter.size() - 1;
    searched = buffer.size() > tail ? buffer.size() - tail : 0;
    return count;
}

// The same for a buffer searched from its start (a whole stream at once).
template <class OnMessage>
std::size_t cutTcpMessages(std::string& buffer, std::string_view delimiter, OnMessage&& onMessage) {
    std::size_t searched = 0;
    return cutTcpMessages(buffer, delimiter, searched, std::forward<OnMessage>(onMessage));
}

}  // namespace hush
