#include "core/ui/accessible_names.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QWidget>

#include <initializer_list>

#include "core/ui/client_gui.h"
#include "core/ui/image_canvas.h"
#include "core/ui/option_menu.h"
#include "core/ui/real_slider.h"

namespace hush {

namespace {

void describe(QWidget* w, const QString& name, const QString& description) {
    if (!w) return;
    w->setAccessibleName(name);
    w->setAccessibleDescription(description);
}

// A real-valued slider: the inner slider is what takes focus and keys.
void describe(RealSlider* s, const QString& name, const QString& description) {
    if (!s) return;
    describe(static_cast<QWidget*>(s), name, description);
    describe(s->slider(), name, description);
}

// A canvas: its viewport, where the pointer and the focus land, says the same.
void describe(ImageCanvas* c, const QString& name, const QString& description) {
    if (!c) return;
    describe(static_cast<QWidget*>(c), name, description);
    describe(c->viewport(), name, description);
}

// Tab order along the given widgets (missing ones skipped).
void chainFocus(std::initializer_list<QWidget*> widgets) {
    QWidget* previous = nullptr;
    for (QWidget* w : widgets) {
        if (!w) continue;
        if (previous) QWidget::setTabOrder(previous, w);
        previous = w;
    }
}

void describeMainWindow(clientGui& g) {
    describe(g.mainWindow.model_combobox, "AI filter",
             "Noise filter model the server runs on your signal; keys 1 to 9 choose a model");
    describe(g.mainWindow.filterPercent_slider, "Filter blend",
             "Share of filtered signal in what you hear, from 1 (filtered) to 0 (original); "
             "Up and Down step it, Home and End go to the ends");
    describe(g.mainWindow.canvas, "Waterfall",
             "Spectrogram of the last 275 seconds, the present at the right; click to replay from "
             "that moment, Left and Right step the replay by 5 seconds, L returns to live");
    describe(g.mainWindow.stats_btn_widget, "Info", "Open or close the information window");
    describe(g.mainWindow.graph_btn_widget, "Graph",
             "Show the filtered or the original signal in the waterfall");
    describe(g.mainWindow.settings_btn_widget, "Options",
             "Open or close the options window; key O");
    describe(g.mainWindow.volSlider, "Volume",
             "Output volume from -2 to 2; the plus and minus keys step it");
    describe(g.mainWindow.mute_btn_widget, "Mute", "Mute or unmute the output; key M");
    describe(g.mainWindow.live_btn_widget, "Live",
             "End the replay and return to live audio; key L");
    describe(g.mainWindow.bypass_btn_widget, "Bypass",
             "Play the original signal without the server; key B");
    describe(g.mainWindow.cbDrift_label, "Status",
             "Playout buffer and drift, or why the client is in standby");
    QWidget* slider =
        g.mainWindow.filterPercent_slider ? g.mainWindow.filterPercent_slider->slider() : nullptr;
    QWidget* volume = g.mainWindow.volSlider ? g.mainWindow.volSlider->slider() : nullptr;
    chainFocus({g.mainWindow.model_combobox, slider, g.mainWindow.canvas,
                g.mainWindow.stats_btn_widget, g.mainWindow.graph_btn_widget,
                g.mainWindow.settings_btn_widget, volume, g.mainWindow.mute_btn_widget,
                g.mainWindow.live_btn_widget, g.mainWindow.bypass_btn_widget});
}

void describeSettingsWindow(clientGui& g) {
    describe(g.settings.feed_widget, "Filter my input",
             "Send the input device's signal to the server to filter");
    describe(g.settings.inputDevDropbox, "Input device",
             "Sound card input that carries the receiver's audio");
    describe(g.settings.playMyFeed_widget, "Listen to my signal",
             "Play my own filtered signal on the output device");
    describe(g.settings.outputDevDropbox, "Output device",
             "Sound card output for the filtered audio");
    describe(g.settings.streamId_entry, "Stream ID",
             "Listen to another user's signal by its stream ID; press Enter");
    describe(g.settings.inputTypeDropbox, "Sound system",
             "Host audio interface whose devices are listed");
    describe(g.settings.select_sound_btn_widget, "Activate settings",
             "Open the chosen sound devices");
    describe(g.settings.saveDesc_entry, "Recording description",
             "Name of the recording sent to the server");
    describe(g.settings.saveTime_entry, "Recording minutes", "Length of the recording in minutes");
    describe(g.settings.saveFeed_widget, "Start a recording",
             "Record pure noise and send it to the server for training");
    describe(g.settings.mouseInvert_widget, "Invert mouse wheel",
             "Reverse the wheel's direction on the filter blend slider");
    describe(g.settings.bufferSlider, "Maximum audio buffer",
             "Milliseconds of audio kept before late frames are dropped");
    static const char* const kBandpassNames[] = {"No band-pass", "CW band-pass 500 to 750 Hz",
                                                 "CW band-pass 750 to 1000 Hz",
                                                 "CW band-pass 1000 to 1250 Hz"};
    for (std::size_t code = 0; code < g.settings.bandpass_widgets.size() && code < 4; ++code)
        describe(g.settings.bandpass_widgets[code], kBandpassNames[code],
                 "Band-pass filter applied after the noise filter");
    describe(g.settings.file_btn_widget, "Choose a recording to play",
             "Feed an 8 kHz mono WAV file instead of the input device");
    describe(g.settings.slider3, "File position",
             "Where in the chosen file the feed plays, from 0 to 1");
    describe(g.settings.sendfile_label, "Playing file", "The file that is being fed, if any");
}

void describeLoginWindow(clientGui& g) {
    describe(g.login.username_entry, "Username", "Your login name (callsign)");
    describe(g.login.password_entry, "Password", "Your password; press Enter to log in");
    describe(g.login.login_btn_widget, "Login", "Log in to the servers");
}

void describeInfoWindows(clientGui& g) {
    describe(g.info.log_btn_widget, "Full log", "Open or close the full log window");
    describe(g.info.messages_data, "Messages", "Messages for you from the servers and the client");
    describe(g.info.statsCanvas, "Statistics graph", "Delay and loss of the audio over time");
    describe(g.logWindow.followLog_widget, "Follow the log",
             "Keep the log scrolled to its newest line");
    describe(g.logWindow.log_data, "Log", "Every log line of this run");
}

}  // namespace

void describeControls(clientGui& gui) {
    describeMainWindow(gui);
    describeSettingsWindow(gui);
    describeLoginWindow(gui);
    describeInfoWindows(gui);
}

}  // namespace hush
