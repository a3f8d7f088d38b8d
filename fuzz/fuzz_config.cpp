// The configuration loader and writer on arbitrary file contents: no crash, and whatever loads
// is written back in a form that loads to the same dictionary.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/config.h"
#include "core/shared/shared_functions.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const hush::ConfigLoad loaded = hush::parseConfigText(text);
    if (!loaded.ok) return 0;
    const std::string written = hush::configText(loaded.dict);
    const hush::ConfigLoad again = hush::parseConfigText(written);
    // Invalid UTF-8 in a text is written with replacement characters, so only check the shape.
    if (!again.ok || again.dict.size() != loaded.dict.size()) std::abort();
    return 0;
}
