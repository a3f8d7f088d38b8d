#include "core/ui/line_history.h"

#include <algorithm>

namespace hush {

LineHistory::LineHistory(std::size_t maxLines) : maxLines_(std::max<std::size_t>(maxLines, 1)) {}

LineHistory& LineHistory::operator+=(const QString& text) {
    qsizetype start = 0;
    for (qsizetype end = text.indexOf('\n'); end >= 0; end = text.indexOf('\n', start)) {
        lines_.push_back(partial_ + text.mid(start, end - start));
        partial_.clear();
        start = end + 1;
        if (lines_.size() > maxLines_) lines_.pop_front();
    }
    partial_ += text.mid(start);
    return *this;
}

QString LineHistory::text() const {
    qsizetype size = partial_.size();
    for (const QString& line : lines_) size += line.size() + 1;
    QString out;
    out.reserve(size);
    for (const QString& line : lines_) {
        out += line;
        out += '\n';
    }
    out += partial_;
    return out;
}

}  // namespace hush
