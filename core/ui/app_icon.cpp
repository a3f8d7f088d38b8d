#include "core/ui/app_icon.h"

#include <QDir>
#include <QFileInfo>

namespace hush {

namespace {

// The sizes rendered from the drawing at build time.
constexpr int kIconSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};

QIcon installedIcon(const QString& applicationDir) {
    QIcon icon = QIcon::fromTheme(kAppIconName);
    if (!icon.isNull()) return icon;
    const QDir hicolor(applicationDir + "/../share/icons/hicolor");
    for (int size : kIconSizes) {
        const QString file = hicolor.filePath(
            QString("%1x%1/apps/%2.png").arg(size).arg(QString::fromLatin1(kAppIconName)));
        if (QFileInfo(file).isReadable()) icon.addFile(file, QSize(size, size));
    }
    return icon;
}

}  // namespace

QIcon windowIcon(const QString& workingFolderIcon, const QString& applicationDir) {
    // QIcon loads lazily: only a file that yields at least one size counts as readable.
    const QIcon fromFile(workingFolderIcon);
    if (QFileInfo(workingFolderIcon).isReadable() && !fromFile.availableSizes().isEmpty())
        return fromFile;
    return installedIcon(applicationDir);
}

}  // namespace hush
