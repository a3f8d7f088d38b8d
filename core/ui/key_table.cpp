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

// ==== keys forwarded as they are ==============================================================

void clientGui::handleLKey() {
    handleLiveButton();
}
void clientGui::handleMKey() {
    handleMuteButton();
}
void clientGui::handleBKey() {
    handleBypassButton();
}
void clientGui::handleOKey() {
    loadSettingWindow();
}
void clientGui::handleQKey() {
    quitAfterWindowClosed();
}
void clientGui::handle1Key() {
    handleNum(0);
}
void clientGui::handle2Key() {
    handleNum(1);
}
void clientGui::handle3Key() {
    handleNum(2);
}
void clientGui::handle4Key() {
    handleNum(3);
}
void clientGui::handle5Key() {
    handleNum(4);
}
void clientGui::handle6Key() {
    handleNum(5);
}
void clientGui::handle7Key() {
    handleNum(6);
}
void clientGui::handle8Key() {
    handleNum(7);
}
void clientGui::handle9Key() {
    handleNum(8);
}
void clientGui::handleEscKey() {
    settingsWindowClosed();
}

bool clientGui::handleKey(QEvent* event) {
    auto* key = static_cast<QKeyEvent*>(event);
    // The keypad's keys are other keys (its plus and minus are not bound).
    if (key->modifiers() & Qt::KeypadModifier) return false;
    switch (key->key()) {
        case Qt::Key_Up:
            handleUpKey();
            return true;
        case Qt::Key_Down:
            handleDownKey();
            return true;
        case Qt::Key_Left:
            handleLeftKey();
            return true;
        case Qt::Key_Right:
            handleRightKey();
            return true;
        case Qt::Key_Home:
            handleHomeKey();
            return true;
        case Qt::Key_End:
            handleEndKey();
            return true;
        default:
            break;
    }
    const QString text = key->text();
    if (text.size() != 1) return false;
    const QChar c = text.at(0);
    if (c == '+' || c == '=') return handlePlusKey(), true;
    if (c == '-') return handleMinusKey(), true;
    // Only the unshifted letters are bound.
    if (c == 'l') return handleLKey(), true;
    if (c == 'm') return handleMKey(), true;
    if (c == 'b') return handleBKey(), true;
    if (c == 'o') return handleOKey(), true;
    if (c == 'q') return handleQKey(), true;
    if (c >= '1' && c <= '9') {
        handleNum(c.digitValue() - 1);
        return true;
    }
    return false;
}

}  // namespace hush
