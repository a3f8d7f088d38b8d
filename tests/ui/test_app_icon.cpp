#include <gtest/gtest.h>

#include <QIcon>
#include <QImage>
#include <QWidget>

#include <filesystem>
#include <fstream>

#include "core/ui/app_icon.h"
#include "tests/ui/gui_rig.h"

namespace hush {
namespace {

// An installed tree (bin/ beside share/icons/hicolor) and a working folder, in a scratch folder;
// the icon theme is pointed at an empty folder, so an icon installed on this machine plays no
// part.
struct WindowIconTest : ::testing::Test {
    std::filesystem::path dir;
    QStringList oldThemePaths = QIcon::themeSearchPaths();
    void SetUp() override {
        test::app();
        char tmpl[] = "/tmp/hush_icon_XXXXXX";
        dir = mkdtemp(tmpl);
        std::filesystem::create_directories(dir / "prefix/bin");
        std::filesystem::create_directories(dir / "themes");
        QIcon::setThemeSearchPaths({QString::fromStdString((dir / "themes").string())});
    }
    void TearDown() override {
        QIcon::setThemeSearchPaths(oldThemePaths);
        std::filesystem::remove_all(dir);
    }
    void install(int size) {
        const auto folder = dir / "prefix/share/icons/hicolor" /
                            (std::to_string(size) + "x" + std::to_string(size)) / "apps";
        std::filesystem::create_directories(folder);
        QImage image(size, size, QImage::Format_RGB32);
        image.fill(Qt::blue);
        ASSERT_TRUE(image.save(QString::fromStdString((folder / "hushline.png").string())));
    }
    QString path(const char* name) { return QString::fromStdString((dir / name).string()); }
    QIcon icon() { return windowIcon(path("Radio.ico"), path("prefix/bin")); }
};

TEST_F(WindowIconTest, WorkingFolderIconFirstThenTheInstalledIconElseNone) {
    EXPECT_TRUE(icon().isNull());  // neither: the toolkit's default

    install(32);
    install(64);
    EXPECT_EQ(icon().availableSizes(), (QList<QSize>{QSize(32, 32), QSize(64, 64)}));

    // A file that is no image does not hide the installed icon.
    std::ofstream(dir / "Radio.ico") << "not an icon";
    EXPECT_EQ(icon().availableSizes(), (QList<QSize>{QSize(32, 32), QSize(64, 64)}));

    QImage ico(48, 48, QImage::Format_ARGB32);
    ico.fill(Qt::red);
    ASSERT_TRUE(ico.save(path("Radio.ico"), "ICO"));
    EXPECT_EQ(icon().availableSizes(), (QList<QSize>{QSize(48, 48)}));
}

}  // namespace
}  // namespace hush
