#pragma once

#include <array>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

namespace hush {

struct RunContext;

// The configuration dictionary: text keys in the file's order.
using ConfigDict = nlohmann::ordered_json;

// The configuration file's keys, spelled exactly as the file holds them.
inline constexpr const char* kUsernameKey = "username";
inline constexpr const char* kHashKey = "hash";
inline constexpr const char* kInputTypeKey = "input_type";
inline constexpr const char* kInputDeviceKey = "input_device";
inline constexpr const char* kOutputDeviceKey = "output_device";
inline constexpr const char* kFilterNumKey = "filter_num";  // the saved model, counted from 1
inline constexpr const char* kLowpassFrequencyKey = "lowpass_frequency";
inline constexpr const char* kMaxBufferKey = "max_buffer";
inline constexpr const char* kBandpassCodeKey = "bandpass_code";
inline constexpr const char* kInvertMousewheelKey = "invert_mousewheel";

// The keys of the history's files (save folder, channels, squelch recorder). They are not among
// the defaults: a file gains them only once the listener changes one in the settings window.
inline constexpr const char* kSaveDirKey = "save_dir";
inline constexpr const char* kSaveChannelsKey = "save_channels";  // "heard" or "both"
inline constexpr const char* kAutoRecordKey = "auto_record";      // 1 on, 0 off
inline constexpr const char* kAutoRecordDbKey = "auto_record_db";
inline constexpr const char* kAutoRecordHangKey = "auto_record_hang";
inline constexpr const char* kAutoRecordPrerollKey = "auto_record_preroll";
inline constexpr const char* kSaveChannelsHeard = "heard";
inline constexpr const char* kSaveChannelsBoth = "both";

// A key that loading adds when the file lacks it, with its default: text or a whole number.
struct ConfigDefault {
    const char* key;
    std::variant<std::string_view, int> value;
};

// In the file's documented order, which a new file keeps.
inline constexpr std::array<ConfigDefault, 10> kConfigDefaults{{
    {kUsernameKey, std::string_view("")},
    {kHashKey, std::string_view("")},
    {kInputTypeKey, 0},
    {kInputDeviceKey, 0},
    {kOutputDeviceKey, -1},
    {kFilterNumKey, 1},
    {kLowpassFrequencyKey, 3000},
    {kMaxBufferKey, 200},
    {kBandpassCodeKey, 0},
    {kInvertMousewheelKey, 0},
}};

// Adds every key of kConfigDefaults that is missing, with its default, in the table's order.
// Keys present keep their values and types as stored.
void addConfigDefaults(ConfigDict& dict);

// How a stored value reads as a whole number, the way the interface has always read the file: a
// whole number as it is, a real cut toward zero, a flag as 1 or 0, text by its leading whole
// number ("12 ms" is 12). Nothing for anything else: null, a list, an object, text that does not
// start with a number, and a real beyond the range of whole numbers.
std::optional<long long> configWholeNumber(const ConfigDict& value);
// The same for a real: numbers as they are, a flag as 1 or 0, text by its leading number.
std::optional<double> configReal(const ConfigDict& value);

// --- the run context's confDict --------------------------------------------------------------------
// Every helper takes confDictLock itself for as long as it touches the dictionary, and never
// while it writes the file, so none may be called with that lock held.

// The value under `key`, read as above, or `fallback` when the key is missing or does not read.
long long configGetInt(RunContext& args, const char* key, long long fallback);
double configGetDouble(RunContext& args, const char* key, double fallback);
// Text only: any other kind of value gives `fallback`.
std::string configGetString(RunContext& args, const char* key, const std::string& fallback);
// A flag as stored, or a whole number that is not 0 (as above).
bool configGetBool(RunContext& args, const char* key, bool fallback);
// A copy of the value as stored; null when the key is missing.
ConfigDict configGetValue(RunContext& args, const char* key);
// A copy of the whole dictionary.
ConfigDict configSnapshot(RunContext& args);

// Changes one key in memory; nothing is saved.
void configSet(RunContext& args, const char* key, ConfigDict value);
// Puts a whole dictionary in place (start-up); nothing is saved.
void configReplace(RunContext& args, ConfigDict dict);

struct ConfigChange {
    const char* key;
    ConfigDict value;
};
// Makes the changes (none: just save) and writes the whole dictionary as it is then with the
// shared services' save_config. The dictionary changes all at once, and not at all when the edit
// throws. Without shared services (a test without them) the changes are made and nothing is
// written.
void configSaveWith(RunContext& args, std::initializer_list<ConfigChange> changes);
void configSaveWith(RunContext& args, const std::function<void(ConfigDict&)>& edit);

}  // namespace hush
