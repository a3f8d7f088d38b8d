#pragma once

#include <QObject>
#include <QString>

#include <mutex>
#include <string>

namespace hush {

// An observable text value bound to controls, like the toolkit variables the interface was laid
// out with: check boxes hold "1" or "0", a number stored is read back as its text form.
// Reads and writes are safe from any thread (the network threads read the user name, stream ID
// and band-pass code; the send loop writes the file position); the change signal is always
// delivered on the interface thread, where the bound controls live.
class InterfaceVar : public QObject {
    Q_OBJECT
  public:
    explicit InterfaceVar(QObject* parent = nullptr) : QObject(parent) {}

    std::string get() const;
    QString text() const { return QString::fromStdString(get()); }
    // Whether any value was ever stored ("not set" variables read as "").
    bool isSet() const;

    void set(const std::string& value);
    void set(const char* value) { set(std::string(value)); }
    void set(const QString& value) { set(value.toStdString()); }
    void set(int value) { set(std::to_string(value)); }
    void set(double value);

  signals:
    // Emitted on the interface thread after each set, also when the text did not change.
    void changed(const QString& value);

  private:
    mutable std::mutex lock_;
    std::string value_;
    bool isSet_ = false;
};

// The text form of a real as the interface shows it: shortest round-trip digits, a whole real
// with ".0" (1 -> "1.0", 0.05 -> "0.05").
std::string realText(double value);

}  // namespace hush
