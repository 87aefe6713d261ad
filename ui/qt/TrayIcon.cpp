/*
 * Wraps the system tray icon and turns its activation reasons into the program's own click kinds,
 * sent out through clicked. The tip and the connection are in place before the icon shows.
 */
#include "ui/qt/TrayIcon.h"

#include <QSystemTrayIcon>

namespace halvex {

namespace {

TrayClick trayClick(QSystemTrayIcon::ActivationReason reason) {
    switch (reason) {
        case QSystemTrayIcon::DoubleClick: return TrayClick::Double;
        case QSystemTrayIcon::Context: return TrayClick::Right;
        case QSystemTrayIcon::MiddleClick: return TrayClick::Middle;
        // A plain left click arrives as Trigger and lands here, as does Unknown.
        default: return TrayClick::Left;
    }
}

}  // namespace

TrayIcon::TrayIcon(const QIcon& icon, const QString& toolTip, QObject* parent)
    : QObject(parent), icon_(new QSystemTrayIcon(icon, this)) {
    icon_->setToolTip(toolTip);
    connect(icon_, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) { emit clicked(trayClick(reason)); });
    icon_->show();
}

// The icon object outlives this call, so its tip can still be read and set.
void TrayIcon::remove() { icon_->hide(); }
bool TrayIcon::shown() const { return icon_->isVisible(); }
QString TrayIcon::toolTip() const { return icon_->toolTip(); }
void TrayIcon::setToolTip(const QString& toolTip) { icon_->setToolTip(toolTip); }

}  // namespace halvex
