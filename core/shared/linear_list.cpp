/*
 * Keeps the latest numbered frames in a ring of fixed size. saver appends and, once full,
 * overwrites the oldest; retriever finds a frame by its distance from the oldest number, without
 * searching. That works only while numbers are saved in unbroken ascending order.
 */
#include "core/shared/linear_list.h"

#include <algorithm>

#include "core/shared/graph_api.h"

namespace hush {

// At least one slot, since the ring's modulo would otherwise divide by zero. this-> picks the
// clamped member over the parameter of the same name.
linear_list::linear_list(RunContext& args, std::size_t frameSaveListMax)
    : args(args),
      frameSaveListMax(std::max<std::size_t>(frameSaveListMax, 1)),
      frameSaveList(this->frameSaveListMax) {}

void linear_list::saver(long long num, const SavedFrame& packedData) {
    std::lock_guard g(lock);
    if (count == frameSaveListMax) {
        // full: the new entry takes the oldest one's slot
        frameSaveList[head] = Entry{num, packedData};
        head = (head + 1) % frameSaveListMax;
        return;
    }
    frameSaveList[(head + count) % frameSaveListMax] = Entry{num, packedData};
    ++count;
}

std::optional<SavedFrame> linear_list::retriever(long long num) {
    std::lock_guard g(lock);
    if (count == 0) return std::nullopt;
    const long long offset = num - frameSaveList[head].num;
    // With 50 entries from number 100, 120 is offset 20, while 99 and 150 fall outside and get the
    // oldest frame.
    if (offset < 0 || offset > static_cast<long long>(count) - 1) {
        if (args.graph != nullptr) {
            args.graph->toStatsQ.put(StatsSample::make("count", "very late packet count", 1));
        }
        return frameSaveList[head].data;
    }
    return frameSaveList[(head + static_cast<std::size_t>(offset)) % frameSaveListMax].data;
}

std::size_t linear_list::size() {
    std::lock_guard g(lock);
    return count;
}

long long linear_list::oldestNumber() {
    std::lock_guard g(lock);
    return count == 0 ? 0 : frameSaveList[head].num;
}

}  // namespace hush
