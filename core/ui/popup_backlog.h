#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>

namespace hush {

// The pop-up texts that wait for their box. The interface shows one modal box at a time, so a
// server that sends hundreds of pop-ups would otherwise keep the user closing boxes for as long
// as it likes. What waits is bounded: a text that is already waiting is not queued again but
// counted ("(received N times)" on its box), and beyond kMaxWaiting different texts a new one is
// left out (the caller logs it) and counted on the next box ("(N more messages in the log)").
// A text longer than kMaxTextBytes is cut and marked, as log lines are. Not thread-safe: the
// interface thread alone fills and drains it.
class PopupBacklog {
  public:
    // A few boxes in a row are readable; more are a flood.
    static constexpr std::size_t kMaxWaiting = 5;
    // A box with more text than this does not fit the screen; the log line keeps as much.
    static constexpr std::size_t kMaxTextBytes = 2048;

    enum class Added { waiting, merged, leftOut };

    Added add(const std::string& text);
    // The next box's text with its counts, or none when nothing waits.
    std::optional<std::string> next();
    std::size_t waitingCount() const { return waiting_.size(); }

  private:
    struct Entry {
        std::string text;
        std::size_t received = 1;
    };
    std::deque<Entry> waiting_;
    std::size_t leftOut_ = 0;  // texts left out since the last box was taken
};

}  // namespace hush
