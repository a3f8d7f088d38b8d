#include "core/ui/settings_window.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <QWidget>

#include <optional>

#include "core/audio/audio_client.h"
#include "core/network/multiserver_internet.h"
#include "core/network/server_handler.h"
#include "core/shared/graph_api.h"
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

constexpr const char* kFirstSelectApi = "first select windows api";

// The label for a configured device index, if the index is in the catalogue's map.
template <class Map>
std::optional<std::string> labelFor(const Map& byIndex, long long index) {
    for (const auto& [i, label] : byIndex)
        if (static_cast<long long>(i) == index) return label;
    return std::nullopt;
}

}  // namespace

void SettingsWindow::open() {
    settingsWindow = new QWidget(gui_.root, Qt::Window);
    settingsWindow->setAttribute(Qt::WA_DeleteOnClose, false);
    settingsWindow->setWindowTitle("Options - Hushline");
    auto* windowLayout = new QVBoxLayout(settingsWindow);
    auto* outer = new QWidget(settingsWindow);
    windowLayout->addWidget(outer, 1, Qt::AlignLeft | Qt::AlignTop);
    buildControls(outer);

    gui_.settingsWindowOpen = true;
    gui_.handleFeed(false);
    gui_.handleSaveFeed(false);
    gui_.handleStreamIdEntry(false);

    describeControls(gui_);
    gui_.centerWindow(settingsWindow);
    settingsWindow->setWindowModality(Qt::ApplicationModal);
    settingsWindow->show();
    settingsWindow->activateWindow();
    settingsWindow->setFocus();
}

void SettingsWindow::buildControls(QWidget* outer) {
    auto* layout = new QVBoxLayout(outer);
    layout->setContentsMargins(4, 4, 4, 4);
    auto addRow = [&](QWidget* row) { layout->addWidget(row, 0, Qt::AlignLeft); };
    auto hrow = [&]() {
        auto* row = new QWidget(outer);
        auto* l = new QHBoxLayout(row);
        l->setContentsMargins(0, 0, 0, 0);
        addRow(row);
        return std::pair<QWidget*, QHBoxLayout*>(row, l);
    };

    long long t, configuredInput, configuredOutput;
    {
        std::lock_guard<std::mutex> guard(gui_.args.confDictLock);
        t = configInt(gui_.args.confDict.value("input_type", ConfigDict(-1)));
        configuredInput = configInt(gui_.args.confDict.value("input_device", ConfigDict(-1)));
        configuredOutput = configInt(gui_.args.confDict.value("output_device", ConfigDict(-1)));
    }
    Soundcard* sc = gui_.args.soundcard;
    if (sc) {
        // A failing device query keeps the last catalogue; the window still opens.
        try {
            sc->build_index_dict(false);
        } catch (const std::exception& e) {
            gui_.log("settings: error: could not list the sound devices:", std::string(e.what()));
        }
    }
    const long long types = sc ? static_cast<long long>(sc->inputTypes.size()) : 0;
    const bool typeValid = 0 <= t && t < types;

    // row 1: send and listen check boxes beside the device menus
    auto [row1, row1Layout] = hrow();
    auto* leftColumn = new QWidget(row1);
    auto* leftLayout = new QVBoxLayout(leftColumn);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    auto* rightColumn = new QWidget(row1);
    auto* rightLayout = new QVBoxLayout(rightColumn);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    row1Layout->addWidget(leftColumn);
    row1Layout->addWidget(rightColumn);

    feed_widget =
        makeCheck(leftColumn, "filter signal at the server from INPUT DEVICE:", gui_.feed_var);
    QObject::connect(feed_widget, &QCheckBox::clicked, &gui_, [this](bool on) {
        gui_.feed_var->set(on ? "1" : "0");
        gui_.handleFeed();
    });
    bindHover(feed_widget);
    leftLayout->addWidget(feed_widget, 0, Qt::AlignTop | Qt::AlignLeft);

    inputDevDropbox = new OptionMenu(gui_.inputDevice_var, rightColumn);
    inputDevDropbox->setMinimumWidth(
        inputDevDropbox->fontMetrics().horizontalAdvance(QString(50, '0')));
    if (typeValid) {
        if (auto label = labelFor(sc->inputDevicesByTypeNumInputNum[t], configuredInput))
            gui_.inputDevice_var->set(*label);
        for (const auto& label : sc->inputDevicesByTypeNum[t])
            inputDevDropbox->addItem(QString::fromStdString(label),
                                     [this](const QString& l) { gui_.handleInputDevice(l); });
    } else {
        inputDevDropbox->addItem(kFirstSelectApi,
                                 [this](const QString& l) { gui_.handleInputDevice(l); });
    }
    rightLayout->addWidget(inputDevDropbox, 0, Qt::AlignTop);

    playMyFeed_widget =
        makeCheck(leftColumn, "listen to my signal on the OUTPUT DEVICE:", gui_.playMyFeed_var);
    QObject::connect(playMyFeed_widget, &QCheckBox::clicked, &gui_, [this](bool on) {
        gui_.playMyFeed_var->set(on ? "1" : "0");
        gui_.handlePlayMyFeed();
    });
    bindHover(playMyFeed_widget);
    leftLayout->addWidget(playMyFeed_widget, 0, Qt::AlignBottom | Qt::AlignLeft);

    outputDevDropbox = new OptionMenu(gui_.outputDevice_var, rightColumn);
    outputDevDropbox->setMinimumWidth(inputDevDropbox->minimumWidth());
    if (typeValid) {
        if (auto label = labelFor(sc->outputDevicesByTypeNumOutputNum[t], configuredOutput))
            gui_.outputDevice_var->set(*label);
        for (const auto& label : sc->outputDevicesByTypeNum[t])
            outputDevDropbox->addItem(QString::fromStdString(label),
                                      [this](const QString& l) { gui_.handleOutputDevice(l); });
    } else {
        outputDevDropbox->addItem(kFirstSelectApi,
                                  [this](const QString& l) { gui_.handleOutputDevice(l); });
    }
    rightLayout->addWidget(outputDevDropbox, 0, Qt::AlignBottom);

    // row 2: another user's stream, the host interface and the activation
    auto [row2, row2Layout] = hrow();
    streamId_label = makeLabel(row2, "or listen to other signal by id:");
    row2Layout->addWidget(streamId_label);
    streamId_entry = makeEntry(row2, gui_.streamId_var, 6, QFont("calibre", 11, QFont::Bold));
    QObject::connect(streamId_entry, &QLineEdit::returnPressed, &gui_,
                     [this] { gui_.handleStreamIdEntry(); });
    bindHover(streamId_entry);
    row2Layout->addWidget(streamId_entry);
    streamId_label->setEnabled(false);
    streamId_entry->setEnabled(false);
    row2Layout->addSpacing(65);
    row2Layout->addWidget(makeLabel(row2, "windows api:"));
    inputTypeDropbox = new OptionMenu(gui_.inputType_var, row2);
    if (sc)
        for (const auto& name : sc->inputTypes)
            inputTypeDropbox->addItem(QString::fromStdString(name),
                                      [this](const QString& l) { gui_.handleInputType(l); });
    if (typeValid) gui_.inputType_var->set(sc->inputTypes[t]);
    row2Layout->addWidget(inputTypeDropbox);
    row2Layout->addSpacing(10);
    select_sound_btn_widget = makeButton(row2, "activate settings", false);
    QObject::connect(select_sound_btn_widget, &QPushButton::clicked, &gui_,
                     [this] { gui_.handleActivateSound(); });
    bindHover(select_sound_btn_widget);
    row2Layout->addWidget(select_sound_btn_widget);
    gui_.handleActivateSound(false);

    layout->addSpacing(10);
    layout->addWidget(makeSeparator(outer));
    layout->addSpacing(10);

    // rows 3 and 4: the recording
    auto [row3, row3Layout] = hrow();
    saveDesc_label = makeLabel(row3, "RECORDING description");
    row3Layout->addWidget(saveDesc_label);
    const QFont entryFont("calibre", 10, QFont::Normal);
    saveDesc_entry = makeEntry(row3, gui_.saveDesc_var, 60, entryFont);
    bindHover(saveDesc_entry);
    row3Layout->addWidget(saveDesc_entry);
    saveTime_label = makeLabel(row3, " minutes");
    row3Layout->addWidget(saveTime_label);
    saveTime_entry = makeEntry(row3, gui_.saveTime_var, 4, entryFont);
    bindHover(saveTime_entry);
    row3Layout->addWidget(saveTime_entry);

    auto [row4, row4Layout] = hrow();
    saveFeed_widget = makeCheck(row4,
                                "start a RECORDING and send it to the server - should be PURE "
                                "NOISE and 30 minutes for training",
                                gui_.saveFeed_var);
    QObject::connect(saveFeed_widget, &QCheckBox::clicked, &gui_, [this](bool on) {
        gui_.saveFeed_var->set(on ? "1" : "0");
        gui_.handleSaveFeed();
    });
    bindHover(saveFeed_widget);
    row4Layout->addWidget(saveFeed_widget);

    layout->addSpacing(10);
    layout->addWidget(makeSeparator(outer));
    layout->addSpacing(10);

    // rows 5 to 7: wheel, buffer, band-pass
    auto [row5, row5Layout] = hrow();
    mouseInvert_widget = makeCheck(row5, "invert mousewheel control of original / filter slider",
                                   gui_.mouseInvert_var);
    QObject::connect(mouseInvert_widget, &QCheckBox::clicked, &gui_, [this](bool on) {
        gui_.mouseInvert_var->set(on ? "1" : "0");
        gui_.handleMouseInvert();
    });
    bindHover(mouseInvert_widget);
    row5Layout->addWidget(mouseInvert_widget);

    auto [row6, row6Layout] = hrow();
    row6Layout->addWidget(makeLabel(row6, "max audio buffer (ms)"));
    row6Layout->addSpacing(71);
    bufferSlider = new RealSlider(50, 1000, 50, Qt::Horizontal, 150, true, row6);
    bufferSlider->setCursor(Qt::PointingHandCursor);
    bufferSlider->bindVariable(gui_.maxBuffer_var);
    bufferSlider->setChangeHandler([this](double v) { gui_.handleMaxBuffer(v); });
    bindHover(bufferSlider);
    row6Layout->addWidget(bufferSlider);
    row6Layout->addWidget(makeLabel(row6, "(default 200 ms)"));

    auto* radios = new QWidget(outer);
    auto* radiosLayout = new QVBoxLayout(radios);
    radiosLayout->setContentsMargins(0, 0, 0, 0);
    addRow(radios);
    static const char* const kBandpassTexts[] = {
        "No bandpass (default)", "post-filter cw bandpass 500Hz-750Hz",
        "post-filter cw bandpass 750Hz-1000Hz", "post-filter cw bandpass 1000Hz-1250Hz"};
    bandpass_widgets.clear();
    for (int code = 0; code < 4; ++code) {
        auto* radio = new QRadioButton(kBandpassTexts[code], radios);
        radio->setAutoExclusive(false);
        radio->setChecked(gui_.bandpass_var->get() == std::to_string(code));
        QObject::connect(radio, &QRadioButton::clicked, &gui_, [this, code] {
            gui_.bandpass_var->set(code);
            gui_.handleBandpass();
        });
        QObject::connect(
            gui_.bandpass_var, &InterfaceVar::changed, radio,
            [radio, code](const QString& v) { radio->setChecked(v == QString::number(code)); });
        bindHover(radio);
        radiosLayout->addWidget(radio, 0, Qt::AlignLeft);
        bandpass_widgets.push_back(radio);
    }

    layout->addSpacing(10);
    layout->addWidget(makeSeparator(outer));
    layout->addSpacing(10);

    // row 8: feeding a recording
    auto [row8, row8Layout] = hrow();
    row8Layout->addWidget(makeLabel(row8, "play a recording: "));
    file_btn_widget = new QPushButton("choose the file", row8);
    file_btn_widget->setAutoDefault(false);
    QObject::connect(file_btn_widget, &QPushButton::clicked, &gui_,
                     [this] { gui_.handleSelectFile(); });
    row8Layout->addWidget(file_btn_widget);
    row8Layout->addSpacing(10);
    row8Layout->addWidget(makeLabel(row8, " file position"));
    slider3 = new RealSlider(0, 1, 0.01, Qt::Horizontal, 150, true, row8);
    slider3->bindVariable(gui_.fileOffset_var);
    slider3->setChangeHandler([this](double v) { gui_.handleFileOffset(v); });
    bindHover(slider3);
    row8Layout->addWidget(slider3);
    row8Layout->addSpacing(10);
    const std::string file = gui_.engineSendFile();
    sendfile_label =
        makeLabel(row8, file.empty() ? QString(kNoRecordingPlaying) : "playing: " + baseName(file));
    row8Layout->addWidget(sendfile_label);
}

void SettingsWindow::close() {
    if (!settingsWindow) return;
    QWidget* w = settingsWindow;
    settingsWindow.clear();
    w->hide();
    w->deleteLater();
}

void SettingsWindow::showDevicesOf(const QString& line) {
    Soundcard* sc = gui_.args.soundcard;
    if (!sc) return;
    const std::string name = line.toStdString();
    long long k = -1;
    for (std::size_t i = 0; i < sc->inputTypes.size(); ++i)
        if (sc->inputTypes[i] == name) k = static_cast<long long>(i);
    long long configuredType, configuredInput, configuredOutput;
    {
        std::lock_guard<std::mutex> guard(gui_.args.confDictLock);
        configuredType = configInt(gui_.args.confDict.value("input_type", ConfigDict(-1)));
        configuredInput = configInt(gui_.args.confDict.value("input_device", ConfigDict(-1)));
        configuredOutput = configInt(gui_.args.confDict.value("output_device", ConfigDict(-1)));
    }
    // The rebuilt menus only set their variable; the button keeps the state set below.
    auto fill = [&](InterfaceVar* var, OptionMenu* menu, const auto& byName, const auto& byTypeNum,
                    const auto& labelsByTypeNum, long long configured) {
        var->set("");
        if (menu) menu->clearItems();
        auto labels = byName.find(name);
        if (labels != byName.end() && menu)
            for (const auto& label : labels->second) menu->addItem(QString::fromStdString(label));
        if (k < 0) return;
        if (configuredType == k) {
            auto map = byTypeNum.find(static_cast<int>(k));
            if (map != byTypeNum.end())
                if (auto label = labelFor(map->second, configured)) var->set(*label);
        } else {
            auto list = labelsByTypeNum.find(static_cast<int>(k));
            if (list != labelsByTypeNum.end() && !list->second.empty())
                var->set(list->second.front());
        }
    };
    fill(gui_.inputDevice_var, inputDevDropbox, sc->inputDevicesByTypeName,
         sc->inputDevicesByTypeNumInputNum, sc->inputDevicesByTypeNum, configuredInput);
    fill(gui_.outputDevice_var, outputDevDropbox, sc->outputDevicesByTypeName,
         sc->outputDevicesByTypeNumOutputNum, sc->outputDevicesByTypeNum, configuredOutput);
    gui_.handleActivateSound(false);
}

void SettingsWindow::activateSound(bool guiTriggered) {
    Soundcard* sc = gui_.args.soundcard;
    auto enable = [this](bool on) {
        if (select_sound_btn_widget) select_sound_btn_widget->setEnabled(on);
    };
    if (!sc) return enable(false);
    const std::string type = gui_.inputType_var->get();
    const std::string input = gui_.inputDevice_var->get();
    const std::string output = gui_.outputDevice_var->get();
    long long k = -1;
    for (std::size_t i = 0; i < sc->inputTypes.size(); ++i)
        if (sc->inputTypes[i] == type) k = static_cast<long long>(i);
    if (k < 0) return enable(false);
    auto inMap = sc->inputDevicesByTypeNameInputName.find(type);
    auto outMap = sc->outputDevicesByTypeNameOutputName.find(type);
    if (inMap == sc->inputDevicesByTypeNameInputName.end() ||
        outMap == sc->outputDevicesByTypeNameOutputName.end())
        return enable(false);
    auto in = inMap->second.find(input);
    auto out = outMap->second.find(output);
    if (in == inMap->second.end() || out == outMap->second.end()) return enable(false);
    const long long i = in->second;
    const long long o = out->second;
    if (guiTriggered)
        sc->bring_up_soundcard(static_cast<int>(k), static_cast<int>(i), static_cast<int>(o));
    bool same;
    {
        std::lock_guard<std::mutex> guard(gui_.args.confDictLock);
        same = configInt(gui_.args.confDict.value("input_type", ConfigDict(-1))) == k &&
               configInt(gui_.args.confDict.value("input_device", ConfigDict(-1))) == i &&
               configInt(gui_.args.confDict.value("output_device", ConfigDict(-1))) == o;
    }
    enable(!same);
}

}  // namespace hush
