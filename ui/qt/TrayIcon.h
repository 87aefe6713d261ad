#pragma once
// The window's icon in the desktop's notification area: shown with its tip
// from creation until removed, without a menu. The tip may change meanwhile. It reports what the user did
// to it as a TrayClick; what a click means is the dialog's business.
#include <QObject>

class QIcon;
class QString;
class QSystemTrayIcon;

namespace halvex {

// The clicks the icon tells apart. Anything the desktop reports that is none
// of the others counts as a single left click.
enum class TrayClick { Left, Double, Right, Middle };

class TrayIcon : public QObject {
    Q_OBJECT
public:
    TrayIcon(const QIcon& icon, const QString& toolTip, QObject* parent);

    void remove();
    bool shown() const;
    QString toolTip() const;
    void setToolTip(const QString& toolTip);

signals:
    void clicked(TrayClick click);

private:
    QSystemTrayIcon* icon_;
};

}  // namespace halvex
