/*
 * Builds and styles the small Qt controls that windows share, and turns configuration values into
 * text or numbers. The controls made by makeCheck and makeEntry follow an InterfaceVar through its
 * changed signal, but only the entry writes the user's typing back. New widgets are owned by the
 * parent passed in, so no caller deletes them separately. showImage stands apart: it checks raw
 * RGB bytes, converts them and hands the result to a canvas item.
 */
#include "core/ui/widget_helpers.h"

#include <QCheckBox>
#include <QFrame>
#include <QGraphicsPixmapItem>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextCursor>
#include <QWidget>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "core/shared/worker_queues.h"
#include "core/ui/interface_var.h"

namespace hush::ui {

QFont uiFont(int size) {
    return QFont(kFontFamily, size);
}

// Strings are returned as they are, because dump() would wrap them in quotes. Booleans become "1"
// or "0", the form makeCheck compares against; a number such as 0.5 becomes "0.5".
std::string varText(const ConfigDict& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_boolean()) return value.get<bool>() ? "1" : "0";
    if (value.is_null()) return "";
    return value.dump();
}

// Fractions are cut toward zero, so 2.9 gives 2. In text, stoll reads the leading digits, so
// "12ms" gives 12, while "abc" or a number too large for long long throws and ends as 0. Null,
// lists and objects also give 0.
long long configInt(const ConfigDict& value) {
    if (value.is_number()) return value.get<long long>();
    if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
    if (value.is_string()) {
        try {
            return std::stoll(value.get<std::string>());
        } catch (const std::exception&) {
            return 0;
        }
    }
    return 0;
}

QString baseName(const std::string& path) {
    return QString::fromStdString(std::filesystem::path(path).filename().string());
}

void setTextColour(QWidget* w, const QColor& colour) {
    QPalette pal = w->palette();
    pal.setColor(QPalette::WindowText, colour);
    pal.setColor(QPalette::ButtonText, colour);
    pal.setColor(QPalette::Text, colour);
    w->setPalette(pal);
}

void setBackground(QWidget* w, const QColor& colour) {
    QPalette pal = w->palette();
    pal.setColor(QPalette::Window, colour);
    pal.setColor(QPalette::Button, colour);
    w->setPalette(pal);
    // A plain child widget does not paint its palette background by itself, so without this the
    // new colour might not show.
    w->setAutoFillBackground(true);
}

void appendLine(QPlainTextEdit* pane, const QString& text) {
    pane->setReadOnly(false);
    // A separate cursor on the document does the insertion, so the pane's own cursor is not sent
    // to the end. Following the new text is a separate step, scrollToEnd.
    QTextCursor cursor(pane->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(text + "\n");
    pane->setReadOnly(true);
}

void scrollToEnd(QPlainTextEdit* pane) {
    pane->verticalScrollBar()->setValue(pane->verticalScrollBar()->maximum());
}

QCheckBox* makeCheck(QWidget* parent, const QString& text, InterfaceVar* var) {
    auto* box = new QCheckBox(text, parent);
    box->setFont(uiFont(12));
    box->setChecked(var->get() == "1");
    QObject::connect(var, &InterfaceVar::changed, box, [box](const QString& v) {
        // Keeps an update that comes from the variable from firing the box's toggled handlers as
        // if the user had clicked.
        const QSignalBlocker block(box);
        box->setChecked(v == "1");
    });
    return box;
}

QLineEdit* makeEntry(QWidget* parent, InterfaceVar* var, int chars, const QFont& font) {
    auto* entry = new QLineEdit(parent);
    entry->setFont(font);
    entry->setText(var->text());
    const QFontMetrics metrics(font);
    entry->setFixedWidth(metrics.horizontalAdvance(QString(chars, '0')) + 10);
    QObject::connect(var, &InterfaceVar::changed, entry, [entry](const QString& v) {
        // setText moves the cursor to the end, so skipping equal text keeps the user's place when
        // their own typing comes back through the variable.
        if (entry->text() != v) entry->setText(v);
    });
    // textEdited fires for typing but not for setText, so the two connections cannot chase each
    // other in a loop.
    QObject::connect(entry, &QLineEdit::textEdited, var, [var](const QString& v) { var->set(v); });
    return entry;
}

QLabel* makeLabel(QWidget* parent, const QString& text) {
    auto* label = new QLabel(text, parent);
    label->setFont(uiFont(12));
    return label;
}

QFrame* makeSeparator(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

QPushButton* makeButton(QWidget* parent, const QString& text, bool checkable) {
    auto* button = new QPushButton(text, parent);
    button->setFont(uiFont(12));
    // Relief: a checkable button shows sunken while checked; the handlers set it explicitly.
    button->setCheckable(checkable);
    // Inside a dialog, an auto-default button could be pressed by the Enter key.
    button->setAutoDefault(false);
    return button;
}

void setSunken(QPushButton* button, bool sunken) {
    if (!button) return;
    // setChecked has no effect on a button that is not checkable, so this must come first.
    button->setCheckable(true);
    button->setChecked(sunken);
}

void bindHover(QWidget* w) {
    w->setProperty(kHoverProperty, true);
}

void showImage(QGraphicsPixmapItem* item, QImage& keep, const RgbImage& image) {
    const std::size_t needed = static_cast<std::size_t>(image.width) * image.height * 3;
    // An 800 x 400 image needs 960000 bytes; spare bytes are accepted, too few are refused before
    // anything reads them.
    if (image.width <= 0 || image.height <= 0 || image.rgb.size() < needed)
        throw std::runtime_error("image of " + std::to_string(image.width) + " x " +
                                 std::to_string(image.height) + " with " +
                                 std::to_string(image.rgb.size()) + " bytes");
    // Read in place, converted once (by the library's vectorised conversion) into the 32-bit
    // layout the screen uses; the pixmap and `keep` share that one raster, which is never written
    // again, so nothing is copied a second time.
    const QImage view(image.rgb.data(), image.width, image.height, image.width * 3,
                      QImage::Format_RGB888);
    keep = view.convertToFormat(QImage::Format_RGB32);
    item->setPixmap(QPixmap::fromImage(keep));
}

}  // namespace hush::ui
