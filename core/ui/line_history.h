#pragma once

#include <QString>

#include <cstddef>
#include <deque>

namespace hush {

// The text of a window's history that keeps only its newest lines, as a terminal's scrollback
// does: a long run, or a flood of log lines, cannot make it grow without bound. Appended text is
// split at its line breaks; a last piece without one waits for the rest of its line.
class LineHistory {
  public:
    static constexpr std::size_t kDefaultLines = 10'000;

    explicit LineHistory(std::size_t maxLines = kDefaultLines);

    LineHistory& operator+=(const QString& text);
    // The kept lines, each followed by its line break.
    QString text() const;
    operator QString() const { return text(); }  // the log pane takes the history as its text
    bool contains(const QString& part) const { return text().contains(part); }
    std::size_t lineCount() const { return lines_.size(); }
    std::size_t maxLines() const { return maxLines_; }

  private:
    std::size_t maxLines_;
    std::deque<QString> lines_;  // complete lines, without their line break
    QString partial_;            // the start of a line whose break has not come yet
};

}  // namespace hush
