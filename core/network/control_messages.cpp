/*
 * Parses and builds short protocol texts and keeps the ordered model list. The parsers yield
 * nullopt rather than a partly filled result when they refuse a text. Probe texts take their send
 * time from the epoch formatter, and the numeric parser trims its input first. No function here
 * keeps state between calls.
 */
#include "core/network/control_messages.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace hush {

void upsertModel(ModelDict& models, int number, std::string description, std::string lowpass) {
    for (auto& entry : models) {
        if (entry.first == number) {
            entry.second = {std::move(description), std::move(lowpass)};
            return;
        }
    }
    models.emplace_back(number, std::make_pair(std::move(description), std::move(lowpass)));
}

namespace {

// Byte offset after the first n code points of valid UTF-8 text (or its end).
std::size_t advanceCodePoints(std::string_view text, std::size_t n) {
    std::size_t at = 0;
    while (n > 0 && at < text.size()) {
        // Steps over the lead byte, then over its continuation bytes (binary 10xxxxxx), so a
        // multi-byte character counts once.
        ++at;
        while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
        --n;
    }
    return at;
}

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

std::string_view cutUtf8(std::string_view text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) return text;
    // text[end] is the first byte to be dropped. While it is a continuation byte the cut would
    // split a character, so the cut moves back: a two-byte character with maxBytes 1 gives an
    // empty view.
    std::size_t end = maxBytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

std::optional<ModelMessage> parseModelMessage(std::string_view text) {
    if (text.empty() || text[0] < '0' || text[0] > '9') return std::nullopt;
    ModelMessage m;
    m.number = text[0] - '0';
    const std::string_view rest = text.substr(1);
    // For "32400Crisp" the number is 3, the lowpass "2400" and the description "Crisp". A shorter
    // text leaves the later fields empty and is still accepted.
    const std::size_t lowpassEnd = advanceCodePoints(rest, 4);
    m.lowpass = std::string(rest.substr(0, lowpassEnd));
    m.description = std::string(rest.substr(lowpassEnd));
    return m;
}

std::optional<double> parseUtil(std::string_view text) {
    text = trimWhitespace(text);
    // from_chars accepts no leading plus, so one is removed here; a second one is refused below.
    if (!text.empty() && text[0] == '+') text.remove_prefix(1);
    if (text.empty() || text[0] == '+') return std::nullopt;
    double value = 0.0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The number must use up the whole text, so "0.5x" is refused.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::string_view trimWhitespace(std::string_view text) {
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    return text;
}

std::string toUpperAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

std::string formatEpochSeconds(double seconds) {
    // NaN, infinity and negative times all become 0 and are written as "0.0".
    if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
    char buf[64];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof(buf), seconds, std::chars_format::fixed);
    if (ec != std::errc()) return "0.0";
    std::string text(buf, end);
    // Whole numbers come out of to_chars without a point, so 5 becomes "5.0".
    if (text.find('.') == std::string::npos) text += ".0";
    return text;
}

std::string probeMessage(std::string_view clientId, long long probeCount, double sentAt) {
    std::string m(udpcmd::probe);
    m.append(clientId);
    m += ' ';
    m += std::to_string(probeCount);
    m += ' ';
    m += formatEpochSeconds(sentAt);
    return m;
}

}  // namespace hush
