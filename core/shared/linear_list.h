#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <vector>

#include "core/shared/frame.h"
#include "core/shared/run_context.h"

namespace hush {

// What the send loop keeps for every frame it sends: when it went out, and the original audio as
// it lines up with the server's (lookahead-delayed) answer.
struct SavedFrame {
    double timeSent = 0.0;
    Frame original{};
};

// The most recent sent frames, each under its frame number, so that an answer for frame N finds
// its original. Numbers are stored consecutively, so a lookup is index arithmetic on a fixed
// circular buffer: no search, no allocation after construction.
class linear_list {
  public:
    linear_list(RunContext& args, std::size_t frameSaveListMax);

    // Stores packedData under frame number num (the newest entry); drops the oldest when full.
    void saver(long long num, const SavedFrame& packedData);

    // The data saved under num. A number outside the held range gets the oldest entry's data and
    // counts a "very late packet count" sample. An empty ring has nothing to give: nullopt.
    std::optional<SavedFrame> retriever(long long num);

    std::size_t size();
    // Frame number of the oldest entry; only meaningful when size() > 0.
    long long oldestNumber();

    RunContext& args;
    const std::size_t frameSaveListMax;

  private:
    struct Entry {
        long long num = 0;
        SavedFrame data;
    };

    std::vector<Entry> frameSaveList;  // circular, capacity frameSaveListMax
    std::size_t head = 0;              // position of the oldest entry
    std::size_t count = 0;
    std::mutex lock;
};

}  // namespace hush
