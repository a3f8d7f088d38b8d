/*
 * Gives the controls the texts a screen reader speaks and sets the main window's tab order.
 * describeControls hands each window to its own function, which returns at once on null; those
 * functions pass the window's controls to the describe overloads, which skip null controls too. No
 * state is kept between calls, so a repeated run writes the same texts again. The texts are fixed
 * strings, so a change to a control's key, range or meaning has to be carried over here by hand.
 */
#include "core/ui/accessible_names.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QStatusBar>
#include <QWidget>

#include <initializer_list>

#include "core/ui/client_gui.h"
#include "core/ui/image_canvas.h"
#include "core/ui/main_window.h"
#include "core/ui/option_menu.h"
#include "core/ui/real_slider.h"

namespace hush {

namespace {

// The other two overloads end in this one. Since null is skipped, callers can pass an accessor's
// result unchecked.
void describe(QWidget* w, const QString& name, const QString& description) {
    if (!w) return;
    w->setAccessibleName(name);
    w->setAccessibleDescription(description);
}

// A real-valued slider: the inner slider is what takes focus and keys.
void describe(RealSlider* s, const QString& name, const QString& description) {
    if (!s) return;
    // The cast selects the QWidget overload. Without it the call would pick this same function
    // again and recurse without end.
    describe(static_cast<QWidget*>(s), name, description);
    describe(s->slider(), name, description);
}

// A canvas: its viewport, where the pointer and the focus land, says the same.
void describe(ImageCanvas* c, const QString& name, const QString& description) {
    if (!c) return;
    // Cast for the same reason as in the slider overload: an ImageCanvas pointer would lead
    // straight back here.
    describe(static_cast<QWidget*>(c), name, description);
    describe(c->viewport(), name, description);
}

// Tab order along the given widgets (missing ones skipped).
void chainFocus(std::initializer_list<QWidget*> widgets) {
    QWidget* previous = nullptr;
    for (QWidget* w : widgets) {
        if (!w) continue;
        // setTabOrder places the second widget right after the first, so the pairs have to be
        // linked front to back: A to B, then B to C, gives A, B, C. previous moves on only over
        // widgets that exist, so A, null, C links A to C and leaves no break.
        if (previous) QWidget::setTabOrder(previous, w);
        previous = w;
    }
}

// The window is const, but its accessors hand out writable widgets, which is all that naming them
// needs.
void describeMainWindow(const MainWindow* w) {
    if (!w) return;
    describe(w->modelCombobox(), "AI filter",
             "Noise filter model the server runs on your signal; keys 1 to 9 choose a model");
    // The pointer's type picks the RealSlider overload, which is how the text also reaches the
    // inner slider. Passed as a plain QWidget pointer, it would still compile but name the outer
    // widget only.
    describe(w->filterPercentSlider(), "Filter blend",
             "Share of filtered signal in what you hear, from 1 (filtered) to 0 (original); "
             "Up and Down step it, Home and End go to the ends");
    describe(w->canvas(), "Waterfall",
             "Spectrogram of the last 275 seconds, the present at the right; click to replay from "
             "that moment, Left and Right step the replay by 5 seconds, L returns to live");
    describe(w->statsButton(), "Info", "Open or close the information window");
    describe(w->graphButton(), "Graph",
             "Show the filtered or the original signal in the waterfall");
    describe(w->settingsButton(), "Options", "Open or close the options window; key O");
    describe(w->volumeSlider(), "Volume",
             "Output volume from -2 to 2; the plus and minus keys step it");
    describe(w->muteButton(), "Mute", "Mute or unmute the output; key M");
    describe(w->liveButton(), "Live", "End the replay and return to live audio; key L");
    describe(w->bypassButton(), "Bypass", "Play the original signal without the server; key B");
    describe(w->cbDriftLabel(), "Status",
             "Playout buffer and drift, or why the client is in standby");
    describe(w->saveButton(), "Save",
             "Save the received audio to a WAV file, from the replay point during a replay; "
             "key S");
    describe(w->recLabel(), "Recording indicator",
             "Shows rec while a recording made by itself on a signal is being written");
    // The inner sliders go into the chain because they are what takes the focus. The outer slider
    // is tested first, as calling slider() on a null pointer would crash; a null result is then
    // skipped by chainFocus, so without a volume slider Options links directly to Mute.
    QWidget* slider = w->filterPercentSlider() ? w->filterPercentSlider()->slider() : nullptr;
    QWidget* volume = w->volumeSlider() ? w->volumeSlider()->slider() : nullptr;
    // The order of this list is the tab order, so a new button has to be inserted at its place in
    // the layout. The drift label and the recording indicator are named above but left out here.
    chainFocus({w->modelCombobox(), slider, w->canvas(), w->statsButton(), w->graphButton(),
                w->settingsButton(), volume, w->muteButton(), w->liveButton(), w->bypassButton(),
                w->saveButton()});
}

// The status bar takes no focus (a screen reader reads it with the window) and so has no place in
// the tab order.
void describeStatusBar(const MainWindow* w) {
    if (!w) return;
    describe(w->statusBar(), "Status bar", "What the client is doing");
    describe(w->statusLineLabel(), "Status line",
             "What keeps the audio from streaming, or the server it streams to, then the newest "
             "message");
}

void describeSettingsWindow(const SettingsWindow* w) {
    // The texts live on the widgets themselves, so a window that is built anew starts without them
    // and describeControls has to run again. No tab order is set for this window or the ones
    // below; they keep the order Qt gives them.
    if (!w) return;
    describe(w->feedCheck(), "Filter my input",
             "Send the input device's signal to the server to filter");
    describe(w->inputDevDropbox(), "Input device",
             "Sound card input that carries the receiver's audio");
    describe(w->playMyFeedCheck(), "Listen to my signal",
             "Play my own filtered signal on the output device");
    describe(w->outputDevDropbox(), "Output device", "Sound card output for the filtered audio");
    describe(w->streamIdEntry(), "Stream ID",
             "Listen to another user's signal by its stream ID; press Enter");
    describe(w->inputTypeDropbox(), "Sound system",
             "Host audio interface whose devices are listed");
    describe(w->activateButton(), "Activate settings", "Open the chosen sound devices");
    describe(w->saveDescEntry(), "Recording description",
             "Name of the recording sent to the server");
    describe(w->saveTimeEntry(), "Recording minutes", "Length of the recording in minutes");
    describe(w->saveFeedCheck(), "Start a recording",
             "Record pure noise and send it to the server for training");
    describe(w->mouseInvertCheck(), "Invert mouse wheel",
             "Reverse the wheel's direction on the filter blend slider");
    describe(w->bufferSlider(), "Maximum audio buffer",
             "Milliseconds of audio kept before late frames are dropped");
    // Matched to the radio buttons by position, so the order here must follow bandpassRadios():
    // the button at index 2 is announced as "CW band-pass 750 to 1000 Hz".
    static const char* const kBandpassNames[] = {"No band-pass", "CW band-pass 500 to 750 Hz",
                                                 "CW band-pass 750 to 1000 Hz",
                                                 "CW band-pass 1000 to 1250 Hz"};
    // Stops at the shorter of the two lists. The 4 is the length of kBandpassNames and must change
    // with it: too large reads past the table, too small leaves buttons unnamed.
    for (std::size_t code = 0; code < w->bandpassRadios().size() && code < 4; ++code)
        describe(w->bandpassRadios()[code], kBandpassNames[code],
                 "Band-pass filter applied after the noise filter");
    describe(w->fileButton(), "Choose a recording to play",
             "Feed an 8 kHz mono WAV file instead of the input device");
    describe(w->fileSlider(), "File position",
             "Where in the chosen file the feed plays, from 0 to 1");
    describe(w->sendfileLabel(), "Playing file", "The file that is being fed, if any");
    describe(w->saveBothCheck(), "Save both channels",
             "Saved files hold the original audio left and the filtered audio right, instead of "
             "one channel as heard");
    describe(w->saveFolderEntry(), "Save folder",
             "Folder for saved and automatic recordings; empty for the working folder");
    describe(w->saveFolderButton(), "Choose the save folder",
             "Pick the folder for saved and automatic recordings");
    describe(w->autoRecordCheck(), "Record by itself",
             "Record to a file whenever the original audio is at or above the level");
    // The limits spoken here and in the next two texts are plain words, not read from the spin
    // boxes, so they have to be changed together with the boxes' ranges.
    describe(w->autoRecordDbSpin(), "Recording level",
             "Level of the original audio in dB of full scale, from -120 to 0, that starts a "
             "recording");
    describe(w->autoRecordHangSpin(), "Recording hang time",
             "Seconds below the level, up to 60, that end a recording");
    describe(w->autoRecordPrerollSpin(), "Recording pre-roll",
             "Seconds of audio from before the signal that a recording begins with, up to 10");
}

void describeLoginWindow(const LoginWindow* w) {
    if (!w) return;
    describe(w->usernameEntry(), "Username", "Your login name (callsign)");
    describe(w->passwordEntry(), "Password", "Your password; press Enter to log in");
    describe(w->loginButton(), "Login", "Log in to the servers");
}

void describeInfoWindow(const InfoWindow* w) {
    if (!w) return;
    describe(w->logButton(), "Full log", "Open or close the full log window");
    describe(w->messagesPane(), "Messages", "Messages for you from the servers and the client");
    describe(w->statsCanvas(), "Statistics graph", "Delay and loss of the audio over time");
}

void describeLogWindow(const LogWindow* w) {
    if (!w) return;
    describe(w->followCheck(), "Follow the log", "Keep the log scrolled to its newest line");
    describe(w->logPane(), "Log", "Every log line of this run");
}

}  // namespace

// Runs after the widgets are built, as buildMainWindow does it: controls that do not exist yet are
// passed over silently and stay unnamed. It changes widgets, so it belongs on the GUI thread. The
// order of the calls does not matter, because each function touches its own controls.
void describeControls(clientGui& gui) {
    describeMainWindow(gui.mainWindow());
    describeStatusBar(gui.mainWindow());
    describeSettingsWindow(gui.settings_screen);
    describeLoginWindow(gui.login_screen);
    // report_screen is the information window, the one show_infoWindow toggles.
    describeInfoWindow(gui.report_screen);
    describeLogWindow(gui.log_screen);
}

}  // namespace hush
