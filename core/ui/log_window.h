#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

class QCheckBox;
class QCloseEvent;
class QPlainTextEdit;

namespace hush {

class clientGui;

// The full log window: every log line of this run, optionally following the newest.
class LogWindow : public QWidget {
    Q_OBJECT
  public:
    // The full log button: opens the window in the interface's log_screen, or closes it when open.
    static void toggle(clientGui& gui);

    explicit LogWindow(clientGui& gui);

    // A new log line from the interface timer; followed while "follow the end of the log" is on.
    void appendLog(const QString& line);
    // Scrolls to the newest line while "follow the end of the log" is ticked.
    void followLog();

    QPlainTextEdit* logPane() const { return log_data; }
    QCheckBox* followCheck() const { return followLog_widget; }

  protected:
    // The close button, the full log button's second press and the program's own close: the
    // window goes and the full log button rises.
    void closeEvent(QCloseEvent* event) override;

  private:
    void buildFollowCheck();

    clientGui& gui_;
    QCheckBox* followLog_widget = nullptr;
    QPlainTextEdit* log_data = nullptr;
};

}  // namespace hush
