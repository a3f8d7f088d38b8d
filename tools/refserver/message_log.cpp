/*
 * Appends JSON objects to a log file, one per line, each stamped with the wall-clock time; without
 * an open file, writing does nothing.
 */
#include "tools/refserver/message_log.h"

#include <chrono>

namespace hush::refserver {

double nowSeconds() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

MessageLog::~MessageLog() {
    if (file_ != nullptr) std::fclose(file_);
}

bool MessageLog::open(const std::string& path) {
    file_ = std::fopen(path.c_str(), "a");
    return file_ != nullptr;
}

void MessageLog::write(nlohmann::json entry) {
    if (file_ == nullptr) return;
    entry["t"] = nowSeconds();
    std::string line = entry.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), file_);
    // Flushed per entry so that a reader sees it while the server runs.
    std::fflush(file_);
}

}  // namespace hush::refserver
