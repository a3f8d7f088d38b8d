/*
 * Takes in the messages ALSA and JACK report and hands them to one process-wide sink. The
 * installer registers a C callback with each library; each callback turns its arguments into plain
 * text and calls pass, which counts the message and forwards it if a sink is set. Callbacks and
 * sink are independent: the callbacks stay installed while the sink may be set or cleared at other
 * times, so the two shared variables are atomics.
 */
#include "core/soundcard/library_messages.h"

#include <dlfcn.h>

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace hush {

namespace {

// One message is formatted on the stack of the thread that reports it: no heap on the library's
// threads. Longer messages are cut.
constexpr std::size_t kMessageCapacity = 512;

std::atomic<LibraryMessageSink*> gSink{nullptr};
// Relaxed order is enough here, since no other data is published through the count.
std::atomic<std::size_t> gCount{0};

// Counts before looking at the sink, so dropped messages are included in libraryMessageCount.
void pass(std::string_view library, std::string_view text) noexcept {
    gCount.fetch_add(1, std::memory_order_relaxed);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    if (LibraryMessageSink* sink = gSink.load(std::memory_order_acquire))
        sink->libraryMessage(library, text);
}

// ALSA's error handler type, with its printf-style tail.
void alsaMessage(const char* file, int line, const char* function, int err, const char* fmt, ...) {
    char message[kMessageCapacity];
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(message, sizeof(message), fmt, ap);
    va_end(ap);
    // vsnprintf returns the length the whole text would have had, not what it wrote: a 600-byte
    // message gives n = 600 but leaves 511 bytes and the terminator. A negative n means failure
    // and counts as empty text.
    const std::size_t len = n < 0 ? 0 : std::min(static_cast<std::size_t>(n), sizeof(message) - 1);
    char text[kMessageCapacity];
    const std::size_t textLen =
        formatAlsaMessage(text, sizeof(text), file, line, function, std::string_view(message, len),
                          err != 0 ? std::string_view(snd_strerror(err)) : std::string_view());
    pass("ALSA", std::string_view(text, textLen));
}

void jackMessage(const char* text) {
    pass("JACK", text != nullptr ? text : "");
}

using JackSetFunction = void (*)(void (*)(const char*));

// The cast holds only for functions that take a single message callback, so pass no name with
// another signature.
void setJackFunction(const char* name) {
    // The library's own entry point, found among those already loaded; absent without JACK.
    void* symbol = ::dlsym(RTLD_DEFAULT, name);
    if (symbol == nullptr) return;
    reinterpret_cast<JackSetFunction>(symbol)(&jackMessage);
}

}  // namespace

std::size_t formatAlsaMessage(char* out, std::size_t capacity, const char* file, int line,
                              const char* function, std::string_view message,
                              std::string_view errorText) {
    if (capacity == 0) return 0;
    // The message is a view and need not end in a zero byte, hence the explicit length in the
    // format.
    int n = std::snprintf(out, capacity, "ALSA lib %s:%d:(%s) %.*s", file != nullptr ? file : "?",
                          line, function != nullptr ? function : "?",
                          static_cast<int>(message.size()), message.data());
    std::size_t len = n < 0 ? 0 : std::min(static_cast<std::size_t>(n), capacity - 1);
    // Appends only if at least one byte is free before the terminator; the first text's terminator
    // is overwritten by the colon.
    if (!errorText.empty() && len < capacity - 1) {
        n = std::snprintf(out + len, capacity - len, ": %.*s", static_cast<int>(errorText.size()),
                          errorText.data());
        if (n > 0) len = std::min(len + static_cast<std::size_t>(n), capacity - 1);
    }
    return len;
}

void installLibraryMessageHandlers() {
    static std::once_flag once;
    std::call_once(once, [] {
        snd_lib_error_set_handler(&alsaMessage);
        setJackFunction("jack_set_error_function");
        setJackFunction("jack_set_info_function");
    });
}

void setLibraryMessageSink(LibraryMessageSink* sink) {
    // Release pairs with the acquire load in pass, so a thread that sees the new pointer also sees
    // the sink fully built.
    gSink.store(sink, std::memory_order_release);
}

std::size_t libraryMessageCount() {
    return gCount.load(std::memory_order_relaxed);
}

}  // namespace hush
