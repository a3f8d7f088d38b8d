/*
 * Builds the options window row by row and connects its controls to the interface's variables, the
 * sound card's catalogue and the history's files. fillConfiguredDevices fills the device menus for
 * the configured host interface, showDevicesOf for one picked by name, and activateSound turns the
 * chosen labels back into indices and decides whether the activate button is enabled. toggle
 * stores a new window in the interface before it calls present, because the interface's handlers
 * reach the controls through that pointer. The card and the history's files may be absent and are
 * tested for before use.
 */
#include "core/ui/settings_window.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <QWidget>

#include <initializer_list>
#include <optional>

#include "core/audio/audio_client.h"
#include "core/network/multiserver_internet.h"
#include "core/network/server_handler.h"
#include "core/shared/configuration.h"
#include "core/shared/graph_api.h"
#include "core/shared/history_files.h"
#include "core/shared/shared_functions.h"
#include "core/soundcard/soundcard.h"
#include "core/ui/accessible_names.h"
#include "core/ui/client_gui.h"
#include "core/ui/option_menu.h"
#include "core/ui/real_slider.h"
#include "core/ui/widget_helpers.h"

namespace hush {

using namespace ui;

namespace {

// Stands in a device menu as its one entry while there is no card or no valid configured host
// interface. Choosing it just runs deviceChosen, which checks the activate button again.
constexpr const char* kFirstSelectApi = "first select windows api";

// The label for a configured device index, if the index is in the catalogue's map.
template <class Map>
std::optional<std::string> labelFor(const Map& byIndex, long long index) {
    // Compared as long long, so a configured number too large for the map's key type is not
    // narrowed into another device's index. An index not in the map gives none, and the callers
    // then leave their variable alone.
    for (const auto& [i, label] : byIndex)
        if (static_cast<long long>(i) == index) return label;
    return std::nullopt;
}

}  // namespace

void SettingsWindow::toggle(clientGui& gui) {
    // A second press closes the open window; closeEvent then does the rest, from raising the main
    // window's button to giving up the window.
    if (gui.settings_screen) {
        gui.settings_screen->close();
        return;
    }
    if (MainWindow* main = gui.mainWindow()) setSunken(main->settingsButton(), true);
    gui.settings_screen = new SettingsWindow(gui);
    gui.settings_screen->present();
}

SettingsWindow::SettingsWindow(clientGui& gui) : QWidget(gui.root, Qt::Window), gui_(gui) {
    // Closing leaves the object alive; closeEvent hands it to closeWindow instead.
    setAttribute(Qt::WA_DeleteOnClose, false);
    setWindowTitle("Options - Hushline");
    auto* windowLayout = new QVBoxLayout(this);
    auto* outer = new QWidget(this);
    windowLayout->addWidget(outer, 1, Qt::AlignLeft | Qt::AlignTop);
    buildControls(outer);
}

// The state the interface keeps outside the window shown in it, then the window centred, holding
// the input grab.
void SettingsWindow::present() {
    gui_.settingsShown = true;
    // With false the handlers bring the controls up to date without acting as a click would. They
    // need the window already stored in the interface, so this cannot move into the constructor.
    gui_.handleFeed(false);
    gui_.handleSaveFeed(false);
    gui_.handleStreamIdEntry(false);

    describeControls(gui_);
    gui_.centerWindow(this);
    // Set before show(), since a change of modality does not take effect on a window that is
    // already visible.
    setWindowModality(Qt::ApplicationModal);
    show();
    activateWindow();
    setFocus();
}

void SettingsWindow::closeEvent(QCloseEvent* event) {
    event->accept();
    // A window the interface no longer holds must not release the button or clear the flag of its
    // successor.
    if (gui_.settings_screen != this) return;
    if (MainWindow* main = gui_.mainWindow()) setSunken(main->settingsButton(), false);
    gui_.settingsShown = false;
    closeWindow(gui_.settings_screen);
}

SettingsWindow::ConfiguredDevices SettingsWindow::configuredDevices() const {
    // -1 is the fallback for a missing entry. It matches no list position, so the range tests and
    // lookups below treat it as nothing configured.
    return {configGetInt(gui_.args, kInputTypeKey, -1),
            configGetInt(gui_.args, kInputDeviceKey, -1),
            configGetInt(gui_.args, kOutputDeviceKey, -1)};
}

void SettingsWindow::rereadCatalogue() {
    Soundcard* sc = gui_.args.soundcard;
    if (!sc) return;
    // A failing device query keeps the last catalogue; the window still opens.
    try {
        sc->build_index_dict(false);
    } catch (const std::exception& e) {
        if (gui_.args.shared)
            gui_.args.shared->uLog("settings: error: could not list the sound devices:",
                                   std::string(e.what()));
    }
}

QHBoxLayout* SettingsWindow::addRow(QWidget* outer, QVBoxLayout* layout) {
    auto* row = new QWidget(outer);
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(row, 0, Qt::AlignLeft);
    // The caller gets the layout and finds the widget to parent its controls to through
    // parentWidget().
    return rowLayout;
}

void SettingsWindow::addSeparator(QWidget* outer, QVBoxLayout* layout) {
    layout->addSpacing(10);
    layout->addWidget(makeSeparator(outer));
    layout->addSpacing(10);
}

void SettingsWindow::buildControls(QWidget* outer) {
    auto* layout = new QVBoxLayout(outer);
    layout->setContentsMargins(4, 4, 4, 4);
    // The menus are filled while their rows are built, so the catalogue is read first.
    rereadCatalogue();
    // The device row comes before the stream row: the latter ends with activateSound, which looks
    // up the device variables that the former sets.
    buildDeviceRow(addRow(outer, layout));
    buildStreamRow(addRow(outer, layout));
    addSeparator(outer, layout);
    // Rows made one statement each: the order of a call's arguments is not defined.
    QHBoxLayout* row3 = addRow(outer, layout);
    buildRecordingRows(row3, addRow(outer, layout));
    addSeparator(outer, layout);
    QHBoxLayout* row5 = addRow(outer, layout);
    buildWheelAndBufferRows(row5, addRow(outer, layout));
    buildBandpassRadios(outer, layout);
    addSeparator(outer, layout);
    buildFileRow(addRow(outer, layout));
    addSeparator(outer, layout);
    QHBoxLayout* row9 = addRow(outer, layout);
    buildHistoryFileRows(row9, addRow(outer, layout));
}

// The type's labels in a device menu, the configured device's label in its variable; without a
// valid type, the one entry that asks for a host interface first.
template <class IndexMaps>
void SettingsWindow::fillDeviceMenu(OptionMenu* menu, InterfaceVar* var, const IndexMaps& byIndex,
                                    const std::map<int, DeviceLabelList>& labels, long long type,
                                    long long configured) {
    auto command = [this](const QString& l) { deviceChosen(l); };
    Soundcard* sc = gui_.args.soundcard;
    // The type is tested before it is narrowed to int for the lookups. With three host interfaces,
    // 0 to 2 pass, while -1 and 3 lead to the single asking entry.
    const bool typeValid = sc && 0 <= type && type < static_cast<long long>(sc->inputTypes.size());
    if (!typeValid) {
        menu->addItem(kFirstSelectApi, command);
        return;
    }
    auto map = byIndex.find(static_cast<int>(type));
    // Two tables serve two needs: the index map finds the one configured label, the list gives the
    // menu its entries. A configured device that is gone leaves the variable as it was, which is
    // why refreshDevices empties it first.
    if (map != byIndex.end())
        if (auto label = labelFor(map->second, configured)) var->set(*label);
    auto list = labels.find(static_cast<int>(type));
    if (list != labels.end())
        for (const auto& label : list->second)
            menu->addItem(QString::fromStdString(label), command);
}

// Row 1: the send and listen check boxes beside the device menus.
void SettingsWindow::buildDeviceRow(QHBoxLayout* row) {
    auto* leftColumn = new QWidget(row->parentWidget());
    auto* leftLayout = new QVBoxLayout(leftColumn);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    auto* rightColumn = new QWidget(row->parentWidget());
    auto* rightLayout = new QVBoxLayout(rightColumn);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    row->addWidget(leftColumn);
    row->addWidget(rightColumn);

    // Made in the order the keyboard walks them: each check box, then its menu.
    feed_ = boundCheck(leftColumn, "filter signal at the server from INPUT DEVICE:", gui_.feed_var,
                       [this] { gui_.handleFeed(); });
    leftLayout->addWidget(feed_, 0, Qt::AlignTop | Qt::AlignLeft);
    inputDevDropbox_ = new OptionMenu(gui_.inputDevice_var, rightColumn);
    inputDevDropbox_->setMinimumWidth(
        inputDevDropbox_->fontMetrics().horizontalAdvance(QString(50, '0')));
    rightLayout->addWidget(inputDevDropbox_, 0, Qt::AlignTop);
    playMyFeed_ =
        boundCheck(leftColumn, "listen to my signal on the OUTPUT DEVICE:", gui_.playMyFeed_var,
                   [this] { gui_.handlePlayMyFeed(); });
    leftLayout->addWidget(playMyFeed_, 0, Qt::AlignBottom | Qt::AlignLeft);
    outputDevDropbox_ = new OptionMenu(gui_.outputDevice_var, rightColumn);
    outputDevDropbox_->setMinimumWidth(inputDevDropbox_->minimumWidth());
    rightLayout->addWidget(outputDevDropbox_, 0, Qt::AlignBottom);
    // Does not touch the activate button, which does not exist until the next row is built.
    fillConfiguredDevices();
}

void SettingsWindow::fillConfiguredDevices() {
    Soundcard* sc = gui_.args.soundcard;
    if (!sc) {
        for (OptionMenu* menu : {inputDevDropbox_, outputDevDropbox_})
            menu->addItem(kFirstSelectApi, [this](const QString& l) { deviceChosen(l); });
        return;
    }
    const ConfiguredDevices c = configuredDevices();
    fillDeviceMenu(inputDevDropbox_, gui_.inputDevice_var, sc->inputDevicesByTypeNumInputNum,
                   sc->inputDevicesByTypeNum, c.type, c.input);
    fillDeviceMenu(outputDevDropbox_, gui_.outputDevice_var, sc->outputDevicesByTypeNumOutputNum,
                   sc->outputDevicesByTypeNum, c.type, c.output);
}

void SettingsWindow::fillHostInterfaces() {
    Soundcard* sc = gui_.args.soundcard;
    if (!sc) return;
    for (const auto& name : sc->inputTypes)
        inputTypeDropbox_->addItem(QString::fromStdString(name),
                                   [this](const QString& l) { showDevicesOf(l); });
    const long long t = configuredDevices().type;
    // Without a valid configured type the variable keeps its value, and the menu still lists the
    // interfaces.
    if (0 <= t && t < static_cast<long long>(sc->inputTypes.size()))
        gui_.inputType_var->set(sc->inputTypes[t]);
}

// Row 2: another user's stream, the host interface and the activation.
void SettingsWindow::buildStreamRow(QHBoxLayout* row) {
    QWidget* parent = row->parentWidget();
    streamIdLabel_ = makeLabel(parent, "or listen to other signal by id:");
    row->addWidget(streamIdLabel_);
    streamIdEntry_ = makeEntry(parent, gui_.streamId_var, 6, QFont("calibre", 11, QFont::Bold));
    connect(streamIdEntry_, &QLineEdit::returnPressed, this,
            [this] { gui_.handleStreamIdEntry(); });
    bindHover(streamIdEntry_);
    row->addWidget(streamIdEntry_);
    // Off until present runs handleStreamIdEntry, which enables both unless the user listens to
    // their own signal.
    streamIdLabel_->setEnabled(false);
    streamIdEntry_->setEnabled(false);
    row->addSpacing(65);
    row->addWidget(makeLabel(parent, "windows api:"));
    inputTypeDropbox_ = new OptionMenu(gui_.inputType_var, parent);
    fillHostInterfaces();
    row->addWidget(inputTypeDropbox_);
    row->addSpacing(10);
    activateButton_ = makeButton(parent, "activate settings", false);
    connect(activateButton_, &QPushButton::clicked, this, [this] { activateSound(true); });
    bindHover(activateButton_);
    row->addWidget(activateButton_);
    // Has to wait for the button, which activateSound sets on every path, and for the type
    // variable filled above.
    activateSound(false);
}

// Rows 3 and 4: the recording.
void SettingsWindow::buildRecordingRows(QHBoxLayout* row3, QHBoxLayout* row4) {
    QWidget* parent = row3->parentWidget();
    row3->addWidget(makeLabel(parent, "RECORDING description"));
    const QFont entryFont("calibre", 10, QFont::Normal);
    saveDescEntry_ = makeEntry(parent, gui_.saveDesc_var, 60, entryFont);
    bindHover(saveDescEntry_);
    row3->addWidget(saveDescEntry_);
    row3->addWidget(makeLabel(parent, " minutes"));
    saveTimeEntry_ = makeEntry(parent, gui_.saveTime_var, 4, entryFont);
    bindHover(saveTimeEntry_);
    row3->addWidget(saveTimeEntry_);

    // The variable is 1 or 0 by the time handleSaveFeed runs, and that handler puts it back to 0
    // when the recording cannot start.
    saveFeed_ = boundCheck(row4->parentWidget(),
                           "start a RECORDING and send it to the server - should be PURE "
                           "NOISE and 30 minutes for training",
                           gui_.saveFeed_var, [this] { gui_.handleSaveFeed(); });
    row4->addWidget(saveFeed_);
}

// Rows 5 and 6: the wheel and the buffer.
void SettingsWindow::buildWheelAndBufferRows(QHBoxLayout* row5, QHBoxLayout* row6) {
    mouseInvert_ =
        boundCheck(row5->parentWidget(), "invert mousewheel control of original / filter slider",
                   gui_.mouseInvert_var, [this] { gui_.handleMouseInvert(); });
    row5->addWidget(mouseInvert_);

    QWidget* parent = row6->parentWidget();
    row6->addWidget(makeLabel(parent, "max audio buffer (ms)"));
    row6->addSpacing(71);
    // Twenty positions: 200 ms is position (200 - 50) / 50 = 3. A stored 230 shows as 250, as 230
    // / 50 = 4.6 rounds to 5 steps.
    bufferSlider_ = new RealSlider(50, 1000, 50, Qt::Horizontal, 150, true, parent);
    bufferSlider_->setCursor(Qt::PointingHandCursor);
    // Binding takes over the variable's present number without running a handler, so opening the
    // window does not report a buffer change.
    bufferSlider_->bindVariable(gui_.maxBuffer_var);
    bufferSlider_->setChangeHandler([this](double v) { gui_.handleMaxBuffer(v); });
    bindHover(bufferSlider_);
    row6->addWidget(bufferSlider_);
    row6->addWidget(makeLabel(parent, "(default 200 ms)"));
}

// Row 7: the band-pass radios, codes 0 to 3. Not auto-exclusive: the variable checks the one
// radio of its code, whoever sets it.
void SettingsWindow::buildBandpassRadios(QWidget* outer, QVBoxLayout* layout) {
    auto* radios = new QWidget(outer);
    auto* radiosLayout = new QVBoxLayout(radios);
    radiosLayout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(radios, 0, Qt::AlignLeft);
    static const char* const kBandpassTexts[] = {
        "No bandpass (default)", "post-filter cw bandpass 500Hz-750Hz",
        "post-filter cw bandpass 750Hz-1000Hz", "post-filter cw bandpass 1000Hz-1250Hz"};
    bandpassRadios_.clear();
    for (int code = 0; code < 4; ++code) {
        auto* radio = new QRadioButton(kBandpassTexts[code], radios);
        radio->setAutoExclusive(false);
        radio->setChecked(gui_.bandpass_var->get() == std::to_string(code));
        connect(radio, &QRadioButton::clicked, this, [this, code] { bandpassChosen(code); });
        // The radio is the connection's context object: the variable belongs to the interface and
        // outlives the window, and the connection ends with the radio.
        connect(gui_.bandpass_var, &InterfaceVar::changed, radio,
                [radio, code](const QString& v) { radio->setChecked(v == QString::number(code)); });
        bindHover(radio);
        radiosLayout->addWidget(radio, 0, Qt::AlignLeft);
        bandpassRadios_.push_back(radio);
    }
}

void SettingsWindow::bandpassChosen(int code) {
    // Set first, so that handleBandpass finds the new code in the variable.
    gui_.bandpass_var->set(code);
    gui_.handleBandpass();
}

// Row 8: feeding a recording.
void SettingsWindow::buildFileRow(QHBoxLayout* row) {
    QWidget* parent = row->parentWidget();
    row->addWidget(makeLabel(parent, "play a recording: "));
    fileButton_ = new QPushButton("choose the file", parent);
    fileButton_->setAutoDefault(false);
    connect(fileButton_, &QPushButton::clicked, this, [this] { gui_.handleSelectFile(); });
    row->addWidget(fileButton_);
    row->addSpacing(10);
    row->addWidget(makeLabel(parent, " file position"));
    // The position is a fraction of the file in steps of 0.01. When handleSelectFile sets the
    // variable to 0, the slider goes back to the start without running handleFileOffset.
    fileSlider_ = new RealSlider(0, 1, 0.01, Qt::Horizontal, 150, true, parent);
    fileSlider_->bindVariable(gui_.fileOffset_var);
    fileSlider_->setChangeHandler([this](double v) { gui_.handleFileOffset(v); });
    bindHover(fileSlider_);
    row->addWidget(fileSlider_);
    row->addSpacing(10);
    // Asked of the engine rather than remembered, so a window opened while a file is playing names
    // it.
    const std::string file = gui_.engine.sendFile();
    sendfileLabel_ = makeLabel(
        parent, file.empty() ? QString(kNoRecordingPlaying) : "playing: " + baseName(file));
    row->addWidget(sendfileLabel_);
}

// Rows 9 and 10: the history's files, filled from their current settings; each change applies
// at once and is kept in the configuration by the history's files.
void SettingsWindow::buildHistoryFileRows(QHBoxLayout* row9, QHBoxLayout* row10) {
    HistoryFilesApi* files = gui_.args.historyFiles;
    // Without the history's files the controls show the default settings and are disabled below.
    const HistoryFileSettings now = files ? files->settings() : HistoryFileSettings{};
    saveBoth_ =
        new QCheckBox("save both channels (left original, right filtered)", row9->parentWidget());
    saveBoth_->setFont(uiFont(12));
    saveBoth_->setChecked(now.bothChannels);
    // clicked comes from the user's own action and not from setChecked, so showing a setting does
    // not save it again.
    connect(saveBoth_, &QCheckBox::clicked, this, &SettingsWindow::setBothChannels);
    bindHover(saveBoth_);
    row9->addWidget(saveBoth_);
    row9->addSpacing(10);
    buildFolderControls(row9, now);
    buildAutoRecordControls(row10, now);

    for (QWidget* w : std::initializer_list<QWidget*>{
             saveBoth_, saveFolderEntry_, saveFolderButton_, autoRecord_, autoRecordDbSpin_,
             autoRecordHangSpin_, autoRecordPrerollSpin_})
        w->setEnabled(files != nullptr);
}

void SettingsWindow::buildFolderControls(QHBoxLayout* row9, const HistoryFileSettings& now) {
    QWidget* parent = row9->parentWidget();
    row9->addWidget(makeLabel(parent, "save to folder:"));
    saveFolderEntry_ = new QLineEdit(QString::fromStdString(now.folder), parent);
    saveFolderEntry_->setPlaceholderText("the working folder");
    saveFolderEntry_->setMinimumWidth(
        saveFolderEntry_->fontMetrics().horizontalAdvance(QString(30, '0')));
    // A typed folder applies when the entry is left or Enter pressed.
    connect(saveFolderEntry_, &QLineEdit::editingFinished, this, &SettingsWindow::applyTypedFolder);
    bindHover(saveFolderEntry_);
    row9->addWidget(saveFolderEntry_);
    saveFolderButton_ = new QPushButton("choose folder", parent);
    saveFolderButton_->setAutoDefault(false);
    connect(saveFolderButton_, &QPushButton::clicked, this, &SettingsWindow::chooseSaveFolder);
    row9->addWidget(saveFolderButton_);
}

void SettingsWindow::buildAutoRecordControls(QHBoxLayout* row10, const HistoryFileSettings& now) {
    QWidget* parent = row10->parentWidget();
    autoRecord_ = new QCheckBox("record by itself when a signal comes", parent);
    autoRecord_->setFont(uiFont(12));
    autoRecord_->setChecked(now.autoRecord);
    connect(autoRecord_, &QCheckBox::clicked, this, &SettingsWindow::setAutoRecord);
    bindHover(autoRecord_);
    row10->addWidget(autoRecord_);
    row10->addSpacing(10);
    row10->addWidget(makeLabel(parent, "level (dB)"));
    autoRecordDbSpin_ = historySpin(parent, kMinThresholdDb, 0.0, 1.0, 1, now.thresholdDb,
                                    [](HistoryFilesApi& f, double v) { f.setThresholdDb(v); });
    row10->addWidget(autoRecordDbSpin_);
    row10->addWidget(makeLabel(parent, " hang (s)"));
    autoRecordHangSpin_ = historySpin(parent, kFrameTime, kMaxHangSeconds, 0.5, 2, now.hangSeconds,
                                      [](HistoryFilesApi& f, double v) { f.setHangSeconds(v); });
    row10->addWidget(autoRecordHangSpin_);
    row10->addWidget(makeLabel(parent, " pre-roll (s)"));
    autoRecordPrerollSpin_ =
        historySpin(parent, 0.0, kMaxPrerollSeconds, 0.5, 1, now.prerollSeconds,
                    [](HistoryFilesApi& f, double v) { f.setPrerollSeconds(v); });
    row10->addWidget(autoRecordPrerollSpin_);
}

// A spin box for one of the recorder's figures. Typing applies on Enter or on leaving the box
// (not at each key, which would apply and save every partial number); the arrows apply at once.
QDoubleSpinBox* SettingsWindow::historySpin(QWidget* parent, double low, double high, double step,
                                            int decimals, double value,
                                            std::function<void(HistoryFilesApi&, double)> apply) {
    auto* spin = new QDoubleSpinBox(parent);
    // The decimals come first because the box rounds its range and its value to the decimals in
    // force when they are set.
    spin->setDecimals(decimals);
    spin->setRange(low, high);
    spin->setSingleStep(step);
    // Set before the signal is connected, so filling the box does not save the setting.
    spin->setValue(value);
    spin->setKeyboardTracking(false);
    // The pointer is read at each change, not captured, so the function runs on the files held at
    // that moment or not at all.
    connect(spin, &QDoubleSpinBox::valueChanged, this, [this, apply = std::move(apply)](double v) {
        if (gui_.args.historyFiles) apply(*gui_.args.historyFiles, v);
    });
    bindHover(spin);
    return spin;
}

void SettingsWindow::setBothChannels(bool on) {
    if (gui_.args.historyFiles) gui_.args.historyFiles->setBothChannels(on);
}

void SettingsWindow::setAutoRecord(bool on) {
    if (gui_.args.historyFiles) gui_.args.historyFiles->setAutoRecord(on);
}

void SettingsWindow::applyTypedFolder() {
    HistoryFilesApi* api = gui_.args.historyFiles;
    // Both Enter and leaving the entry end up here, so the same text can arrive twice; the
    // comparison drops the repeat. Outer blanks are trimmed, so "  takes " is kept as "takes".
    const std::string folder = saveFolderEntry_->text().trimmed().toStdString();
    if (api && api->settings().folder != folder) api->setFolder(folder);
}

void SettingsWindow::chooseSaveFolder() {
    HistoryFilesApi* files = gui_.args.historyFiles;
    if (!files || !gui_.chooseFolder) return;
    // An empty folder setting means the working folder, and the chooser is then started at ".".
    QString start = QString::fromStdString(files->settings().folder);
    if (start.isEmpty()) start = ".";
    applyChosenFolder(gui_.chooseFolder(start));
}

void SettingsWindow::applyChosenFolder(const QString& folder) {
    HistoryFilesApi* files = gui_.args.historyFiles;
    if (folder.isEmpty() || !files) return;
    // Setting the text from code does not emit editingFinished, so the folder is also handed over
    // directly.
    saveFolderEntry_->setText(folder);
    files->setFolder(folder.toStdString());
}

// A check box whose click sets its variable and runs its handler.
QCheckBox* SettingsWindow::boundCheck(QWidget* parent, const QString& text, InterfaceVar* var,
                                      std::function<void()> handler) {
    QCheckBox* box = makeCheck(parent, text, var);
    connect(box, &QCheckBox::clicked, this, [var, handler = std::move(handler)](bool on) {
        // The order matters: handlers such as handleFeed take no state from the click and read the
        // variable.
        var->set(on ? "1" : "0");
        handler();
    });
    bindHover(box);
    return box;
}

void SettingsWindow::refreshDevices() {
    rereadCatalogue();
    // Copied before the refill, since fillHostInterfaces puts a valid configured type into the
    // variable; it is written back below so that the user's present choice survives.
    const std::string type = gui_.inputType_var->get();
    inputTypeDropbox_->clearItems();
    fillHostInterfaces();
    gui_.inputType_var->set(type);
    Soundcard* sc = gui_.args.soundcard;
    const long long configured = configuredDevices().type;
    // The configured devices may be shown only if the interface on display is the configured one.
    // With type 1 configured and the interface at position 0 on display, the refresh goes through
    // showDevicesOf instead.
    const bool showsConfiguredType = sc && 0 <= configured &&
                                     configured < static_cast<long long>(sc->inputTypes.size()) &&
                                     sc->inputTypes[configured] == type;
    if (!showsConfiguredType) return showDevicesOf(QString::fromStdString(type));
    // Emptied because the refill sets a variable only when the configured device is still listed;
    // an unplugged one must not stay on display.
    for (InterfaceVar* var : {gui_.inputDevice_var, gui_.outputDevice_var}) var->set("");
    inputDevDropbox_->clearItems();
    outputDevDropbox_->clearItems();
    fillConfiguredDevices();
    // The refill leaves the button alone, so it is brought up to date here.
    activateSound(false);
}

void SettingsWindow::showDevicesOf(const QString& line) {
    Soundcard* sc = gui_.args.soundcard;
    if (!sc) return;
    const std::string name = line.toStdString();
    // The tables keyed by number need the position of this name; -1 marks a name not in the list,
    // whose device variables then stay empty.
    long long k = -1;
    for (std::size_t i = 0; i < sc->inputTypes.size(); ++i)
        if (sc->inputTypes[i] == name) k = static_cast<long long>(i);
    const ConfiguredDevices c = configuredDevices();
    // The rebuilt menus only set their variable; the button keeps the state set below.
    auto fill = [&](InterfaceVar* var, OptionMenu* menu, const auto& byName, const auto& byTypeNum,
                    const auto& labelsByTypeNum, long long configured) {
        var->set("");
        menu->clearItems();
        auto labels = byName.find(name);
        if (labels != byName.end())
            for (const auto& label : labels->second) menu->addItem(QString::fromStdString(label));
        if (k < 0) return;
        // For the configured interface the configured device is preselected, or nothing if it is
        // gone; for another one, the first device listed. With type 1 configured, choosing type 0
        // thus shows its first input and output.
        if (c.type == k) {
            auto map = byTypeNum.find(static_cast<int>(k));
            if (map != byTypeNum.end())
                if (auto label = labelFor(map->second, configured)) var->set(*label);
        } else {
            auto list = labelsByTypeNum.find(static_cast<int>(k));
            if (list != labelsByTypeNum.end() && !list->second.empty())
                var->set(list->second.front());
        }
    };
    fill(gui_.inputDevice_var, inputDevDropbox_, sc->inputDevicesByTypeName,
         sc->inputDevicesByTypeNumInputNum, sc->inputDevicesByTypeNum, c.input);
    fill(gui_.outputDevice_var, outputDevDropbox_, sc->outputDevicesByTypeName,
         sc->outputDevicesByTypeNumOutputNum, sc->outputDevicesByTypeNum, c.output);
    // Runs once both menus are refilled, as the button depends on the pair.
    activateSound(false);
}

void SettingsWindow::deviceChosen(const QString& /*line*/) {
    // The menu has already put the label into its variable, so the argument is not needed.
    activateSound(false);
}

void SettingsWindow::activateSound(bool guiTriggered) {
    Soundcard* sc = gui_.args.soundcard;
    // Every way out sets the button, so it cannot keep a state from an earlier choice.
    auto enable = [this](bool on) { activateButton_->setEnabled(on); };
    if (!sc) return enable(false);
    // The variables hold labels while the card is started by numbers, so type and devices are
    // looked up again. A label missing from the catalogue disables the button and starts nothing,
    // even on a click.
    const std::string type = gui_.inputType_var->get();
    long long k = -1;
    for (std::size_t i = 0; i < sc->inputTypes.size(); ++i)
        if (sc->inputTypes[i] == type) k = static_cast<long long>(i);
    if (k < 0) return enable(false);
    auto inMap = sc->inputDevicesByTypeNameInputName.find(type);
    auto outMap = sc->outputDevicesByTypeNameOutputName.find(type);
    if (inMap == sc->inputDevicesByTypeNameInputName.end() ||
        outMap == sc->outputDevicesByTypeNameOutputName.end())
        return enable(false);
    auto in = inMap->second.find(gui_.inputDevice_var->get());
    auto out = outMap->second.find(gui_.outputDevice_var->get());
    if (in == inMap->second.end() || out == outMap->second.end()) return enable(false);
    const long long i = in->second;
    const long long o = out->second;
    if (guiTriggered)
        sc->bring_up_soundcard(static_cast<int>(k), static_cast<int>(i), static_cast<int>(o));
    // Read after the start, so a configuration it updated counts. With type 1, input 3 and output
    // 5 configured, choosing output 6 enables the button and going back to 5 disables it; if a
    // start leaves the configuration different, the button stays on for another try.
    const ConfiguredDevices c = configuredDevices();
    enable(!(c.type == k && c.input == i && c.output == o));
}

}  // namespace hush
