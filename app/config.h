#pragma once

#include <string>
#include <string_view>

#include "core/shared/run_context.h"

namespace hush {

// Result of reading the configuration file. When ok is false, `error` says why and start-up must
// stop before any component is built; the file is left as it is.
struct ConfigLoad {
    bool ok = false;
    ConfigDict dict = ConfigDict::object();
    std::string error;
};

// Adds every known key that is missing, with its default, in the file's documented order.
void add_config_defaults(ConfigDict& dict);

// Parses the text of a configuration file: a JSON object, then the defaults.
ConfigLoad parse_config_text(std::string_view text);

// Prints "loading config." and reads `fn`; a missing file gives the defaults.
ConfigLoad load_config(const std::string& fn);

}  // namespace hush
