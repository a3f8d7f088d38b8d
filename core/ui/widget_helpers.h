#pragma once

#include <QColor>
#include <QFont>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <string>

#include "core/shared/run_context.h"

class QCheckBox;
class QFrame;
class QGraphicsPixmapItem;
class QImage;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace hush {

class InterfaceVar;
struct RgbImage;

// Small pieces the interface's windows share: fonts, colours, panes and the controls bound to
// interface variables.
namespace ui {

inline constexpr int kTimerPeriodMs = 500;
inline constexpr int kFirstTimerPassMs = 1000;
inline constexpr int kCanvasWidth = 800;
inline constexpr int kCanvasHeight = 400;
inline constexpr const char* kFontFamily = "DejaVu Sans";
inline constexpr const char* kNoRecordingPlaying = " no recording is playing ";

// Widget properties that route wheel and pointer events to the interface's handlers.
inline constexpr const char* kWheelProperty = "hushWheel";
inline constexpr int kWheelBlend = 1;
inline constexpr int kWheelVolume = 2;
inline constexpr const char* kHoverProperty = "hushHover";

QFont uiFont(int size);
// A configuration value as the text the interface variables hold.
std::string varText(const ConfigDict& value);
// A configuration value read as a whole number; text that is no number counts as 0.
long long configInt(const ConfigDict& value);
QString baseName(const std::string& path);
void setTextColour(QWidget* w, const QColor& colour);
void setBackground(QWidget* w, const QColor& colour);
// Appends one line at the end of a read-only pane (writable only for the append).
void appendLine(QPlainTextEdit* pane, const QString& text);
void scrollToEnd(QPlainTextEdit* pane);

QCheckBox* makeCheck(QWidget* parent, const QString& text, InterfaceVar* var);
QLineEdit* makeEntry(QWidget* parent, InterfaceVar* var, int chars, const QFont& font);
QLabel* makeLabel(QWidget* parent, const QString& text);
QFrame* makeSeparator(QWidget* parent);
QPushButton* makeButton(QWidget* parent, const QString& text, bool checkable);
// Drawn sunken or raised; the handlers set the relief explicitly.
void setSunken(QPushButton* button, bool sunken);
// Every secondary window closes this one way: the pointer is cleared first (the window counts as
// closed from then on), then the window is hidden and deleted once control returns to the loop.
template <class Window>
void closeWindow(QPointer<Window>& window) {
    if (!window) return;
    Window* w = window;
    window.clear();
    w->hide();
    w->deleteLater();
}
// Shows a worker's image in its canvas item; `keep` holds the picture the item shows. Throws on
// an image whose size and bytes disagree.
void showImage(QGraphicsPixmapItem* item, QImage& keep, const RgbImage& image);
// Routes the pointer's entering and leaving to the hover handlers.
void bindHover(QWidget* w);

}  // namespace ui
}  // namespace hush
