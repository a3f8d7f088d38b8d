/*
 * Builds the main window's controls and connects them to the interface in both directions. What
 * the user does arrives by signal or callback at a small handler, which passes it to one method of
 * gui_. State comes back through the set and show methods, which change the widgets. build() has
 * to run before any of this is visible: until then the widget pointers are null, and the value
 * getters answer with fixed values, such as 0.5 for the blend. The two sliders are also bound to
 * the interface's variables.
 */
#include "core/ui/main_window.h"

#include <QComboBox>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QSizePolicy>
#include <QStatusBar>
#include <QVBoxLayout>
#include <QWidget>

#include <QSignalBlocker>

#include "core/ui/client_gui.h"
#include "core/ui/image_canvas.h"
#include "core/ui/real_slider.h"
#include "core/ui/widget_helpers.h"

namespace hush {

using namespace ui;

namespace {

// A press in the blend slider's trough steps at once; held past the usual delay before a
// repeat, it steps every 4 ms.
constexpr int kBlendTroughDelayMs = 300;
// 4 ms between steps makes 250 steps a second.
constexpr int kBlendTroughRepeatMs = 4;

}  // namespace

// ==== building ================================================================================

MainWindow::MainWindow(clientGui& gui) : gui_(gui) {}

// Each helper creates one part, keeps the widgets needed later in members and returns the part for
// the layout here. The members are null before this runs, and a second run would add a second set
// of controls.
void MainWindow::build() {
    setWindowTitle(QString::fromStdString(gui_.args.NAMEANDVER));
    auto* rootLayout = new QVBoxLayout(this);
    rootLayout->setContentsMargins(0, 0, 0, 0);
    auto* inputArea = new QWidget(this);
    // The stretch of 1 against the status bar's 0 gives spare height to this area. Aligned left,
    // it keeps its preferred width when the window is wider.
    rootLayout->addWidget(inputArea, 1, Qt::AlignLeft);
    auto* inputLayout = new QVBoxLayout(inputArea);
    inputLayout->setContentsMargins(0, 0, 0, 0);
    inputLayout->setSpacing(0);
    inputLayout->addWidget(buildModelRow(inputArea), 0);

    auto* middle = new QWidget(inputArea);
    inputLayout->addWidget(middle, 1);
    auto* middleLayout = new QHBoxLayout(middle);
    middleLayout->setContentsMargins(0, 0, 0, 0);
    middleLayout->addWidget(buildBlendColumn(middle), 0);

    // right side: the waterfall and the bar of buttons under it
    auto* right = new QWidget(middle);
    middleLayout->addWidget(right, 1);
    auto* rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    rightLayout->addWidget(buildCanvas(right), 0, Qt::AlignTop | Qt::AlignLeft);
    rightLayout->addWidget(buildButtonBar(right), 0, Qt::AlignLeft);
    // Takes the spare height, so that the button bar stays directly under the waterfall in a tall
    // window.
    rightLayout->addStretch(1);

    rootLayout->addWidget(buildStatusBar(this), 0);
}

// The status bar across the bottom: one line, set by the interface timer. Its text never widens
// the window (a longer line is cut off; the tool tip has it whole) and it takes no focus.
QStatusBar* MainWindow::buildStatusBar(QWidget* parent) {
    statusBar_ = new QStatusBar(parent);
    statusBar_->setSizeGripEnabled(false);
    statusLine_ = new QLabel("", statusBar_);
    statusLine_->setFont(uiFont(12));
    statusLine_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    statusLine_->setFocusPolicy(Qt::NoFocus);
    statusBar_->addWidget(statusLine_, 1);
    return statusBar_;
}

// Top of the input area: the filter model choice.
QWidget* MainWindow::buildModelRow(QWidget* parent) {
    auto* top = new QWidget(parent);
    auto* topLayout = new QHBoxLayout(top);
    topLayout->setContentsMargins(0, 0, 0, 0);
    auto* modelLabel = new QLabel("AI filter:", top);
    modelLabel->setFont(uiFont(14));
    topLayout->addWidget(modelLabel);
    modelCombobox_ = new QComboBox(top);
    modelCombobox_->setFont(uiFont(14));
    modelCombobox_->setMinimumContentsLength(60);
    // The width comes from the 60 characters above, not from the longest entry, so listModels can
    // change the entries without resizing the row.
    modelCombobox_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    topLayout->addWidget(modelCombobox_);
    topLayout->addStretch(1);
    modelCombobox_->setEditable(false);
    modelCombobox_->view()->setFont(uiFont(14));
    // A choice kept across a model list change shows as any chosen entry does.
    QPalette pal = modelCombobox_->palette();
    // With no current entry the box draws its placeholder, which Qt normally shows paler than an
    // entry. listModels uses the placeholder for the kept choice, so it gets the colour of
    // ordinary text.
    pal.setColor(QPalette::PlaceholderText, pal.color(QPalette::ButtonText));
    modelCombobox_->setPalette(pal);
    // activated comes only from a choice by the user, also when the same entry is chosen again.
    // Setting the index in code does not send it, and its index argument is dropped because
    // modelChosen takes none.
    connect(modelCombobox_, &QComboBox::activated, this, &MainWindow::modelChosen);
    return top;
}

// Left side: the blend slider between its two labels.
QWidget* MainWindow::buildBlendColumn(QWidget* parent) {
    auto* left = new QWidget(parent);
    auto* leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    auto* upper = new QLabel("filtered", left);
    upper->setFont(uiFont(12));
    leftLayout->addWidget(upper, 0, Qt::AlignHCenter);
    // The range is given from 1.0 to 0.0, in the order of the labels, "filtered" before
    // "original". In steps of 0.01 that is 100 steps from end to end.
    filterPercent_ = new RealSlider(1.0, 0.0, 0.01, Qt::Vertical, 250, true, left);
    filterPercent_->slider()->setFixedWidth(30);
    filterPercent_->setValueFont(uiFont(10));
    filterPercent_->setCursor(Qt::PointingHandCursor);
    filterPercent_->setTroughRepeat(kBlendTroughDelayMs, kBlendTroughRepeatMs);
    filterPercent_->bindVariable(gui_.filterPercent_var);
    filterPercent_->setChangeHandler([this](double v) { blendMoved(v); });
    // The waterfall carries the same wheel tag, so both count as places for the blend.
    filterPercent_->setProperty(kWheelProperty, kWheelBlend);
    bindHover(filterPercent_);
    leftLayout->addWidget(filterPercent_, 0, Qt::AlignHCenter);
    auto* lower = new QLabel("original", left);
    lower->setFont(uiFont(12));
    leftLayout->addWidget(lower, 0, Qt::AlignHCenter);
    leftLayout->addStretch(1);
    return left;
}

// The waterfall, white until the first image.
ImageCanvas* MainWindow::buildCanvas(QWidget* parent) {
    canvas_ = new ImageCanvas(kCanvasWidth, kCanvasHeight, parent);
    canvas_->viewport()->setCursor(Qt::CrossCursor);
    canvas_->setProperty(kWheelProperty, kWheelBlend);
    // The image and its pixmap start at the full canvas size, so the scene has an item to update
    // before the first waterfall arrives.
    img_ = QImage(kCanvasWidth, kCanvasHeight, QImage::Format_RGB32);
    img_.fill(Qt::white);
    // The scene owns the item; the member only points to it and must not be deleted here.
    imageOnCanvas_ = canvas_->canvasScene()->addPixmap(QPixmap::fromImage(img_));
    imageOnCanvas_->setPos(0, 0);
    canvas_->onLeftClick = [this](double x, double y) { canvasClicked(x, y); };
    return canvas_;
}

// A bar button bound to its handler, with hover.
QPushButton* MainWindow::barButton(QWidget* bar, const QString& text, bool checkable,
                                   void (MainWindow::*handler)()) {
    QPushButton* button = makeButton(bar, text, checkable);
    // The handlers take no argument, so Qt drops the button's checked flag. A handler learns that
    // the button was pressed, not which state it is in.
    connect(button, &QPushButton::clicked, this, handler);
    bindHover(button);
    return button;
}

// The bar under the waterfall: the window buttons, the volume, the audio switches and the
// status line.
QWidget* MainWindow::buildButtonBar(QWidget* parent) {
    auto* bar = new QWidget(parent);
    auto* barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(0, 0, 0, 0);
    barLayout->addSpacing(75);
    statsButton_ = barButton(bar, "info", true, &MainWindow::infoPressed);
    graphButton_ = barButton(bar, "graph", true, &MainWindow::graphPressed);
    settingsButton_ = barButton(bar, "options", true, &MainWindow::optionsPressed);
    // The order in this list is the order on the bar, left to right.
    for (QPushButton* b : {statsButton_, graphButton_, settingsButton_}) barLayout->addWidget(b);
    barLayout->addWidget(buildVolume(bar));

    muteButton_ = barButton(bar, "mute", true, &MainWindow::mutePressed);
    liveButton_ = barButton(bar, "live", false, &MainWindow::livePressed);
    bypassButton_ = barButton(bar, "bypass", true, &MainWindow::bypassPressed);
    for (QPushButton* b : {muteButton_, liveButton_, bypassButton_}) {
        // Tagged for the wheel like the volume slider, so the volume's wheel area also covers
        // these three buttons.
        b->setProperty(kWheelProperty, kWheelVolume);
        barLayout->addWidget(b);
    }
    // Only the checkable buttons are listed. Live is created as a plain push button and has no
    // lasting pressed state to set; the same goes for save, which is built next.
    for (QPushButton* b : {statsButton_, graphButton_, settingsButton_, muteButton_, bypassButton_})
        setSunken(b, false);
    buildSaveButton(bar, barLayout);
    buildStatusFrame(bar, barLayout);
    buildRecIndicator(bar, barLayout);
    return bar;
}

// The status line keeps a fixed 150 x 20 box whatever its text.
void MainWindow::buildStatusFrame(QWidget* bar, QHBoxLayout* barLayout) {
    auto* statusFrame = new QWidget(bar);
    statusFrame->setFixedSize(150, 20);
    barLayout->addWidget(statusFrame);
    // The label is placed by setGeometry, without a layout, so its size hint never reaches the
    // frame: text wider than 150 pixels is cut instead of pushing "rec" aside.
    cbDrift_ = new QLabel("", statusFrame);
    cbDrift_->setFont(uiFont(12));
    cbDrift_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    cbDrift_->setGeometry(0, 0, 150, 20);
}

// After the audio switches: the received history to a file. It needs the history's files, which
// the program builds; the interface timer greys it while a save runs.
void MainWindow::buildSaveButton(QWidget* bar, QHBoxLayout* barLayout) {
    saveButton_ = barButton(bar, "save", false, &MainWindow::savePressed);
    // This is only the starting state; showHistoryFileState sets it anew on each call.
    saveButton_->setEnabled(gui_.args.historyFiles != nullptr);
    barLayout->addWidget(saveButton_);
}

// Beside the status line, in a box of its own so the status line never moves: "rec" in red while
// the squelch recorder writes a file (set by the interface timer).
void MainWindow::buildRecIndicator(QWidget* bar, QHBoxLayout* barLayout) {
    recLabel_ = new QLabel("", bar);
    QFont font = uiFont(12);
    font.setBold(true);
    recLabel_->setFont(font);
    setTextColour(recLabel_, Qt::red);
    // Measured from kRecText, not from the label's own text, which is empty now, and after the
    // bold font is set, since bold is wider. If "rec" takes 24 pixels, the box is 30 wide, whether
    // or not the word is shown.
    recLabel_->setFixedSize(recLabel_->fontMetrics().horizontalAdvance(kRecText) + 6, 20);
    recLabel_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    barLayout->addWidget(recLabel_);
}

// The volume label and slider; the wheel over either moves the volume.
QWidget* MainWindow::buildVolume(QWidget* bar) {
    auto* volumeFrame = new QWidget(bar);
    auto* volumeLayout = new QHBoxLayout(volumeFrame);
    volumeLayout->setContentsMargins(0, 0, 0, 0);
    volumeLabel_ = new QLabel(" volume", volumeFrame);
    volumeLabel_->setFont(uiFont(12));
    volumeLabel_->setProperty(kWheelProperty, kWheelVolume);
    volumeLayout->addWidget(volumeLabel_);
    // From -2.0 to 2.0 in steps of 0.1 makes 40 steps, with 0.0 in the middle.
    volSlider_ = new RealSlider(-2.0, 2.0, 0.1, Qt::Horizontal, 150, true, volumeFrame);
    volSlider_->setCursor(Qt::PointingHandCursor);
    volSlider_->bindVariable(gui_.post_gain_var);
    volSlider_->setChangeHandler([this](double v) { volumeMoved(v); });
    volSlider_->setProperty(kWheelProperty, kWheelVolume);
    bindHover(volSlider_);
    volumeLayout->addWidget(volSlider_);
    volumeLayout->addSpacing(5);
    return volumeFrame;
}

// ==== the controls' handlers ==================================================================

void MainWindow::modelChosen() {
    // The index is not passed on; modelText() gives the entry now shown.
    gui_.handleModelSelection();
}
void MainWindow::blendMoved(double value) {
    gui_.handleFilterPercent(value);
}
void MainWindow::volumeMoved(double value) {
    gui_.handleVolume(value);
}
void MainWindow::canvasClicked(double x, double y) {
    gui_.buttonClickOnCanvas(x, y);
}
void MainWindow::infoPressed() {
    gui_.show_infoWindow();
}
void MainWindow::graphPressed() {
    gui_.handleGraphButton();
}
void MainWindow::optionsPressed() {
    gui_.loadSettingWindow();
}
void MainWindow::mutePressed() {
    gui_.handleMuteButton();
}
void MainWindow::livePressed() {
    gui_.handleLiveButton();
}
void MainWindow::bypassPressed() {
    gui_.handleBypassButton();
}
void MainWindow::savePressed() {
    gui_.handleSaveButton();
}

// ==== what the interface shows ================================================================

int MainWindow::modelCount() const {
    return modelCombobox_ ? modelCombobox_->count() : 0;
}

QString MainWindow::modelText() const {
    return modelCombobox_ ? modelCombobox_->currentText() : QString();
}

bool MainWindow::showModel(int index) {
    if (!modelCombobox_ || index >= modelCombobox_->count()) return false;
    // Silences the box until the method returns, so that a change made by the program does not
    // look like one made by the user. In a list of three, index 2 is shown, while index 3 has
    // already returned false with the old entry left in place.
    const QSignalBlocker block(modelCombobox_);
    modelCombobox_->setCurrentIndex(index);
    return true;
}

// Replaces the whole list and then picks what to show. With three descriptions, showIndex 1 shows
// the second and returns true. With showIndex -1 or 3 no entry is current, the box displays `kept`
// as its placeholder, and the result is false. It is also false before build().
bool MainWindow::listModels(const std::vector<std::string>& descriptions, int showIndex,
                            const QString& kept) {
    if (!modelCombobox_) return false;
    // Clearing and refilling move the current index several times; blocked, none of these steps
    // reaches a listener.
    const QSignalBlocker block(modelCombobox_);
    modelCombobox_->clear();
    for (const auto& d : descriptions) modelCombobox_->addItem(QString::fromStdString(d));
    if (showIndex >= 0 && showIndex < modelCombobox_->count()) {
        modelCombobox_->setCurrentIndex(showIndex);
        return true;
    }
    // Qt can select the first entry by itself when an empty box is filled, so the selection is
    // cleared explicitly. Otherwise that entry would appear chosen and hide the placeholder.
    modelCombobox_->setCurrentIndex(-1);
    modelCombobox_->setPlaceholderText(kept);
    return false;
}

void MainWindow::leaveModelList() {
    // While the list has the focus, the arrow keys step through the models; moving the focus to
    // the info button ends that.
    if (statsButton_) statsButton_->setFocus();
}

double MainWindow::blend() const {
    return filterPercent_ ? filterPercent_->get() : 0.5;
}

void MainWindow::setBlend(double value) {
    if (filterPercent_) filterPercent_->set(value);
}

double MainWindow::volume() const {
    return volSlider_ ? volSlider_->get() : 0.0;
}

void MainWindow::setVolume(double value) {
    if (volSlider_) volSlider_->set(value);
}

void MainWindow::setLiveEnabled(bool enabled) {
    if (liveButton_) liveButton_->setEnabled(enabled);
}

void MainWindow::showGraphOriginal(bool original) {
    setSunken(graphButton_, original);
}

// Colour and pressed look are set together, so mute and bypass show their state in the same way:
// red and sunken when on, black and raised when off.
void MainWindow::showSwitch(QPushButton* button, bool on) {
    if (button) setTextColour(button, on ? Qt::red : Qt::black);
    setSunken(button, on);
}

void MainWindow::showMuted(bool muted) {
    showSwitch(muteButton_, muted);
}

void MainWindow::showBypassed(bool bypassed) {
    showSwitch(bypassButton_, bypassed);
}

void MainWindow::showWaterfall(const RgbImage& image) {
    // Needs both the canvas and its item, so an image that comes before build() is dropped.
    if (canvas_ && imageOnCanvas_) showImage(imageOnCanvas_, img_, image);
}

void MainWindow::showClipping(bool clipping) {
    if (volSlider_) volSlider_->setTroughColor(clipping ? "red" : "gray");
}

void MainWindow::setStatusLine(const QString& text) {
    // The interface timer sets this line again and again; returning early on equal text spares the
    // label and the tool tip needless updates.
    if (!statusLine_ || statusLine_->text() == text) return;
    statusLine_->setText(text);
    statusLine_->setToolTip(text);  // a line wider than the window is cut off
}

void MainWindow::setDriftStatus(const QString& text, const QColor& colour) {
    if (!cbDrift_) return;
    cbDrift_->setText(text);
    // The colour is applied on each call, even with the same text, so a change of colour alone
    // still shows.
    setTextColour(cbDrift_, colour);
}

void MainWindow::showHistoryFileState(bool saveEnabled, bool recording) {
    if (saveButton_) saveButton_->setEnabled(saveEnabled);
    // The label is emptied, not hidden: a hidden widget would give up its place in the layout and
    // let the bar shift.
    if (recLabel_) recLabel_->setText(recording ? kRecText : "");
}

}  // namespace hush
