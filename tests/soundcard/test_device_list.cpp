/*
 * Compares the text of formatDeviceList with what a known set of devices should give. TwoSystems
 * answers in place of the audio library; build_index_dict questions it, fills the catalogue and
 * reports lines, of which the refusals are gathered and handed on to formatDeviceList. One test
 * pins the whole text, the other the wording when no device can be used.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/soundcard/device_catalogue.h"
#include "core/soundcard/device_list.h"

namespace hush {
namespace {

// Two sound systems: ALSA with a duplex, an input-only device the format test rejects and an
// output-only device; OSS with no device.
struct TwoSystems : AudioDeviceQuery {
    struct Dev {
        Device d;
        // The answer formatSupported gives for this device, whatever direction and sample rate are
        // asked about.
        bool ok;
    };
    std::vector<std::pair<std::string, std::vector<Dev>>> apis = {
        {"ALSA",
         {{{"pulse", 0, 32, 32}, true},
          {{"hw mic", 1, 2, 0}, false},
          {{"speaker", 2, 0, 2}, true}}},
        {"OSS", {}},
    };
    int hostApiCount() override { return static_cast<int>(apis.size()); }
    HostApi hostApi(int t) override {
        return {apis[t].first, static_cast<int>(apis[t].second.size())};
    }
    Device device(int t, int j) override { return apis[t].second[j].d; }
    // Searches both sound systems because the caller names none. Device numbers in the table must
    // therefore differ; an unknown one counts as refused.
    bool formatSupported(int index, bool, int) override {
        for (auto& [name, devs] : apis)
            for (auto& d : devs)
                if (d.d.index == index) return d.ok;
        return false;
    }
};

TEST(DeviceList, NumbersForEveryOptionWithDefaultsAndTheChoiceInUse) {
    TwoSystems query;
    DeviceCatalogue c;
    std::vector<std::string> unsupported;
    build_index_dict(c, query, 8000, [&](const std::string& line) {
        if (line.rfind("Unsupported ", 0) == 0) unsupported.push_back(line);
    });
    // The defaults 0, 0, 2 mark ALSA, pulse as input and speaker as output, so pulse carries the
    // mark in one list and not in the other.
    const std::string text =
        formatDeviceList(c, LibraryDefaults{0, 0, 2}, unsupported, 8000, DeviceChoice{0, 0, -1});
    EXPECT_EQ(text,
              "Sound devices that take one channel of 16-bit audio at 8000 Hz:\n"
              "sound system 0: ALSA  (--input_type 0; the default)\n"
              "  input devices (--input_device N):\n"
              "    0  pulse  (default)\n"
              "  output devices (--output_device N):\n"
              "    0  pulse\n"
              "    2  speaker  (default)\n"
              "sound system 1: OSS  (--input_type 1)\n"
              "  input devices: none\n"
              "  output devices: none\n"
              "Not usable (they refuse one channel of 16-bit audio at 8000 Hz):\n"
              "  Unsupported input device: 1 ALSA:  hw mic\n"
              "This start would use --input_type 0 --input_device 0 --output_device -1 (-1: the "
              "sound system's first output device).\n");
}

TEST(DeviceList, WithoutAnyDeviceItSaysWhatToCheck) {
    DeviceCatalogue empty;
    // Devices 5 and 6 are in no catalogue, yet the closing line must still print them as chosen.
    const std::string none = formatDeviceList(empty, {}, {}, 8000, DeviceChoice{1, 5, 6});
    EXPECT_NE(none.find("The audio library lists no sound system.\n"), std::string::npos) << none;
    EXPECT_NE(none.find("No usable sound device: is the sound server running?\n"),
              std::string::npos);
    EXPECT_NE(none.find("--input_type 1 --input_device 5 --output_device 6.\n"), std::string::npos);

    TwoSystems query;
    // Both systems stay listed but neither has a device, so the hint must depend on devices, not
    // on sound systems.
    query.apis[0].second.clear();
    DeviceCatalogue c;
    build_index_dict(c, query, 8000);
    EXPECT_NE(formatDeviceList(c, {}, {}, 8000, {}).find("No usable sound device"),
              std::string::npos);
}

}  // namespace
}  // namespace hush
