#pragma once

// Every message the server receives, and its own events, as one JSON object per line, so tests can
// assert on what the client sent.

#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

namespace hush::refserver {

double nowSeconds();

class MessageLog {
  public:
    ~MessageLog();
    bool open(const std::string& path);
    // Adds the time ("t") and writes one line; invalid UTF-8 in texts is replaced, never fatal.
    void write(nlohmann::json entry);

  private:
    std::FILE* file_ = nullptr;
};

}  // namespace hush::refserver
