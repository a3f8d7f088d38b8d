#include "core/ui/app_icon.h"

#include <QDir>
#include <QFileInfo>

namespace hush {

namespace {

QIcon installedIcon(const QString& applicationDir) {
    QIcon icon = QIcon::fromTheme(kAppIconName);
    if (!icon.isNull()) return icon;
    // One folder per rendered size ("16x16", ...); the icon reads each file's size itself.
    const QDir hicolor(applicationDir + "/../share/icons/hicolor");
    for (const QString& sizeFolder : hicolor.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString file =
            hicolor.filePath(sizeFolder + "/apps/" + QString::fromLatin1(kAppIconName) + ".png");
        if (QFileInfo(file).isReadable()) icon.addFile(file);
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
