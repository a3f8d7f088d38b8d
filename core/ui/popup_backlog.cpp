/*
 * Bounds the pop-up texts waiting for a box: add queues a text, merges it or counts it as left
 * out, and next hands back the oldest with its counts.
 */
#include "core/ui/popup_backlog.h"

#include "core/shared/shared_functions.h"

namespace hush {

PopupBacklog::Added PopupBacklog::add(const std::string& text) {
    // Cut before the comparison: two long texts that are equal after the cut merge.
    std::string kept = cutLogText(text, kMaxTextBytes);
    for (Entry& e : waiting_) {
        if (e.text == kept) {
            ++e.received;
            return Added::merged;
        }
    }
    if (waiting_.size() >= kMaxWaiting) {
        ++leftOut_;
        return Added::leftOut;
    }
    waiting_.push_back(Entry{std::move(kept)});
    return Added::waiting;
}

std::optional<std::string> PopupBacklog::next() {
    if (waiting_.empty()) return std::nullopt;
    Entry e = std::move(waiting_.front());
    waiting_.pop_front();
    std::string box = std::move(e.text);
    if (e.received > 1) box += "\n\n(received " + std::to_string(e.received) + " times)";
    if (leftOut_ > 0) {
        box += "\n\n(" + std::to_string(leftOut_) + " more messages in the log)";
        // Reset once told, so the next box counts from zero.
        leftOut_ = 0;
    }
    return box;
}

}  // namespace hush
