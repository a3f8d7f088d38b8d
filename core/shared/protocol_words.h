#pragma once

#include <cstddef>
#include <string_view>

namespace hush {

// Every application message starts with a command word of this many bytes: letters padded with
// spaces, compared exactly.
inline constexpr std::size_t kCommandSize = 8;

// Ends every control message on a TCP stream and every whole UDP message before it is cut into
// fragments.
inline constexpr std::string_view kMessageDelimiter = "-|!|-";

// Command words of the UDP audio messages.
namespace udpcmd {
inline constexpr std::string_view feed = "feed    ";
inline constexpr std::string_view clear = "clear   ";
inline constexpr std::string_view probe = "probe   ";
inline constexpr std::string_view signal = "signal  ";
inline constexpr std::string_view twoSignals = "2signals";
}  // namespace udpcmd

// Command words of the control channel.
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
inline constexpr std::string_view saveSig = "savesig ";  // binary: a recorded frame
}  // namespace tcpcmd

}  // namespace hush
