#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/soundcard/device_catalogue.h"

namespace hush {
namespace {

// A fixed device set: per host interface, its devices and which directions pass the format test.
struct FakeQuery : AudioDeviceQuery {
    struct Dev {
        Device d;
        bool inOk = true;
        bool outOk = true;
    };
    std::vector<std::pair<std::string, std::vector<Dev>>> apis;
    std::vector<std::pair<int, bool>> formatTests;  // (index, input) in the order asked
    int failDeviceQueryAt = -1;                     // a global index whose query throws
    int rateSeen = 0;

    int hostApiCount() override { return static_cast<int>(apis.size()); }
    HostApi hostApi(int t) override {
        return {apis[t].first, static_cast<int>(apis[t].second.size())};
    }
    Device device(int t, int j) override {
        const Dev& d = apis[t].second[j];
        if (d.d.index == failDeviceQueryAt) throw std::runtime_error("device query failed");
        return d.d;
    }
    bool formatSupported(int index, bool input, int rate) override {
        formatTests.emplace_back(index, input);
        rateSeen = rate;
        for (auto& [name, devs] : apis)
            for (auto& d : devs)
                if (d.d.index == index) return input ? d.inOk : d.outOk;
        return false;
    }
};

FakeQuery threeInterfaces() {
    FakeQuery q;
    q.apis = {
        {"ALSA",
         {{{"pulse", 0, 32, 32}},
          {{"hw mic", 1, 2, 0}, false, true},       // input only, rejected by the format test
          {{"speaker", 2, 0, 2}},                   // output only
          {{"default", 3, 32, 32}, true, false}}},  // catalogued as input only
        {"OSS", {}},
        {"JACK", {{{"system", 4, 2, 2}}, {{"monitor", 5, 0, 1}, true, false}}},
    };
    return q;
}

TEST(DeviceCatalogue, BuildsEveryTableWithGlobalIndicesAndLogsEachDevice) {
    FakeQuery q = threeInterfaces();
    DeviceCatalogue c;
    std::vector<std::string> lines;
    build_index_dict(c, q, 8000, [&](const std::string& l) { lines.push_back(l); });

    EXPECT_EQ(q.rateSeen, 8000);
    EXPECT_EQ(c.inputTypes, (std::vector<std::string>{"ALSA", "OSS", "JACK"}));
    EXPECT_EQ(c.inputDevicesByTypeNum[0], (DeviceLabelList{"ALSA:  pulse", "ALSA:  default"}));
    EXPECT_EQ(c.inputDevicesByTypeName["ALSA"], c.inputDevicesByTypeNum[0]);
    EXPECT_EQ(c.outputDevicesByTypeNum[0], (DeviceLabelList{"ALSA:  pulse", "ALSA:  speaker"}));
    EXPECT_EQ(c.outputDevicesByTypeName["ALSA"], c.outputDevicesByTypeNum[0]);

    // Index maps keep catalogue order; the first output device of ALSA is index 0.
    const DeviceIndexMap& alsaOut = c.outputDevicesByTypeNumIndex[0];
    ASSERT_EQ(alsaOut.size(), 2u);
    EXPECT_EQ(alsaOut.front().first, 0);
    EXPECT_EQ(alsaOut.at(2), "ALSA:  speaker");
    EXPECT_EQ(c.outputDevicesByTypeNumOutputNum[0], alsaOut);
    EXPECT_FALSE(c.inputDevicesByTypeNumIndex[0].contains(1));  // rejected
    EXPECT_FALSE(c.outputDevicesByTypeNumIndex[0].contains(3));
    EXPECT_EQ(c.inputDevicesByTypeNumInputNum[0], c.inputDevicesByTypeNumIndex[0]);
    EXPECT_EQ(c.inputDevicesByTypeNameInputName["ALSA"].at("ALSA:  default"), 3);
    EXPECT_EQ(c.outputDevicesByTypeNameOutputName["ALSA"].at("ALSA:  speaker"), 2);

    // A host interface without devices still has (empty) entries under both keys.
    for (const auto* m : {&c.inputDevicesByTypeNumIndex, &c.outputDevicesByTypeNumIndex}) {
        ASSERT_TRUE(m->count(1));
        EXPECT_TRUE(m->at(1).empty());
    }
    EXPECT_TRUE(c.inputDevicesByTypeName.at("OSS").empty());
    EXPECT_TRUE(c.outputDevicesByTypeNameOutputName.at("OSS").empty());

    // The second device of the third interface keeps its own global index.
    EXPECT_EQ(c.outputDevicesByTypeNumIndex[2].at(4), "JACK:  system");
    EXPECT_TRUE(c.inputDevicesByTypeNumIndex[2].contains(4));
    EXPECT_TRUE(c.outputDevicesByTypeNum[2].size() == 1);

    EXPECT_EQ(lines, (std::vector<std::string>{
                         "input device: 0 ALSA:  pulse",
                         "Unsupported input device: 1 ALSA:  hw mic",
                         "input device: 3 ALSA:  default",
                         "output device: 0 ALSA:  pulse",
                         "output device: 2 ALSA:  speaker",
                         "Unsupported output device: 3 ALSA:  default",
                         "input device: 4 JACK:  system",
                         "output device: 4 JACK:  system",
                         "Unsupported output device: 5 JACK:  monitor",
                     }));
    // Both directions of a duplex device are tested, each on its own.
    std::set<std::pair<int, bool>> tested(q.formatTests.begin(), q.formatTests.end());
    EXPECT_TRUE(tested.count({3, true}) && tested.count({3, false}));
    EXPECT_FALSE(tested.count({2, true}));  // no input channels: not even tested
}

TEST(DeviceCatalogue, RebuildWithoutLogReplacesTypesAndKeepsVanishedEntries) {
    FakeQuery q = threeInterfaces();
    DeviceCatalogue c;
    build_index_dict(c, q, 8000);
    q.apis.resize(1);  // the library now reports ALSA only
    // Without a log function nothing may be logged: calling the empty function would throw.
    EXPECT_NO_THROW(build_index_dict(c, q, 8000, {}));
    EXPECT_EQ(c.inputTypes, (std::vector<std::string>{"ALSA"}));
    EXPECT_TRUE(c.outputDevicesByTypeNumIndex.count(2));  // stays from the earlier build
    EXPECT_EQ(c.inputDevicesByTypeNum[0].size(), 2u);     // rebuilt, not doubled
}

TEST(DeviceCatalogue, FailingDeviceQueryReachesTheCaller) {
    FakeQuery q = threeInterfaces();
    q.failDeviceQueryAt = 2;
    DeviceCatalogue c;
    EXPECT_THROW(build_index_dict(c, q, 8000), std::runtime_error);
}

}  // namespace
}  // namespace hush
