#include "app/config.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iostream>
#include <iterator>

namespace hush {

void add_config_defaults(ConfigDict& dict) {
    const std::pair<const char*, ConfigDict> defaults[] = {
        {"username", ""},
        {"hash", ""},
        {"input_type", 0},
        {"input_device", 0},
        {"output_device", -1},
        {"filter_num", 1},
        {"lowpass_frequency", 3000},
        {"max_buffer", 200},
        {"bandpass_code", 0},
        {"invert_mousewheel", 0},
    };
    for (const auto& [key, value] : defaults) {
        if (!dict.contains(key)) dict[key] = value;
    }
}

namespace {

// Deeper nesting than any real configuration holds; refusing it keeps reading and writing flat.
constexpr int kMaxConfigDepth = 64;

int nestingDepth(std::string_view text) {
    int depth = 0, deepest = 0;
    bool inString = false, escaped = false;
    for (char c : text) {
        if (inString) {
            if (escaped) {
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

ConfigLoad parse_config_text(std::string_view text) {
    ConfigLoad result;
    if (nestingDepth(text) > kMaxConfigDepth) {
        result.error = "the configuration is nested too deeply";
        return result;
    }
    ConfigDict parsed = ConfigDict::parse(text.begin(), text.end(), nullptr, false);
    if (parsed.is_discarded()) {
        result.error = "the configuration is not valid JSON";
        return result;
    }
    if (!parsed.is_object()) {
        result.error = "the configuration is not a JSON object";
        return result;
    }
    add_config_defaults(parsed);
    result.dict = std::move(parsed);
    result.ok = true;
    return result;
}

ConfigLoad load_config(const std::string& fn) {
    std::cout << "loading config." << std::endl;
    struct stat st {};
    if (::stat(fn.c_str(), &st) != 0 && errno == ENOENT) {
        ConfigLoad result;
        add_config_defaults(result.dict);
        result.ok = true;
        return result;
    }
    std::ifstream in;
    if (!S_ISDIR(st.st_mode)) in.open(fn, std::ios::binary);
    std::string text;
    if (in) text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (!in.is_open() || in.bad()) {
        ConfigLoad result;
        result.error = "cannot read " + fn;
        return result;
    }
    ConfigLoad result = parse_config_text(text);
    if (!result.ok) result.error = fn + ": " + result.error;
    return result;
}

}  // namespace hush
