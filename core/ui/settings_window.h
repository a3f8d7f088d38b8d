#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include <vector>

#include "core/ui/option_menu.h"
#include "core/ui/real_slider.h"

namespace hush {

class clientGui;

// The options window: sound devices, another user's stream, the recording, the wheel, the buffer,
// the band-pass and the file feed. Built afresh each time it opens.
class SettingsWindow {
  public:
    explicit SettingsWindow(clientGui& gui) : gui_(gui) {}

    void open();
    void close();
    // The device menus for another host interface (the handler of its menu).
    void showDevicesOf(const QString& line);
    // Enables "activate settings" when the chosen devices differ from the configured ones; opens
    // them first when the button was pressed.
    void activateSound(bool guiTriggered);

    QPointer<QWidget> settingsWindow;
    QPointer<QCheckBox> feed_widget;
    QPointer<OptionMenu> inputDevDropbox;
    QPointer<QCheckBox> playMyFeed_widget;
    QPointer<OptionMenu> outputDevDropbox;
    QPointer<QLabel> streamId_label;
    QPointer<QLineEdit> streamId_entry;
    QPointer<OptionMenu> inputTypeDropbox;
    QPointer<QPushButton> select_sound_btn_widget;
    QPointer<QLabel> saveDesc_label;
    QPointer<QLineEdit> saveDesc_entry;
    QPointer<QLabel> saveTime_label;
    QPointer<QLineEdit> saveTime_entry;
    QPointer<QCheckBox> saveFeed_widget;
    QPointer<QCheckBox> mouseInvert_widget;
    QPointer<RealSlider> bufferSlider;
    std::vector<QPointer<QWidget>> bandpass_widgets;  // the four radio buttons, codes 0..3
    QPointer<QPushButton> file_btn_widget;
    QPointer<RealSlider> slider3;
    QPointer<QLabel> sendfile_label;

  private:
    void buildControls(QWidget* outer);

    clientGui& gui_;
};

}  // namespace hush
