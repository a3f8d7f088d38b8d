/*
 * Prints the usable sound devices as text, with the option values that select them.
 * printDeviceList starts PortAudio, has build_index_dict fill a catalogue while its log callback
 * gathers the refused devices, reads the library's defaults and hands all this to
 * formatDeviceList. That function builds the string without calling PortAudio, one section per
 * host interface, with appendDevices writing each direction. Errors go to the second stream and
 * become the return value 1.
 */
#include "core/soundcard/device_list.h"

#include <portaudio.h>

#include <ostream>
#include <stdexcept>

#include "core/soundcard/library_messages.h"

namespace hush {

namespace {

void appendDevices(std::string& out, const char* direction, const char* option,
                   const std::map<int, DeviceIndexMap>& byType, int type, int libraryDefault,
                   std::size_t nameStart) {
    const auto it = byType.find(type);
    if (it == byType.end() || it->second.empty()) {
        out += std::string("  ") + direction + " devices: none\n";
        return;
    }
    out += std::string("  ") + direction + " devices (" + option + " N):\n";
    for (const auto& [index, label] : it->second) {
        // The label must begin with the prefix that nameStart measures: for "ALSA" that is "ALSA:
        // ", 7 characters, so "ALSA:  default" prints as "default". A label shorter than nameStart
        // would make substr throw.
        out += "    " + std::to_string(index) + "  " + label.substr(nameStart);
        if (index == libraryDefault) out += "  (default)";
        out += "\n";
    }
}

}  // namespace

std::string formatDeviceList(const DeviceCatalogue& c, const LibraryDefaults& defaults,
                             const std::vector<std::string>& unsupported, int samplerate_hz,
                             const DeviceChoice& choice) {
    const std::string format =
        "one channel of 16-bit audio at " + std::to_string(samplerate_hz) + " Hz";
    std::string out = "Sound devices that take " + format + ":\n";
    if (c.inputTypes.empty()) out += "The audio library lists no sound system.\n";
    bool anyDevice = false;
    for (std::size_t t = 0; t < c.inputTypes.size(); ++t) {
        const int type = static_cast<int>(t);
        const std::string& name = c.inputTypes[t];
        out += "sound system " + std::to_string(type) + ": " + name + "  (--input_type " +
               std::to_string(type) + (type == defaults.hostApi ? "; the default" : "") + ")\n";
        // The labels start with the sound system's name, which the heading already gives.
        const std::size_t nameStart = deviceLabel(name, "").size();
        appendDevices(out, "input", "--input_device", c.inputDevicesByTypeNumIndex, type,
                      defaults.input, nameStart);
        appendDevices(out, "output", "--output_device", c.outputDevicesByTypeNumIndex, type,
                      defaults.output, nameStart);
        // One device in either direction of any interface is enough to suppress the closing hint.
        for (const auto* table : {&c.inputDevicesByTypeNumIndex, &c.outputDevicesByTypeNumIndex}) {
            const auto it = table->find(type);
            if (it != table->end() && !it->second.empty()) anyDevice = true;
        }
    }
    if (!unsupported.empty()) {
        out += "Not usable (they refuse " + format + "):\n";
        for (const std::string& line : unsupported) out += "  " + line + "\n";
    }
    if (!anyDevice) out += "No usable sound device: is the sound server running?\n";
    out += "This start would use --input_type " + std::to_string(choice.input_type) +
           " --input_device " + std::to_string(choice.input_device) + " --output_device " +
           std::to_string(choice.output_device);
    if (choice.output_device == -1) out += " (-1: the sound system's first output device)";
    out += ".\n";
    return out;
}

int printDeviceList(std::ostream& out, std::ostream& err, int samplerate_hz,
                    const DeviceChoice& choice) {
    // Installed before Pa_Initialize so that the handlers are already in place while the library
    // starts.
    installLibraryMessageHandlers();
    const PaError started = Pa_Initialize();
    if (started != paNoError) {
        err << "cannot start the audio library: " << Pa_GetErrorText(started) << std::endl;
        // Pa_Terminate is due only after a successful Pa_Initialize, so this path leaves without
        // it.
        return 1;
    }
    int status = 0;
    try {
        DeviceCatalogue catalogue;
        PortAudioDeviceQuery query;
        std::vector<std::string> unsupported;
        build_index_dict(catalogue, query, samplerate_hz, [&unsupported](const std::string& line) {
            // rfind with position 0 tests for a prefix only; the lines of usable devices are
            // dropped, as the catalogue already holds them.
            if (line.rfind("Unsupported ", 0) == 0) unsupported.push_back(line);
        });
        LibraryDefaults defaults;
        // A negative result, whether no default or an error, becomes -1, which matches no listed
        // type or index.
        defaults.hostApi = Pa_GetDefaultHostApi() >= 0 ? Pa_GetDefaultHostApi() : -1;
        defaults.input = Pa_GetDefaultInputDevice() >= 0 ? Pa_GetDefaultInputDevice() : -1;
        defaults.output = Pa_GetDefaultOutputDevice() >= 0 ? Pa_GetDefaultOutputDevice() : -1;
        // The text is complete before any of it is written, so a failing query leaves the output
        // stream untouched.
        out << formatDeviceList(catalogue, defaults, unsupported, samplerate_hz, choice)
            << std::flush;
    } catch (const std::exception& e) {
        err << "cannot list the sound devices: " << e.what() << std::endl;
        status = 1;
    }
    // Reached after a caught exception too, so the successful start is matched by one
    // Pa_Terminate.
    Pa_Terminate();
    return status;
}

}  // namespace hush
