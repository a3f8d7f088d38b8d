#pragma once

#include <string_view>

namespace hush {

// The client's version, sent to every server at login and shown in the window title. The
// packaging reads it from this line.
inline constexpr std::string_view kVersion = "v0.21.9.7";
// The window title: this, followed by the version.
inline constexpr std::string_view kNameAndVersionPrefix = "Hushline client - ";

}  // namespace hush
