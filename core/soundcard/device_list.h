#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "core/soundcard/device_catalogue.h"

namespace hush {

// The audio library's own defaults; -1 where it has none.
struct LibraryDefaults {
    int hostApi = -1;
    int input = -1;
    int output = -1;
};

// The device choice a start would use (the command line, else the configuration).
struct DeviceChoice {
    int input_type = 0;
    int input_device = 0;
    int output_device = -1;
};

// The device list a user reads to choose --input_type, --input_device and --output_device: per
// sound system (host interface) its number, then its usable input and output devices with their
// numbers, the library's defaults marked; devices the program's format rules out listed apart;
// then the choice this start would use. `unsupported` holds the catalogue's "Unsupported ..." log
// lines.
std::string formatDeviceList(const DeviceCatalogue& catalogue, const LibraryDefaults& defaults,
                             const std::vector<std::string>& unsupported, int samplerate_hz,
                             const DeviceChoice& choice);

// Starts the audio library (its own messages kept off the console), writes the device list to
// `out`, stops the library. Returns the exit status: 0, or 1 when the library cannot start or list
// its devices (the reason then goes to `err`).
int printDeviceList(std::ostream& out, std::ostream& err, int samplerate_hz,
                    const DeviceChoice& choice);

}  // namespace hush
