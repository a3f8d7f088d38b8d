#pragma once

#include <QString>
#include <QStringView>

#include <cstddef>
#include <deque>

namespace hush {

// The text of a window's history that keeps only its newest lines, as a terminal's scrollback
// does: a long run, or a flood of log lines, cannot make it grow without bound. It is bounded
// twice: by its number of lines and by its characters, so long lines cannot make ten thousand
// lines gigabytes; a single line longer than its maximum is kept cut, marked with what was cut.
// Appended text is split at its line breaks; a last piece without one waits for the rest of its
// line.
class LineHistory {
  public:
    static constexpr std::size_t kDefaultLines = 10'000;
    // An ordinary log line is 60 to 150 characters, so ten thousand of them take about a million
    // characters: twice that leaves the line count to bite first unless the lines are long.
    // (2 million UTF-16 characters are 4 MB.)
    static constexpr std::size_t kDefaultChars = 2'000'000;
    // Above the engine's own cut of a log line (2048 bytes of text after its time stamp), so log
    // lines arrive whole; it bounds any other text kept here.
    static constexpr std::size_t kMaxLineChars = 4096;

    explicit LineHistory(std::size_t maxLines = kDefaultLines, std::size_t maxChars = kDefaultChars,
                         std::size_t maxLineChars = kMaxLineChars);

    LineHistory& operator+=(const QString& text);
    // The kept lines, each followed by its line break.
    QString text() const;
    operator QString() const { return text(); }  // the log pane takes the history as its text
    bool contains(const QString& part) const { return text().contains(part); }
    std::size_t lineCount() const { return lines_.size(); }
    std::size_t maxLines() const { return maxLines_; }
    // The characters of the kept lines, line breaks included.
    std::size_t charCount() const { return chars_ + static_cast<std::size_t>(partial_.size()); }

  private:
    void addToLine(QStringView piece);
    void finishLine();

    std::size_t maxLines_;
    std::size_t maxChars_;
    std::size_t maxLineChars_;
    std::deque<QString> lines_;  // complete lines, without their line break
    std::size_t chars_ = 0;      // of lines_, one line break each counted
    QString partial_;            // the start of a line whose break has not come yet
    std::size_t cutChars_ = 0;   // characters of that line beyond its maximum, left out
};

}  // namespace hush
