/*
 * Fills the catalogue by walking the host interfaces and testing each device in the directions it
 * has channels for. build_index_dict drives this: for each interface it runs scanDirection once
 * for input and once for output, and stores the resulting tables under both the interface's number
 * and its name. The questions to the library go through AudioDeviceQuery, whose PortAudio version
 * turns error codes and null results into exceptions, except in the format test, where an error
 * means no.
 */
#include "core/soundcard/device_catalogue.h"

#include <portaudio.h>

namespace hush {

namespace {

constexpr int kChannels = 1;

[[noreturn]] void throwPaError(const char* what, PaError err) {
    throw std::runtime_error(std::string(what) + ": " + Pa_GetErrorText(err));
}

}  // namespace

int PortAudioDeviceQuery::hostApiCount() {
    PaHostApiIndex n = Pa_GetHostApiCount();
    // PortAudio returns error codes as negative numbers in place of the count, and the same holds
    // for the index in device().
    if (n < 0) throwPaError("host interface count", n);
    return n;
}

AudioDeviceQuery::HostApi PortAudioDeviceQuery::hostApi(int type) {
    const PaHostApiInfo* info = Pa_GetHostApiInfo(type);
    if (info == nullptr) throw std::runtime_error("no host interface " + std::to_string(type));
    return HostApi{info->name ? info->name : "", info->deviceCount};
}

AudioDeviceQuery::Device PortAudioDeviceQuery::device(int type, int j) {
    PaDeviceIndex index = Pa_HostApiDeviceIndexToDeviceIndex(type, j);
    if (index < 0) throwPaError("device index", index);
    const PaDeviceInfo* info = Pa_GetDeviceInfo(index);
    if (info == nullptr) throw std::runtime_error("no device " + std::to_string(index));
    return Device{info->name ? info->name : "", index, info->maxInputChannels,
                  info->maxOutputChannels};
}

bool PortAudioDeviceQuery::formatSupported(int deviceIndex, bool input, int rateHz) {
    PaStreamParameters params{};
    params.device = deviceIndex;
    params.channelCount = kChannels;
    params.sampleFormat = paInt16;
    params.suggestedLatency = 0;
    params.hostApiSpecificStreamInfo = nullptr;
    // The null side tells PortAudio that the stream has no such direction, so a device is tested
    // for input or output alone.
    PaError err = input ? Pa_IsFormatSupported(&params, nullptr, rateHz)
                        : Pa_IsFormatSupported(nullptr, &params, rateHz);
    return err == paFormatIsSupported;
}

std::string deviceLabel(std::string_view hostApiName, std::string_view deviceName) {
    std::string s(hostApiName);
    s += ":  ";
    s += deviceName;
    return s;
}

namespace {

struct DirectionTables {
    DeviceLabelList labels;
    DeviceLabelMap byLabel;
    DeviceIndexMap byIndex;
};

DirectionTables scanDirection(AudioDeviceQuery& query, int type, const std::string& hostName,
                              int deviceCount, bool input, int samplerate_hz,
                              const std::function<void(const std::string&)>& log) {
    DirectionTables t;
    for (int j = 0; j < deviceCount; ++j) {
        AudioDeviceQuery::Device d = query.device(type, j);
        int channels = input ? d.maxInputChannels : d.maxOutputChannels;
        // A device without channels in this direction is left out before the log line, so it is
        // not reported as unsupported either.
        if (channels <= 0) continue;
        std::string label = deviceLabel(hostName, d.name);
        std::string line =
            (input ? "input device: " : "output device: ") + std::to_string(d.index) + " " + label;
        if (query.formatSupported(d.index, input, samplerate_hz)) {
            t.labels.push_back(label);
            // Two devices with the same label both stay in labels and byIndex, while byLabel keeps
            // the index of the later one.
            t.byLabel[label] = d.index;
            t.byIndex[d.index] = label;
        } else {
            line = "Unsupported " + line;
        }
        if (log) log(line);
    }
    return t;
}

}  // namespace

void build_index_dict(DeviceCatalogue& c, AudioDeviceQuery& query, int samplerate_hz,
                      const std::function<void(const std::string&)>& log) {
    std::vector<std::string> types;
    int count = query.hostApiCount();
    for (int t = 0; t < count; ++t) {
        AudioDeviceQuery::HostApi api = query.hostApi(t);
        const std::string& n = api.name;
        types.push_back(n);

        DirectionTables in = scanDirection(query, t, n, api.deviceCount, true, samplerate_hz, log);
        // Assignment replaces the whole table, so devices that have gone vanish from an interface
        // that is still reported.
        c.inputDevicesByTypeName[n] = in.labels;
        c.inputDevicesByTypeNum[t] = in.labels;
        c.inputDevicesByTypeNumIndex[t] = in.byIndex;
        c.inputDevicesByTypeNumInputNum[t] = in.byIndex;
        c.inputDevicesByTypeNameInputName[n] = in.byLabel;

        DirectionTables out =
            scanDirection(query, t, n, api.deviceCount, false, samplerate_hz, log);
        c.outputDevicesByTypeName[n] = out.labels;
        c.outputDevicesByTypeNum[t] = out.labels;
        c.outputDevicesByTypeNumIndex[t] = out.byIndex;
        c.outputDevicesByTypeNumOutputNum[t] = out.byIndex;
        c.outputDevicesByTypeNameOutputName[n] = out.byLabel;
    }
    // Set last, so a query that throws leaves the old list. Position t holds the name of type t,
    // including interfaces without input devices.
    c.inputTypes = std::move(types);
}

}  // namespace hush
