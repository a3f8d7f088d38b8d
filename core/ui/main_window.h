#pragma once

#include <QColor>
#include <QImage>
#include <QString>
#include <QWidget>

#include <string>
#include <vector>

#include "core/shared/worker_queues.h"

class QComboBox;
class QGraphicsPixmapItem;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QStatusBar;

namespace hush {

class clientGui;
class ImageCanvas;
class RealSlider;

// Shown beside the status line while the squelch recorder writes a file.
inline constexpr const char* kRecText = "rec";

// The main window, the run context's root: the filter model choice, the blend slider, the
// waterfall and the bar of buttons under it, and the status bar at the bottom. Its controls call
// the interface's handlers; the interface shows its state through the calls below. Every widget
// is null until build().
class MainWindow : public QWidget {
    Q_OBJECT
  public:
    explicit MainWindow(clientGui& gui);

    // Titles the window, fills it with the controls and binds them to the interface's handlers.
    void build();

    // ---- what the interface shows in it ------------------------------------------------------
    int modelCount() const;
    QString modelText() const;  // the entry shown, "" when none
    // Shows entry index without running the selection handler; false when there is none.
    bool showModel(int index);
    // The list's entries, showing entry showIndex; without it, the list keeps showing `kept`.
    // True when entry showIndex is shown.
    bool listModels(const std::vector<std::string>& descriptions, int showIndex,
                    const QString& kept);
    // After a choice from the list the keys go back to the window, not to the list.
    void leaveModelList();
    double blend() const;  // 0.5, the variable's start, before the slider exists
    void setBlend(double value);
    double volume() const;  // 0 before the slider exists
    void setVolume(double value);
    void setLiveEnabled(bool enabled);
    void showGraphOriginal(bool original);
    void showMuted(bool muted);
    void showBypassed(bool bypassed);
    void showWaterfall(const RgbImage& image);
    void showClipping(bool clipping);
    void setStatusLine(const QString& text);
    void setDriftStatus(const QString& text, const QColor& colour);
    void showHistoryFileState(bool saveEnabled, bool recording);

    // ---- its widgets -------------------------------------------------------------------------
    // The bottom line: what keeps the audio from streaming, or that it streams.
    QStatusBar* statusBar() const { return statusBar_; }
    QLabel* statusLineLabel() const { return statusLine_; }
    QComboBox* modelCombobox() const { return modelCombobox_; }
    RealSlider* filterPercentSlider() const { return filterPercent_; }
    ImageCanvas* canvas() const { return canvas_; }
    const QImage& image() const { return img_; }
    const QGraphicsPixmapItem* imageOnCanvas() const { return imageOnCanvas_; }
    QPushButton* statsButton() const { return statsButton_; }
    QPushButton* graphButton() const { return graphButton_; }
    QPushButton* settingsButton() const { return settingsButton_; }
    QLabel* volumeLabel() const { return volumeLabel_; }
    RealSlider* volumeSlider() const { return volSlider_; }
    QPushButton* muteButton() const { return muteButton_; }
    QPushButton* liveButton() const { return liveButton_; }
    QPushButton* bypassButton() const { return bypassButton_; }
    QLabel* cbDriftLabel() const { return cbDrift_; }
    QPushButton* saveButton() const { return saveButton_; }  // grey while saving
    QLabel* recLabel() const { return recLabel_; }           // kRecText while recording

  private slots:
    // The controls, each handing over to the interface's handler.
    void modelChosen();
    void blendMoved(double value);
    void volumeMoved(double value);
    void canvasClicked(double x, double y);
    void infoPressed();
    void graphPressed();
    void optionsPressed();
    void mutePressed();
    void livePressed();
    void bypassPressed();
    void savePressed();

  private:
    // The window's parts, top to bottom and left to right.
    QWidget* buildModelRow(QWidget* parent);
    QWidget* buildBlendColumn(QWidget* parent);
    ImageCanvas* buildCanvas(QWidget* parent);
    QStatusBar* buildStatusBar(QWidget* parent);
    QWidget* buildButtonBar(QWidget* parent);
    QWidget* buildVolume(QWidget* bar);
    void buildStatusFrame(QWidget* bar, QHBoxLayout* barLayout);
    void buildSaveButton(QWidget* bar, QHBoxLayout* barLayout);
    void buildRecIndicator(QWidget* bar, QHBoxLayout* barLayout);
    QPushButton* barButton(QWidget* bar, const QString& text, bool checkable,
                           void (MainWindow::*handler)());
    // A switch on the bar: red and pressed while on.
    static void showSwitch(QPushButton* button, bool on);

    clientGui& gui_;
    QStatusBar* statusBar_ = nullptr;
    QLabel* statusLine_ = nullptr;
    QComboBox* modelCombobox_ = nullptr;
    RealSlider* filterPercent_ = nullptr;
    ImageCanvas* canvas_ = nullptr;
    QImage img_;
    QGraphicsPixmapItem* imageOnCanvas_ = nullptr;  // lives in the canvas's scene
    QPushButton* statsButton_ = nullptr;
    QPushButton* graphButton_ = nullptr;
    QPushButton* settingsButton_ = nullptr;
    QLabel* volumeLabel_ = nullptr;
    RealSlider* volSlider_ = nullptr;
    QPushButton* muteButton_ = nullptr;
    QPushButton* liveButton_ = nullptr;
    QPushButton* bypassButton_ = nullptr;
    QLabel* cbDrift_ = nullptr;
    QPushButton* saveButton_ = nullptr;
    QLabel* recLabel_ = nullptr;
};

}  // namespace hush
