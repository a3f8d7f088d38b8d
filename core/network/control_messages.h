#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hush {

// Command words of the control channel: exactly 8 bytes, compared exactly.
namespace tcpcmd {
// server to client
inline constexpr std::string_view message = "message ";
inline constexpr std::string_view popup = "popup   ";
inline constexpr std::string_view popup1 = "1popup  ";
inline constexpr std::string_view util = "util    ";
inline constexpr std::string_view switchServer = "switch  ";
inline constexpr std::string_view id = "id      ";
inline constexpr std::string_view challenge = "htua4   ";
inline constexpr std::string_view salt = "tlas    ";
inline constexpr std::string_view loginError = "htuaerr ";
inline constexpr std::string_view model = "model   ";
// client to server
inline constexpr std::string_view version = "version ";
inline constexpr std::string_view bandpass = "bandpass";
inline constexpr std::string_view loginName = "loginame";
inline constexpr std::string_view loginAnswer = "htua2   ";
inline constexpr std::string_view readStop = "readstop";
inline constexpr std::string_view readFilt = "readfilt";
inline constexpr std::string_view log = "log     ";
inline constexpr std::string_view saveFeed = "savefeed";
inline constexpr std::string_view saveStop = "savestop";
inline constexpr std::string_view saveSig = "savesig ";
// UDP
inline constexpr std::string_view probe = "probe   ";
}  // namespace tcpcmd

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

std::string_view trimWhitespace(std::string_view text);
std::string toUpperAscii(std::string_view text);

// Seconds since the epoch in the shortest decimal form that reads back the same (no exponent).
std::string formatEpochSeconds(double seconds);

// The UDP probe: "probe   " + client ID, probe count and send time, separated by spaces.
std::string probeMessage(std::string_view clientId, long long probeCount, double sentAt);

}  // namespace hush
