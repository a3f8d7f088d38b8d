// The configuration dictionary as the components reach it: typed reads with the reading the
// interface has always given a hand-edited file, and saves that change and write it in one step.
#include "core/shared/configuration.h"

#include <atomic>
#include <filesystem>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/shared/run_context.h"
#include "core/shared/shared_functions.h"
#include "tests/support/save_config_fixture.h"

namespace hush {
namespace {

namespace fs = std::filesystem;

// The saving fixture, with the services reachable from the run context as in the program.
class ConfigAccessTest : public testing::SaveConfigFixture {
  protected:
    ConfigAccessTest() { args.shared = &shared; }
};

// Each stored value as the typed reads give it, with fallbacks -1 (whole number), -0.5 (real),
// "none" (text) and true (flag). The whole-number column is the reading the interface has always
// given the file (the filter model, the devices, the wheel flag): a real is cut toward zero, text
// counts by its leading number; what does not read as a number falls back.
TEST_F(ConfigAccessTest, StoredValuesReadAsTheFileHasAlwaysBeenRead) {
    struct Case {
        const char* stored;  // the value's JSON text in a loaded file; "" for a missing key
        long long asInt;
        double asReal;
        const char* asText;
        bool asFlag;
    };
    const Case cases[] = {
        {"", -1, -0.5, "none", true},
        {"3", 3, 3.0, "none", true},
        {"-2", -2, -2.0, "none", true},
        {"0", 0, 0.0, "none", false},
        {"2.9", 2, 2.9, "none", true},
        {"-2.9", -2, -2.9, "none", true},
        {"0.4", 0, 0.4, "none", false},  // a real below 1 is no whole flag: cut to 0
        {"true", 1, 1.0, "none", true},
        {"false", 0, 0.0, "none", false},
        {R"("12")", 12, 12.0, "12", true},
        {R"(" 12 ms")", 12, 12.0, " 12 ms", true},
        {R"("abc")", -1, -0.5, "abc", true},
        {R"("")", -1, -0.5, "", true},
        {"null", -1, -0.5, "none", true},
        {"[1]", -1, -0.5, "none", true},
        {R"({"a": 1})", -1, -0.5, "none", true},
        {"1e300", -1, 1e300, "none", true},  // no whole number holds it
        {"18446744073709551615", -1, 18446744073709551615.0, "none", true},
        {R"("99999999999999999999")", -1, 1e20, "99999999999999999999", true},
    };
    for (const Case& c : cases) {
        const std::string file = *c.stored ? std::string(R"({"x": )") + c.stored + "}" : "{}";
        configReplace(args, ConfigDict::parse(file));
        EXPECT_EQ(configGetInt(args, "x", -1), c.asInt) << file;
        EXPECT_DOUBLE_EQ(configGetDouble(args, "x", -0.5), c.asReal) << file;
        EXPECT_EQ(configGetString(args, "x", "none"), c.asText) << file;
        EXPECT_EQ(configGetBool(args, "x", true), c.asFlag) << file;
        EXPECT_EQ(configGetValue(args, "x"), *c.stored ? ConfigDict::parse(c.stored) : ConfigDict())
            << file;
    }
}

// A save changes the dictionary and writes all of it, unknown keys and key order included; an
// edit that throws changes nothing and writes nothing; without the shared services the change is
// still made.
TEST_F(ConfigAccessTest, SaveWithChangesWritesTheWholeDictionaryOrNothing) {
    ConfigDict loaded = ConfigDict::parse(R"({"zeta": [1, 2], "username": "old"})");
    addConfigDefaults(loaded);
    configReplace(args, loaded);

    configSaveWith(args, {{kHashKey, "$2b$12$abc"}, {kFilterNumKey, 4}});
    loaded[kHashKey] = "$2b$12$abc";
    loaded[kFilterNumKey] = 4;
    EXPECT_EQ(configSnapshot(args), loaded);
    EXPECT_EQ(fileText(),
              R"({"zeta": [1, 2], "username": "old", "hash": "$2b$12$abc", "input_type": 0, )"
              R"("input_device": 0, "output_device": -1, "filter_num": 4, )"
              R"("lowpass_frequency": 3000, "max_buffer": 200, "bandpass_code": 0, )"
              R"("invert_mousewheel": 0})");
    EXPECT_EQ(fs::status(shared.configFileName).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    const std::string before = fileText();
    EXPECT_THROW(configSaveWith(args,
                                [](ConfigDict& d) {
                                    d[kFilterNumKey] = 9;
                                    throw std::runtime_error("half an edit");
                                }),
                 std::runtime_error);
    EXPECT_EQ(configGetInt(args, kFilterNumKey, -1), 4) << "a throwing edit leaves the old value";
    EXPECT_EQ(fileText(), before);

    args.shared = nullptr;
    configSaveWith(args, {{kFilterNumKey, 7}});
    EXPECT_EQ(configGetInt(args, kFilterNumKey, -1), 7);
    EXPECT_EQ(fileText(), before) << "nothing is written without the shared services";
}

// Two threads change different keys and save, as a login and a device change may at the same
// moment: the file is always one whole dictionary, never goes back to an older one, and the last
// save holds both threads' last values.
TEST_F(ConfigAccessTest, ConcurrentSavesLeaveTheWholeNewestDictionary) {
    ConfigDict start = ConfigDict::object();
    addConfigDefaults(start);
    configReplace(args, start);
    constexpr int kRounds = 150;
    std::atomic<bool> running{true};
    std::atomic<int> readFailures{0};
    std::atomic<int> wentBack{0};
    std::thread reader([&] {
        // Reads the file while the savers run: every read is a whole dictionary, and neither
        // thread's value ever goes back to an older one.
        long long lastDevice = 0, lastLogin = 0;
        while (running.load()) {
            const std::string text = fileText();
            if (text.empty()) continue;  // before the first save
            const ConfigDict d = ConfigDict::parse(text, nullptr, false);
            if (d.is_discarded() || d.size() != start.size()) {
                ++readFailures;
                continue;
            }
            const long long device = d[kInputDeviceKey].get<long long>();
            const std::string hash = d[kHashKey].get<std::string>();
            const long long login = hash.empty() ? 0 : std::stoll(hash.substr(4));
            if (device < lastDevice || login < lastLogin) ++wentBack;
            lastDevice = device;
            lastLogin = login;
        }
    });
    std::thread devices([&] {
        for (int i = 1; i <= kRounds; ++i)
            configSaveWith(args, {{kInputDeviceKey, i}, {kOutputDeviceKey, -i}});
    });
    std::thread logins([&] {
        for (int i = 1; i <= kRounds; ++i)
            configSaveWith(args, {{kHashKey, "hash" + std::to_string(i)}});
    });
    devices.join();
    logins.join();
    running = false;
    reader.join();

    EXPECT_EQ(readFailures.load(), 0);
    EXPECT_EQ(wentBack.load(), 0) << "an older dictionary was written over a newer one";
    const ConfigDict saved = ConfigDict::parse(fileText());
    EXPECT_EQ(saved, configSnapshot(args));
    EXPECT_EQ(saved[kInputDeviceKey], kRounds);
    EXPECT_EQ(saved[kOutputDeviceKey], -kRounds);
    EXPECT_EQ(saved[kHashKey], "hash" + std::to_string(kRounds));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1)
        << "no temporary file is left behind";
}

}  // namespace
}  // namespace hush
