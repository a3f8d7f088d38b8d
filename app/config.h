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

// The history's files keys (kSaveDirKey and the rest) and the defaults table live with the other
// keys in core/shared/configuration.h.

// Reads those keys that are present into `s`; false with `error` when one has the wrong type.
bool readHistoryFileSettings(const ConfigDict& dict, HistoryFileSettings& s, std::string& error);
// Writes all of them.
void storeHistoryFileSettings(ConfigDict& dict, const HistoryFileSettings& s);

// Parses the text of a configuration file: a JSON object, then the defaults.
ConfigLoad parseConfigText(std::string_view text);

// Prints "loading config." and reads `fn`; a missing file gives the defaults.
ConfigLoad load_config(const std::string& fn);

}  // namespace hush
