#pragma once

#include <QIcon>
#include <QString>

namespace hush {

// The name of the installed icon in the hicolor theme and of the desktop entry.
inline constexpr const char* kAppIconName = "hushline";

// The window icon: the icon file in the working folder when it can be read (the demo ships
// "Radio.ico" there), otherwise the installed icon, found through the icon theme or beside the
// program (applicationDir/../share/icons/hicolor), so a menu launch shows it too. A null icon
// when neither exists: the window then opens with the toolkit's default.
QIcon windowIcon(const QString& workingFolderIcon, const QString& applicationDir);

}  // namespace hush
