#include "core/ui/client_gui.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QGraphicsLineItem>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QWidget>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iostream>

#include "core/audio/audio_client.h"
#include "core/network/multiserver_internet.h"
#include "core/network/server_handler.h"
#include "core/shared/graph_api.h"
#include "core/shared/shared_functions.h"
#include "core/soundcard/soundcard.h"
#include "core/ui/accessible_names.h"
#include "core/ui/app_icon.h"
#include "core/ui/image_canvas.h"
#include "core/ui/option_menu.h"
#include "core/ui/real_slider.h"
#include "core/ui/widget_helpers.h"

namespace hush {

using namespace ui;

namespace {

// The waterfall's plot area in canvas pixels: 550 px for the whole history, the present at the
// right edge.
constexpr double kPlotLeft = 100;
constexpr double kPlotTop = 50;
constexpr double kPlotWidth = 550;
constexpr double kPlotHeight = 300;
// A press in the blend slider's trough steps at once; held past the usual delay before a
// repeat, it steps every 4 ms.
constexpr int kBlendTroughDelayMs = 300;
constexpr int kBlendTroughRepeatMs = 4;

}  // namespace

// ==== main window =============================================================================

QPushButton* clientGui::makeButton(QWidget* parent, const QString& text, bool checkable) {
    auto* button = new QPushButton(text, parent);
    button->setFont(uiFont(12));
    // Relief: a checkable button shows sunken while checked; the handlers set it explicitly.
    button->setCheckable(checkable);
    button->setAutoDefault(false);
    return button;
}

void clientGui::setSunken(QPushButton* button, bool sunken) {
    if (!button) return;
    button->setCheckable(true);
    button->setChecked(sunken);
}

void clientGui::bindHover(QWidget* w) {
    w->setProperty(kHoverProperty, true);
}

void clientGui::buildMainWindow() {
    QWidget* root = args.root;
    root->setWindowTitle(QString::fromStdString(args.NAMEANDVER));

    auto* rootLayout = new QVBoxLayout(root);
    rootLayout->setContentsMargins(0, 0, 0, 0);
    auto* inputArea = new QWidget(root);
    rootLayout->addWidget(inputArea, 1, Qt::AlignLeft);
    auto* inputLayout = new QVBoxLayout(inputArea);
    inputLayout->setContentsMargins(0, 0, 0, 0);
    inputLayout->setSpacing(0);

    // top of the input area: the filter model choice
    auto* top = new QWidget(inputArea);
    inputLayout->addWidget(top, 0);
    auto* topLayout = new QHBoxLayout(top);
    topLayout->setContentsMargins(0, 0, 0, 0);
    auto* modelLabel = new QLabel("AI filter:", top);
    modelLabel->setFont(uiFont(14));
    topLayout->addWidget(modelLabel);
    model_combobox = new QComboBox(top);
    model_combobox->setFont(uiFont(14));
    model_combobox->setMinimumContentsLength(60);
    model_combobox->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    topLayout->addWidget(model_combobox);
    topLayout->addStretch(1);
    model_combobox->setEditable(false);
    model_combobox->view()->setFont(uiFont(14));
    {
        // A choice kept across a model list change shows as any chosen entry does.
        QPalette pal = model_combobox->palette();
        pal.setColor(QPalette::PlaceholderText, pal.color(QPalette::ButtonText));
        model_combobox->setPalette(pal);
    }
    connect(model_combobox, &QComboBox::activated, this, [this](int) { handleModelSelection(); });
    if (!pendingModels_.empty()) {
        setModelList(pendingModels_, pendingModelIndex_);
        pendingModels_.clear();
    }

    auto* middle = new QWidget(inputArea);
    inputLayout->addWidget(middle, 1);
    auto* middleLayout = new QHBoxLayout(middle);
    middleLayout->setContentsMargins(0, 0, 0, 0);

    // left side: the blend slider between its two labels
    auto* left = new QWidget(middle);
    middleLayout->addWidget(left, 0);
    auto* leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    auto* upper = new QLabel("filtered", left);
    upper->setFont(uiFont(12));
    leftLayout->addWidget(upper, 0, Qt::AlignHCenter);
    filterPercent_slider = new RealSlider(1.0, 0.0, 0.01, Qt::Vertical, 250, true, left);
    filterPercent_slider->slider()->setFixedWidth(30);
    filterPercent_slider->setValueFont(uiFont(10));
    filterPercent_slider->setCursor(Qt::PointingHandCursor);
    filterPercent_slider->setTroughRepeat(kBlendTroughDelayMs, kBlendTroughRepeatMs);
    filterPercent_slider->bindVariable(filterPercent_var);
    filterPercent_slider->setChangeHandler([this](double v) { handleFilterPercent(v); });
    filterPercent_slider->setProperty(kWheelProperty, kWheelBlend);
    bindHover(filterPercent_slider);
    leftLayout->addWidget(filterPercent_slider, 0, Qt::AlignHCenter);
    auto* lower = new QLabel("original", left);
    lower->setFont(uiFont(12));
    leftLayout->addWidget(lower, 0, Qt::AlignHCenter);
    leftLayout->addStretch(1);

    // right side: the waterfall and the bar of buttons under it
    auto* right = new QWidget(middle);
    middleLayout->addWidget(right, 1);
    auto* rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    canvas = new ImageCanvas(kCanvasWidth, kCanvasHeight, right);
    canvas->viewport()->setCursor(Qt::CrossCursor);
    canvas->setProperty(kWheelProperty, kWheelBlend);
    rightLayout->addWidget(canvas, 0, Qt::AlignTop | Qt::AlignLeft);

    auto* bar = new QWidget(right);
    rightLayout->addWidget(bar, 0, Qt::AlignLeft);
    rightLayout->addStretch(1);
    auto* barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(0, 0, 0, 0);
    barLayout->addSpacing(75);
    stats_btn_widget = makeButton(bar, "info", true);
    connect(stats_btn_widget, &QPushButton::clicked, this, [this] { show_infoWindow(); });
    bindHover(stats_btn_widget);
    barLayout->addWidget(stats_btn_widget);
    graph_btn_widget = makeButton(bar, "graph", true);
    connect(graph_btn_widget, &QPushButton::clicked, this, [this] { handleGraphButton(); });
    bindHover(graph_btn_widget);
    barLayout->addWidget(graph_btn_widget);
    settings_btn_widget = makeButton(bar, "options", true);
    connect(settings_btn_widget, &QPushButton::clicked, this, [this] { loadSettingWindow(); });
    bindHover(settings_btn_widget);
    barLayout->addWidget(settings_btn_widget);

    auto* volumeFrame = new QWidget(bar);
    barLayout->addWidget(volumeFrame);
    auto* volumeLayout = new QHBoxLayout(volumeFrame);
    volumeLayout->setContentsMargins(0, 0, 0, 0);
    volume_label = new QLabel(" volume", volumeFrame);
    volume_label->setFont(uiFont(12));
    volume_label->setProperty(kWheelProperty, kWheelVolume);
    volumeLayout->addWidget(volume_label);
    volSlider = new RealSlider(-2.0, 2.0, 0.1, Qt::Horizontal, 150, true, volumeFrame);
    volSlider->setCursor(Qt::PointingHandCursor);
    volSlider->bindVariable(post_gain_var);
    volSlider->setChangeHandler([this](double v) { handleVolume(v); });
    volSlider->setProperty(kWheelProperty, kWheelVolume);
    bindHover(volSlider);
    volumeLayout->addWidget(volSlider);
    volumeLayout->addSpacing(5);

    mute_btn_widget = makeButton(bar, "mute", true);
    connect(mute_btn_widget, &QPushButton::clicked, this, [this] { handleMuteButton(); });
    live_btn_widget = makeButton(bar, "live", false);
    connect(live_btn_widget, &QPushButton::clicked, this, [this] { handleLiveButton(); });
    bypass_btn_widget = makeButton(bar, "bypass", true);
    connect(bypass_btn_widget, &QPushButton::clicked, this, [this] { handleBypassButton(); });
    for (QPushButton* b : {mute_btn_widget, live_btn_widget, bypass_btn_widget}) {
        bindHover(b);
        b->setProperty(kWheelProperty, kWheelVolume);
        barLayout->addWidget(b);
    }
    for (QPushButton* b : {stats_btn_widget, graph_btn_widget, settings_btn_widget, mute_btn_widget,
                           bypass_btn_widget})
        setSunken(b, false);

    // The status line keeps a fixed 150 x 20 box whatever its text.
    auto* statusFrame = new QWidget(bar);
    statusFrame->setFixedSize(150, 20);
    barLayout->addWidget(statusFrame);
    cbDrift_label = new QLabel("", statusFrame);
    cbDrift_label->setFont(uiFont(12));
    cbDrift_label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    cbDrift_label->setGeometry(0, 0, 150, 20);

    img = QImage(kCanvasWidth, kCanvasHeight, QImage::Format_RGB32);
    img.fill(Qt::white);
    image_on_canvas = canvas->canvasScene()->addPixmap(QPixmap::fromImage(img));
    image_on_canvas->setPos(0, 0);
    canvas->onLeftClick = [this](double x, double y) { buttonClickOnCanvas(x, y); };

    describeControls(*this);
    handleLiveButton(false);
    centerWindow(root);
    after_id = after(kFirstTimerPassMs, [this] { guiTimerFunction(); });
}

void clientGui::runGui() {
    buildMainWindow();
    args.root->show();
    QApplication::exec();
    std::cout << "finished gui mainloop..." << std::endl;
}

void clientGui::buttonClickOnCanvas(double x, double y) {
    if (kPlotLeft < x && x < kPlotLeft + kPlotWidth && kPlotTop < y && y < kPlotTop + kPlotHeight) {
        const double fraction = (kPlotWidth - (x - kPlotLeft)) / kPlotWidth;
        if (args.graph) args.graph->set_time_shift(fraction);
        if (live_btn_widget) live_btn_widget->setEnabled(true);
    } else {
        if (args.graph) args.graph->clear_time_shift();
        handleLiveButton(false);
    }
}

QRect clientGui::centeredGeometry(int screenWidth, int screenHeight, int width, int height,
                                  int xOffset, int yOffset) {
    const double x = screenWidth / 2.0 - width / 2.0 + xOffset;
    const double y = screenHeight / 2.0 - height / 2.0 - 50 + yOffset;
    return QRect(static_cast<int>(x), static_cast<int>(y), width, height);
}

void clientGui::centerWindow(QWidget* win, int xOffset, int yOffset) {
    if (!win) return;
    QScreen* screen =
        args.root && args.root->screen() ? args.root->screen() : QApplication::primaryScreen();
    const QSize screenSize = screen ? screen->geometry().size() : QSize(0, 0);
    win->ensurePolished();
    if (win->layout()) win->layout()->activate();
    const int width = std::max(win->width(), win->sizeHint().width());
    const int height = std::max(win->height(), win->sizeHint().height());
    const QRect centred =
        centeredGeometry(screenSize.width(), screenSize.height(), width, height, xOffset, yOffset);
    win->setGeometry(screen ? keepInside(centred, screen->availableGeometry()) : centred);
}

QRect clientGui::keepInside(const QRect& window, const QRect& available) {
    if (available.isEmpty() || available.contains(window)) return window;
    // The far edge first, then the near one, so the near edge wins for an oversized window.
    const int x =
        std::max(available.left(), std::min(window.x(), available.right() + 1 - window.width()));
    const int y =
        std::max(available.top(), std::min(window.y(), available.bottom() + 1 - window.height()));
    return QRect(x, y, window.width(), window.height());
}

void clientGui::quitAfterWindowClosed() {
    std::cout << "closing gui scheduler..." << std::endl;
    while (!pending_.empty()) after_cancel(pending_.begin()->first);
    std::cout << "destroying main window..." << std::endl;
    if (login_screen) {
        login_screen->deleteLater();
        login_screen = nullptr;
    }
    if (args.root) {
        QWidget* root = args.root;
        args.root = nullptr;
        // Every widget goes with the window; late calls from other threads must find none.
        forgetWidgets();
        root->hide();
        root->deleteLater();
    }
    QApplication::quit();
}

void clientGui::forgetWidgets() {
    settingsWindowOpen = false;
    reportsWindowOpen = false;
    logWindowOpen = false;
    model_combobox = nullptr;
    filterPercent_slider = nullptr;
    canvas = nullptr;
    image_on_canvas = nullptr;
    line = nullptr;
    placedLineAt = 0;
    stats_btn_widget = graph_btn_widget = settings_btn_widget = nullptr;
    volume_label = nullptr;
    volSlider = nullptr;
    mute_btn_widget = live_btn_widget = bypass_btn_widget = nullptr;
    cbDrift_label = nullptr;
    forgetSettingsWidgets();
    login_screen = nullptr;
    login_message_label = nullptr;
    username_entry = password_entry = nullptr;
    login_btn_widget = nullptr;
    forgetReportWidgets();
    log_screen = nullptr;
    followLog_widget = nullptr;
    log_data = nullptr;
}
}  // namespace hush
