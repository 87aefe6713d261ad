// Writes the application icon as PNG files for the desktop's icon theme:
// <dir>/<n>x<n>/apps/halvex.png for every icon size. With --all, the
// window's pictures are written to <dir> as well, for looking at them.
#include <QDir>
#include <QGuiApplication>
#include <QString>
#include <cstdio>
#include <cstring>

#include "ui/flow/DialogLayout.h"
#include "ui/qt/Artwork.h"

namespace {

bool save(const QImage& image, const QString& path) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (image.save(path, "PNG")) return true;
    std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <directory> [--all]\n", argv[0]);
        return 2;
    }
    // Drawing needs no display; text in the pictures needs the font system.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QString dir = QString::fromLocal8Bit(argv[1]);
    bool ok = true;
    for (int size : halvex::kIconSizes)
        ok &= save(halvex::iconPicture(size), QStringLiteral("%1/%2x%2/apps/halvex.png").arg(dir).arg(size));
    if (argc > 2 && std::strcmp(argv[2], "--all") == 0) {
        using halvex::ButtonArt;
        using halvex::ButtonLook;
        ok &= save(halvex::backgroundPicture(), dir + QStringLiteral("/background.png"));
        ok &= save(halvex::buttonPicture(ButtonArt::Connect, ButtonLook::Normal), dir + QStringLiteral("/connect.png"));
        ok &= save(halvex::buttonPicture(ButtonArt::Connect, ButtonLook::Pressed),
                   dir + QStringLiteral("/connect-pressed.png"));
        ok &= save(halvex::buttonPicture(ButtonArt::Exit, ButtonLook::Normal), dir + QStringLiteral("/exit.png"));
        ok &= save(halvex::minimisePicture(), dir + QStringLiteral("/minimise.png"));
    }
    return ok ? 0 : 1;
}
