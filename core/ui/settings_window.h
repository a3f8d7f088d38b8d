#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include <functional>
#include <map>
#include <vector>

#include "core/soundcard/device_catalogue.h"
#include "core/ui/option_menu.h"
#include "core/ui/real_slider.h"

class QCloseEvent;
class QDoubleSpinBox;
class QHBoxLayout;
class QRadioButton;
class QVBoxLayout;

namespace hush {

class clientGui;
class InterfaceVar;
class HistoryFilesApi;
struct HistoryFileSettings;

// The options window: sound devices, another user's stream, the recording, the wheel, the buffer,
// the band-pass, the file feed and the history's files. Built afresh each time it opens.
class SettingsWindow : public QWidget {
    Q_OBJECT
  public:
    // The options button and the O key: opens the window in the interface's settings_screen, or
    // closes it when open.
    static void toggle(clientGui& gui);

    explicit SettingsWindow(clientGui& gui);

    // The device menus for another host interface (the handler of its menu).
    void showDevicesOf(const QString& line);
    // Enables "activate settings" when the chosen devices differ from the configured ones; opens
    // them first when the button was pressed.
    void activateSound(bool guiTriggered);
    // Re-reads the sound card's device catalogue and fills the lists afresh (after the audio
    // library was restarted, its device numbers may all have changed).
    void refreshDevices();
    // The folder button: asks for a folder, then applies it.
    void chooseSaveFolder();
    // A chosen folder for the history's files ("" = cancelled: nothing changes).
    void applyChosenFolder(const QString& folder);

    QCheckBox* feedCheck() const { return feed_; }
    OptionMenu* inputDevDropbox() const { return inputDevDropbox_; }
    QCheckBox* playMyFeedCheck() const { return playMyFeed_; }
    OptionMenu* outputDevDropbox() const { return outputDevDropbox_; }
    QLabel* streamIdLabel() const { return streamIdLabel_; }
    QLineEdit* streamIdEntry() const { return streamIdEntry_; }
    OptionMenu* inputTypeDropbox() const { return inputTypeDropbox_; }
    QPushButton* activateButton() const { return activateButton_; }
    QLineEdit* saveDescEntry() const { return saveDescEntry_; }
    QLineEdit* saveTimeEntry() const { return saveTimeEntry_; }
    QCheckBox* saveFeedCheck() const { return saveFeed_; }
    QCheckBox* mouseInvertCheck() const { return mouseInvert_; }
    RealSlider* bufferSlider() const { return bufferSlider_; }
    // The four radio buttons, codes 0..3.
    const std::vector<QRadioButton*>& bandpassRadios() const { return bandpassRadios_; }
    QPushButton* fileButton() const { return fileButton_; }
    RealSlider* fileSlider() const { return fileSlider_; }
    QLabel* sendfileLabel() const { return sendfileLabel_; }
    QCheckBox* saveBothCheck() const { return saveBoth_; }
    QLineEdit* saveFolderEntry() const { return saveFolderEntry_; }
    QPushButton* saveFolderButton() const { return saveFolderButton_; }
    QCheckBox* autoRecordCheck() const { return autoRecord_; }
    QDoubleSpinBox* autoRecordDbSpin() const { return autoRecordDbSpin_; }
    QDoubleSpinBox* autoRecordHangSpin() const { return autoRecordHangSpin_; }
    QDoubleSpinBox* autoRecordPrerollSpin() const { return autoRecordPrerollSpin_; }

  protected:
    // The close button, Escape, the options button's second press and the program's own close:
    // the window goes and the options button rises.
    void closeEvent(QCloseEvent* event) override;

  private:
    struct ConfiguredDevices {
        long long type, input, output;
    };
    ConfiguredDevices configuredDevices() const;
    void rereadCatalogue();
    void present();

    // The window's parts, one row group each, top to bottom.
    void buildControls(QWidget* outer);
    QHBoxLayout* addRow(QWidget* outer, QVBoxLayout* layout);
    void addSeparator(QWidget* outer, QVBoxLayout* layout);
    void buildDeviceRow(QHBoxLayout* row);
    void buildStreamRow(QHBoxLayout* row);
    void buildRecordingRows(QHBoxLayout* row3, QHBoxLayout* row4);
    void buildWheelAndBufferRows(QHBoxLayout* row5, QHBoxLayout* row6);
    void buildBandpassRadios(QWidget* outer, QVBoxLayout* layout);
    void buildFileRow(QHBoxLayout* row);
    void buildHistoryFileRows(QHBoxLayout* row9, QHBoxLayout* row10);
    void buildFolderControls(QHBoxLayout* row9, const HistoryFileSettings& now);
    void buildAutoRecordControls(QHBoxLayout* row10, const HistoryFileSettings& now);
    QDoubleSpinBox* historySpin(QWidget* parent, double low, double high, double step, int decimals,
                                double value, std::function<void(HistoryFilesApi&, double)> apply);
    QCheckBox* boundCheck(QWidget* parent, const QString& text, InterfaceVar* var,
                          std::function<void()> handler);

    // The handlers of the window's own controls.
    void deviceChosen(const QString& line);
    void bandpassChosen(int code);
    void setBothChannels(bool on);
    void setAutoRecord(bool on);
    void applyTypedFolder();

    void fillConfiguredDevices();
    void fillHostInterfaces();
    template <class IndexMaps>
    void fillDeviceMenu(OptionMenu* menu, InterfaceVar* var, const IndexMaps& byIndex,
                        const std::map<int, DeviceLabelList>& labels, long long type,
                        long long configured);

    clientGui& gui_;
    QCheckBox* feed_ = nullptr;
    OptionMenu* inputDevDropbox_ = nullptr;
    QCheckBox* playMyFeed_ = nullptr;
    OptionMenu* outputDevDropbox_ = nullptr;
    QLabel* streamIdLabel_ = nullptr;
    QLineEdit* streamIdEntry_ = nullptr;
    OptionMenu* inputTypeDropbox_ = nullptr;
    QPushButton* activateButton_ = nullptr;
    QLineEdit* saveDescEntry_ = nullptr;
    QLineEdit* saveTimeEntry_ = nullptr;
    QCheckBox* saveFeed_ = nullptr;
    QCheckBox* mouseInvert_ = nullptr;
    RealSlider* bufferSlider_ = nullptr;
    std::vector<QRadioButton*> bandpassRadios_;
    QPushButton* fileButton_ = nullptr;
    RealSlider* fileSlider_ = nullptr;
    QLabel* sendfileLabel_ = nullptr;
    // The history's files (disabled when the program built none).
    QCheckBox* saveBoth_ = nullptr;
    QLineEdit* saveFolderEntry_ = nullptr;
    QPushButton* saveFolderButton_ = nullptr;
    QCheckBox* autoRecord_ = nullptr;
    QDoubleSpinBox* autoRecordDbSpin_ = nullptr;
    QDoubleSpinBox* autoRecordHangSpin_ = nullptr;
    QDoubleSpinBox* autoRecordPrerollSpin_ = nullptr;
};

}  // namespace hush
