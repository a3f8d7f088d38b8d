#pragma once

#include <QCheckBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QWidget>

namespace hush {

class clientGui;

// The full log window: every log line of this run, optionally following the newest.
class LogWindow {
  public:
    explicit LogWindow(clientGui& gui) : gui_(gui) {}

    void open();
    void close();

    QPointer<QWidget> log_screen;
    QPointer<QCheckBox> followLog_widget;
    QPointer<QPlainTextEdit> log_data;

  private:
    clientGui& gui_;
};

}  // namespace hush
