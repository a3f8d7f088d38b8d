#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/shared/protocol_words.h"

namespace hush {

// Model number to (description, training lowpass as text), in the order the models first
// arrived; a model sent again keeps its place. The network manager's modelDict has the same form.
using ModelDict = std::vector<std::pair<int, std::pair<std::string, std::string>>>;

// Puts (description, lowpass) under number: replaces an existing entry in place, else appends.
void upsertModel(ModelDict& models, int number, std::string description, std::string lowpass);

// A "model   " argument: number (first character, a digit), lowpass (the next four characters)
// and description (the rest). Characters are counted as UTF-8 code points.
struct ModelMessage {
    int number = 0;
    std::string lowpass;
    std::string description;
};
std::optional<ModelMessage> parseModelMessage(std::string_view text);

// A "util    " argument read as a real number (surrounding white space allowed).
std::optional<double> parseUtil(std::string_view text);

// The longest front of valid UTF-8 text that is at most maxBytes long and ends on a code point.
std::string_view cutUtf8(std::string_view text, std::size_t maxBytes);

std::string_view trimWhitespace(std::string_view text);
std::string toUpperAscii(std::string_view text);

// Seconds since the epoch in the shortest decimal form that reads back the same (no exponent).
std::string formatEpochSeconds(double seconds);

// The UDP probe: "probe   " + client ID, probe count and send time, separated by spaces.
std::string probeMessage(std::string_view clientId, long long probeCount, double sentAt);

}  // namespace hush
