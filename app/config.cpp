/*
 * Reads the configuration file into a ConfigDict and moves the history file settings between such
 * a dictionary and their struct. load_config fetches the text and parseConfigText checks and
 * completes it; both report a bad file through ConfigLoad's ok and error. readHistoryFileSettings
 * accepts the forms that storeHistoryFileSettings writes, so settings survive being stored and
 * read back.
 */
#include "app/config.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iostream>
#include <iterator>

namespace hush {

namespace {

// Deeper nesting than any real configuration holds; refusing it keeps reading and writing flat.
constexpr int kMaxConfigDepth = 64;

// Counts brackets outside strings without checking that they match: {"a":[1]} gives 2, {"a":"[["}
// gives 1. Badly formed text is left for the parser to refuse.
int nestingDepth(std::string_view text) {
    int depth = 0, deepest = 0;
    bool inString = false, escaped = false;
    for (char c : text) {
        if (inString) {
            if (escaped) {
                // An escape covers exactly one character, so the quote after an escaped backslash
                // still ends the string.
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return deepest;
}

}  // namespace

// Fields are written as their keys are checked, so after a failure s may be partly updated.
bool readHistoryFileSettings(const ConfigDict& dict, HistoryFileSettings& s, std::string& error) {
    auto wrong = [&](const char* key, const char* what) {
        error =
            std::string("configuration: ") + key + " must be " + what + ", not " + dict[key].dump();
        return false;
    };
    if (dict.contains(kSaveDirKey)) {
        if (!dict[kSaveDirKey].is_string()) return wrong(kSaveDirKey, "text");
        s.folder = dict[kSaveDirKey].get<std::string>();
    }
    if (dict.contains(kSaveChannelsKey)) {
        const auto& v = dict[kSaveChannelsKey];
        // A value of another type compares unequal to both names, so no type check is needed
        // first.
        if (v == kSaveChannelsHeard || v == kSaveChannelsBoth) {
            s.bothChannels = v == kSaveChannelsBoth;
        } else {
            return wrong(kSaveChannelsKey, "\"heard\" or \"both\"");
        }
    }
    if (dict.contains(kAutoRecordKey)) {
        const auto& v = dict[kAutoRecordKey];
        if (v.is_boolean()) {
            s.autoRecord = v.get<bool>();
        } else if (v.is_number()) {
            s.autoRecord = v.get<double>() != 0.0;
        } else {
            return wrong(kAutoRecordKey, "0 or 1");
        }
    }
    const std::pair<const char*, double*> numbers[] = {
        {kAutoRecordDbKey, &s.thresholdDb},
        {kAutoRecordHangKey, &s.hangSeconds},
        {kAutoRecordPrerollKey, &s.prerollSeconds},
    };
    for (const auto& [key, field] : numbers) {
        if (!dict.contains(key)) continue;
        if (!dict[key].is_number()) return wrong(key, "a number");
        *field = dict[key].get<double>();
    }
    return true;
}

void storeHistoryFileSettings(ConfigDict& dict, const HistoryFileSettings& s) {
    dict[kSaveDirKey] = s.folder;
    dict[kSaveChannelsKey] = s.bothChannels ? kSaveChannelsBoth : kSaveChannelsHeard;
    dict[kAutoRecordKey] = s.autoRecord ? 1 : 0;
    dict[kAutoRecordDbKey] = s.thresholdDb;
    dict[kAutoRecordHangKey] = s.hangSeconds;
    dict[kAutoRecordPrerollKey] = s.prerollSeconds;
}

ConfigLoad parseConfigText(std::string_view text) {
    ConfigLoad result;
    if (nestingDepth(text) > kMaxConfigDepth) {
        result.error = "the configuration is nested too deeply";
        return result;
    }
    // The final false turns off exceptions: bad text, an empty file included, yields a discarded
    // value instead.
    ConfigDict parsed = ConfigDict::parse(text.begin(), text.end(), nullptr, false);
    if (parsed.is_discarded()) {
        result.error = "the configuration is not valid JSON";
        return result;
    }
    if (!parsed.is_object()) {
        result.error = "the configuration is not a JSON object";
        return result;
    }
    addConfigDefaults(parsed);
    result.dict = std::move(parsed);
    result.ok = true;
    return result;
}

ConfigLoad load_config(const std::string& fn) {
    std::cout << "loading config." << std::endl;
    struct stat st {};
    // Only a file that does not exist means defaults. Other stat failures go on with st still
    // zeroed, so the directory test is false and opening is tried.
    if (::stat(fn.c_str(), &st) != 0 && errno == ENOENT) {
        ConfigLoad result;
        addConfigDefaults(result.dict);
        result.ok = true;
        return result;
    }
    std::ifstream in;
    if (!S_ISDIR(st.st_mode)) in.open(fn, std::ios::binary);
    std::string text;
    if (in) text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // A stream that was never opened, as for a directory, still tests as good and gives empty
    // text, so is_open has to be asked as well.
    if (!in.is_open() || in.bad()) {
        ConfigLoad result;
        result.error = "cannot read " + fn;
        return result;
    }
    ConfigLoad result = parseConfigText(text);
    if (!result.ok) result.error = fn + ": " + result.error;
    return result;
}

}  // namespace hush
