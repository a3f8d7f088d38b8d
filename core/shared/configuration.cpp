/*
 * Reads and edits the configuration dictionary that the run context shares between threads. The
 * numeric and flag getters copy a value out through configGetValue under confDictLock, then
 * convert it with the lock released. The two converters accept loosely typed values and return
 * nothing when one cannot be read, which the getters turn into the caller's fallback. Edits meant
 * for saving go through configSaveWith, which hands them to the shared services when there are
 * any.
 */
#include "core/shared/configuration.h"

#include <cmath>
#include <exception>
#include <limits>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/shared/run_context.h"
#include "core/shared/shared_functions.h"

namespace hush {

void addConfigDefaults(ConfigDict& dict) {
    for (const ConfigDefault& d : kConfigDefaults) {
        // A key that is present counts even if its value is null. Missing keys are appended, so in
        // a partly filled file they follow the existing ones.
        if (dict.contains(d.key)) continue;
        std::visit(
            [&](const auto& value) {
                if constexpr (std::is_same_v<std::decay_t<decltype(value)>, std::string_view>)
                    dict[d.key] = std::string(value);
                else
                    dict[d.key] = value;
            },
            d.value);
    }
}

std::optional<long long> configWholeNumber(const ConfigDict& value) {
    // The reals that a whole number can hold: [-2^63, 2^63).
    constexpr double kLowest = -9223372036854775808.0;
    constexpr double kBeyond = 9223372036854775808.0;
    // Tested before is_number_integer, which is also true for unsigned values; reading one above
    // the signed maximum that way would wrap to a negative number.
    if (value.is_number_unsigned()) {
        const auto u = value.get<unsigned long long>();
        if (u > static_cast<unsigned long long>(std::numeric_limits<long long>::max()))
            return std::nullopt;
        return static_cast<long long>(u);
    }
    if (value.is_number_integer()) return value.get<long long>();
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // The upper bound is excluded because 2^63 is exact as a double but one too large for long
        // long. Written as a negation so that NaN, which fails both comparisons, is refused as
        // well.
        if (!(d >= kLowest && d < kBeyond)) return std::nullopt;
        return static_cast<long long>(d);
    }
    if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
    if (value.is_string()) {
        try {
            // stoll stops at the first character that does not fit, so "3.9" gives 3 and "1e3"
            // gives 1, whereas configReal reads 1000 from the latter. No leading digits or an
            // overflow throws, which becomes nullopt.
            return std::stoll(value.get_ref<const std::string&>());
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

std::optional<double> configReal(const ConfigDict& value) {
    if (value.is_number()) return value.get<double>();
    if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
    if (value.is_string()) {
        try {
            const double d = std::stod(value.get_ref<const std::string&>());
            // stod also accepts the words "inf" and "nan"; they are refused here.
            if (std::isfinite(d)) return d;
        } catch (const std::exception&) {
        }
    }
    return std::nullopt;
}

long long configGetInt(RunContext& args, const char* key, long long fallback) {
    return configWholeNumber(configGetValue(args, key)).value_or(fallback);
}

double configGetDouble(RunContext& args, const char* key, double fallback) {
    return configReal(configGetValue(args, key)).value_or(fallback);
}

std::string configGetString(RunContext& args, const char* key, const std::string& fallback) {
    std::lock_guard guard(args.confDictLock);
    const auto it = args.confDict.find(key);
    if (it == args.confDict.end() || !it->is_string()) return fallback;
    return it->get<std::string>();
}

bool configGetBool(RunContext& args, const char* key, bool fallback) {
    const ConfigDict value = configGetValue(args, key);
    if (value.is_boolean()) return value.get<bool>();
    // The value is cut to a whole number first, so 0.5 reads as false. The text "0" is false,
    // while "yes" gives the fallback.
    if (const auto n = configWholeNumber(value)) return *n != 0;
    return fallback;
}

ConfigDict configGetValue(RunContext& args, const char* key) {
    std::lock_guard guard(args.confDictLock);
    const auto it = args.confDict.find(key);
    // Returned by value, so the caller's copy stays valid when another thread changes or replaces
    // the dictionary.
    return it == args.confDict.end() ? ConfigDict() : *it;
}

ConfigDict configSnapshot(RunContext& args) {
    std::lock_guard guard(args.confDictLock);
    return args.confDict;
}

void configSet(RunContext& args, const char* key, ConfigDict value) {
    std::lock_guard guard(args.confDictLock);
    args.confDict[key] = std::move(value);
}

void configReplace(RunContext& args, ConfigDict dict) {
    std::lock_guard guard(args.confDictLock);
    args.confDict = std::move(dict);
}

void configSaveWith(RunContext& args, std::initializer_list<ConfigChange> changes) {
    // Capturing the initializer_list copies no elements, just a reference to the caller's array,
    // so the edit has to run before this call returns.
    configSaveWith(args, [changes](ConfigDict& dict) {
        for (const ConfigChange& c : changes) dict[c.key] = c.value;
    });
}

void configSaveWith(RunContext& args, const std::function<void(ConfigDict&)>& edit) {
    if (args.shared != nullptr) {
        args.shared->saveConfigWith(edit);
        return;
    }
    std::lock_guard guard(args.confDictLock);
    // The edit works on a copy, so one that throws halfway leaves confDict as it was. It runs with
    // confDictLock held and must use the dictionary it is given, not the helpers above.
    ConfigDict next = args.confDict;
    edit(next);
    args.confDict = std::move(next);
}

}  // namespace hush
