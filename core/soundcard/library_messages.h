#pragma once

#include <atomic>
#include <cstddef>
#include <string_view>

namespace hush {

// Where the sound libraries' own messages go: ALSA's error lines and JACK's error and info lines,
// which they otherwise print on standard error while the audio library probes for devices
// (hundreds of lines on a machine without a sound server, burying the program's own lines).
// Called on whatever thread the library is on, the audio library's own threads included: an
// implementation must be safe from any thread and quick.
class LibraryMessageSink {
  public:
    virtual ~LibraryMessageSink() = default;
    // `library` is "ALSA" or "JACK"; `text` has no line end.
    virtual void libraryMessage(std::string_view library, std::string_view text) noexcept = 0;
};

// Takes the sound libraries' messages away from standard error. Call before the audio library
// starts (Pa_Initialize); later calls change nothing. JACK's functions are looked up in the
// libraries already loaded (the audio library loads JACK), so the program does not link JACK
// and a build of the audio library without JACK simply has none to set.
void installLibraryMessageHandlers();

// The handlers are plain C functions without a context pointer, so the sink they pass messages
// to is one process-wide pointer; null (the start) drops them. The owner clears it before the
// sink goes away, after the audio library has stopped.
void setLibraryMessageSink(LibraryMessageSink* sink);

// Messages since the start, passed on or dropped.
std::size_t libraryMessageCount();

// The text of one ALSA error report as ALSA itself prints it ("ALSA lib FILE:LINE:(FUNCTION)
// MESSAGE", then ": " and the error's description when err is not 0), cut to `capacity` - 1
// bytes. Returns the length written. Pure, for tests.
std::size_t formatAlsaMessage(char* out, std::size_t capacity, const char* file, int line,
                              const char* function, std::string_view message,
                              std::string_view errorText);

}  // namespace hush
