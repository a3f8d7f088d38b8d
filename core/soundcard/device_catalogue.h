#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hush {

// A small map that keeps its keys in insertion order, which is the catalogue order the settings
// window shows. The tables are tiny (a few devices), so a linear search is the right structure.
template <class K, class V>
class OrderedMap {
  public:
    using value_type = std::pair<K, V>;
    using iterator = typename std::vector<value_type>::iterator;
    using const_iterator = typename std::vector<value_type>::const_iterator;

    iterator begin() { return items_.begin(); }
    iterator end() { return items_.end(); }
    const_iterator begin() const { return items_.begin(); }
    const_iterator end() const { return items_.end(); }
    std::size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }

    const_iterator find(const K& key) const {
        for (auto it = items_.begin(); it != items_.end(); ++it)
            if (it->first == key) return it;
        return items_.end();
    }
    iterator find(const K& key) {
        for (auto it = items_.begin(); it != items_.end(); ++it)
            if (it->first == key) return it;
        return items_.end();
    }
    bool contains(const K& key) const { return find(key) != end(); }
    const V& at(const K& key) const {
        auto it = find(key);
        if (it == end()) throw std::out_of_range("OrderedMap::at: no such key");
        return it->second;
    }
    // Inserts at the end when the key is new; an existing key keeps its place.
    V& operator[](const K& key) {
        auto it = find(key);
        if (it != end()) return it->second;
        items_.emplace_back(key, V{});
        return items_.back().second;
    }
    const value_type& front() const { return items_.front(); }

    bool operator==(const OrderedMap&) const = default;

  private:
    std::vector<value_type> items_;
};

using DeviceLabelList = std::vector<std::string>;     // device labels in catalogue order
using DeviceIndexMap = OrderedMap<int, std::string>;  // device index -> label
using DeviceLabelMap = OrderedMap<std::string, int>;  // label -> device index

// The catalogue of sound devices that accept the program's stream format (one channel, signed
// 16-bit, the program's rate), grouped by the audio library's host interfaces. A type number is
// a host interface's position in the library's list; a device index is the library's global
// device index; a label is "<host interface name>:  <device name>".
struct DeviceCatalogue {
    std::vector<std::string> inputTypes;

    std::map<int, DeviceLabelList> inputDevicesByTypeNum;
    std::map<std::string, DeviceLabelList> inputDevicesByTypeName;
    std::map<int, DeviceIndexMap> inputDevicesByTypeNumIndex;
    std::map<int, DeviceIndexMap> inputDevicesByTypeNumInputNum;
    std::map<std::string, DeviceLabelMap> inputDevicesByTypeNameInputName;

    std::map<int, DeviceLabelList> outputDevicesByTypeNum;
    std::map<std::string, DeviceLabelList> outputDevicesByTypeName;
    std::map<int, DeviceIndexMap> outputDevicesByTypeNumIndex;
    std::map<int, DeviceIndexMap> outputDevicesByTypeNumOutputNum;
    std::map<std::string, DeviceLabelMap> outputDevicesByTypeNameOutputName;
};

// What the catalogue asks of the audio library. The PortAudio implementation is the real one;
// tests give a fixed device set.
class AudioDeviceQuery {
  public:
    struct HostApi {
        std::string name;
        int deviceCount = 0;
    };
    struct Device {
        std::string name;
        int index = -1;  // the library's global device index
        int maxInputChannels = 0;
        int maxOutputChannels = 0;
    };

    virtual ~AudioDeviceQuery() = default;
    virtual int hostApiCount() = 0;
    virtual HostApi hostApi(int type) = 0;
    // j is the device's number within the host interface (0 .. deviceCount - 1).
    virtual Device device(int type, int j) = 0;
    // The format test: one channel, signed 16-bit, at rateHz, in one direction. Any failure
    // counts as "not supported".
    virtual bool formatSupported(int deviceIndex, bool input, int rateHz) = 0;
};

// Queries PortAudio; the library must be initialised. A failing query other than the format test
// throws std::runtime_error with the library's error text.
class PortAudioDeviceQuery final : public AudioDeviceQuery {
  public:
    int hostApiCount() override;
    HostApi hostApi(int type) override;
    Device device(int type, int j) override;
    bool formatSupported(int deviceIndex, bool input, int rateHz) override;
};

// Label shown to the user for a device of a host interface.
std::string deviceLabel(std::string_view hostApiName, std::string_view deviceName);

// Rebuilds the catalogue from the library. With a log function, writes one line per device
// examined ("input device: <index> <label>", "Unsupported " in front when the format test fails;
// then the same for output). Entries of host interfaces that the library no longer reports stay.
void build_index_dict(DeviceCatalogue& catalogue, AudioDeviceQuery& query, int samplerate_hz,
                      const std::function<void(const std::string&)>& log = {});

}  // namespace hush
