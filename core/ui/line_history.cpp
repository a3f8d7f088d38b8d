/*
 * Keeps the newest lines of a growing text within limits on line count, total characters and line
 * length. Appended text is split at newlines; the unfinished rest waits in partial_ until a later
 * append ends it, and finishing a line may drop the oldest ones.
 */
#include "core/ui/line_history.h"

#include <algorithm>

namespace hush {

// A limit of 0 is raised to 1.
LineHistory::LineHistory(std::size_t maxLines, std::size_t maxChars, std::size_t maxLineChars)
    : maxLines_(std::max<std::size_t>(maxLines, 1)),
      maxChars_(std::max<std::size_t>(maxChars, 1)),
      maxLineChars_(std::max<std::size_t>(maxLineChars, 1)) {}

LineHistory& LineHistory::operator+=(const QString& text) {
    const QStringView view(text);
    qsizetype start = 0;
    for (qsizetype end = view.indexOf('\n'); end >= 0; end = view.indexOf('\n', start)) {
        addToLine(view.mid(start, end - start));
        finishLine();
        start = end + 1;
    }
    addToLine(view.mid(start));
    return *this;
}

void LineHistory::addToLine(QStringView piece) {
    const auto room = static_cast<qsizetype>(maxLineChars_) - partial_.size();
    if (piece.size() <= room) {
        partial_ += piece;
        return;
    }
    // With a limit of 5 and "abc" waiting, "defg" has room for 2: "abcde" is kept and 2 is added
    // to cutChars_.
    qsizetype keep = std::max<qsizetype>(room, 0);
    // Never half of a surrogate pair at the cut.
    if (keep > 0 && piece[keep - 1].isHighSurrogate()) --keep;
    partial_ += piece.first(keep);
    cutChars_ += static_cast<std::size_t>(piece.size() - keep);
}

void LineHistory::finishLine() {
    QString line = std::move(partial_);
    partial_ = QString();
    if (cutChars_ > 0) {
        line += QString("… (%1 more characters)").arg(cutChars_);
        cutChars_ = 0;
    }
    // The extra 1 stands for the newline that text() writes after the line; dropping a line
    // subtracts the same amount.
    chars_ += static_cast<std::size_t>(line.size()) + 1;
    lines_.push_back(std::move(line));
    // The newest line always stays, whatever its size.
    while (lines_.size() > maxLines_ || (chars_ > maxChars_ && lines_.size() > 1)) {
        chars_ -= static_cast<std::size_t>(lines_.front().size()) + 1;
        lines_.pop_front();
    }
}

QString LineHistory::text() const {
    QString out;
    out.reserve(static_cast<qsizetype>(charCount()));
    for (const QString& line : lines_) {
        out += line;
        out += '\n';
    }
    out += partial_;
    return out;
}

}  // namespace hush
