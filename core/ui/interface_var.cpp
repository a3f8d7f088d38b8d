/*
 * Stores a text under a lock and announces each store to the bound controls, directly or through
 * the event queue depending on the calling thread.
 */
#include "core/ui/interface_var.h"

#include <QCoreApplication>
#include <QThread>

#include <charconv>
#include <cmath>

namespace hush {

std::string InterfaceVar::get() const {
    std::lock_guard<std::mutex> guard(lock_);
    return value_;
}

bool InterfaceVar::isSet() const {
    std::lock_guard<std::mutex> guard(lock_);
    return isSet_;
}

void InterfaceVar::set(const std::string& value) {
    {
        // The lock ends with this block: a slot that calls get() during the signal would otherwise
        // block on the same mutex.
        std::lock_guard<std::mutex> guard(lock_);
        value_ = value;
        isSet_ = true;
    }
    const QString text = QString::fromStdString(value);
    if (QThread::currentThread() == thread()) {
        emit changed(text);
    } else {
        // Bound controls live on the interface thread; they follow at its next turn.
        QMetaObject::invokeMethod(
            this, [this, text] { emit changed(text); }, Qt::QueuedConnection);
    }
}

void InterfaceVar::set(double value) {
    set(realText(value));
}

std::string realText(double value) {
    // Below 1e15 a whole number needs at most 18 characters, so it fits the buffer; 1e15 itself
    // falls through and reads "1e+15".
    if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 1e15) {
        char buf[32];
        auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 1);
        (void)ec;
        return std::string(buf, end);
    }
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    (void)ec;
    return std::string(buf, end);
}

}  // namespace hush
