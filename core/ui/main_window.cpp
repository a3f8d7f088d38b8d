#include "core/ui/main_window.h"

#include <QComboBox>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

#include "core/audio/audio_client.h"
#include "core/network/multiserver_internet.h"
#include "core/network/server_handler.h"
#include "core/shared/graph_api.h"
#include "core/shared/shared_functions.h"
#include "core/soundcard/soundcard.h"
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
constexpr int kBlendTroughRepeatMs = 4;

}  // namespace

// ==== main window =============================================================================

void MainWindow::build(QWidget* root) {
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
    QObject::connect(model_combobox, &QComboBox::activated, &gui_,
                     [this](int) { gui_.handleModelSelection(); });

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
    filterPercent_slider->bindVariable(gui_.filterPercent_var);
    filterPercent_slider->setChangeHandler([this](double v) { gui_.handleFilterPercent(v); });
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
    QObject::connect(stats_btn_widget, &QPushButton::clicked, &gui_,
                     [this] { gui_.show_infoWindow(); });
    bindHover(stats_btn_widget);
    barLayout->addWidget(stats_btn_widget);
    graph_btn_widget = makeButton(bar, "graph", true);
    QObject::connect(graph_btn_widget, &QPushButton::clicked, &gui_,
                     [this] { gui_.handleGraphButton(); });
    bindHover(graph_btn_widget);
    barLayout->addWidget(graph_btn_widget);
    settings_btn_widget = makeButton(bar, "options", true);
    QObject::connect(settings_btn_widget, &QPushButton::clicked, &gui_,
                     [this] { gui_.loadSettingWindow(); });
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
    volSlider->bindVariable(gui_.post_gain_var);
    volSlider->setChangeHandler([this](double v) { gui_.handleVolume(v); });
    volSlider->setProperty(kWheelProperty, kWheelVolume);
    bindHover(volSlider);
    volumeLayout->addWidget(volSlider);
    volumeLayout->addSpacing(5);

    mute_btn_widget = makeButton(bar, "mute", true);
    QObject::connect(mute_btn_widget, &QPushButton::clicked, &gui_,
                     [this] { gui_.handleMuteButton(); });
    live_btn_widget = makeButton(bar, "live", false);
    QObject::connect(live_btn_widget, &QPushButton::clicked, &gui_,
                     [this] { gui_.handleLiveButton(); });
    bypass_btn_widget = makeButton(bar, "bypass", true);
    QObject::connect(bypass_btn_widget, &QPushButton::clicked, &gui_,
                     [this] { gui_.handleBypassButton(); });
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
    canvas->onLeftClick = [this](double x, double y) { gui_.buttonClickOnCanvas(x, y); };
}

}  // namespace hush
