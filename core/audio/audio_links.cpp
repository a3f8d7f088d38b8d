/*
 * Answers the engine's questions with fixed neutral values, apart from the clock, which is read
 * from the system. The queries return false, zero, null or a default object, and the sending calls
 * have no effect. An engine run on these answers counts as offline and finds no captured chunk
 * waiting, so its send loop takes no frame.
 */
#include "core/audio/audio_links.h"

#include <chrono>

namespace hush {

AudioLinks::~AudioLinks() = default;

LiveAudioLinks::LiveAudioLinks(RunContext& args) : args(args) {}

bool LiveAudioLinks::systemDone() {
    return false;
}  // TODO

double LiveAudioLinks::now() {
    using namespace std::chrono;
    // Seconds as a double keep the fraction that latencies are worked out from. This is wall-clock
    // time, so a change of the system clock shows up in differences between two readings.
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

void LiveAudioLinks::log(LogOpts, std::string_view) {}  // TODO
std::size_t LiveAudioLinks::capturedChunks() {
    return 0;
}  // TODO
Frame LiveAudioLinks::getFrameFromSoundcard() {
    return Frame{};
}  // TODO
void LiveAudioLinks::sendFrameToSoundcard(std::string_view, long long, double, double,
                                          const Frame&) {}  // TODO
SoundcardControls LiveAudioLinks::soundcardControls() {
    return {};
}  // TODO
bool LiveAudioLinks::online() {
    return false;
}  // TODO
ServerHandler* LiveAudioLinks::onlineServer() {
    return nullptr;
}  // TODO
void LiveAudioLinks::sendUdpMessage(ServerHandler*, std::string_view, bool) {}  // TODO
void LiveAudioLinks::resetUdpToMe() {}                                          // TODO
std::string LiveAudioLinks::clientId(ServerHandler*) {
    return {};
}  // TODO
bool LiveAudioLinks::tcpOnline(ServerHandler*) {
    return false;
}  // TODO
void LiveAudioLinks::enqueueTcpMessage(ServerHandler*, std::string_view, bool) {}  // TODO
bool LiveAudioLinks::settingsWindowOpen() {
    return false;
}  // TODO
void LiveAudioLinks::setFileOffset(double) {}      // TODO
void LiveAudioLinks::popup(const std::string&) {}  // TODO
void LiveAudioLinks::saveStop() {}                 // TODO

}  // namespace hush
