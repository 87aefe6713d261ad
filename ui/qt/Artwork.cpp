/*
 * Paints the dialog's background, the button faces and the application icon with QPainter into
 * images of fixed size. Each picture starts from blankImage() and is layered back to front, so the
 * order of the drawing calls decides what covers what. The background takes the places of the
 * fields and the progress bar from the dialog layout, while its header and hairline use fixed
 * coordinates. A QGuiApplication must exist first: backgroundPicture() draws text and
 * applicationIcon() makes pixmaps.
 */
#include "ui/qt/Artwork.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include "ui/flow/DialogLayout.h"

namespace halvex {
namespace {

const QColor kNavyTop(0x12, 0x3a, 0x5c);
const QColor kNavyBottom(0x0a, 0x1f, 0x33);
const QColor kAccent(127, 218, 242);  // the progress bar's colour
const QColor kGlyph(0x4d, 0x6f, 0x8f);

// A new QImage holds undefined pixels, so it is filled before painting. Opaque images have no
// alpha; the others start transparent, which leaves the corners outside a rounded shape
// see-through.
QImage blankImage(int width, int height, bool opaque) {
    QImage image(width, height, opaque ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied);
    image.fill(opaque ? kNavyBottom : QColor(Qt::transparent));
    return image;
}

// The mark: an arch (the tunnel) over a path that leads into it.
void drawMark(QPainter& p, const QRectF& box, const QColor& color) {
    // The width alone sets the scale, so callers pass a square box.
    const qreal s = box.width();
    // The floor keeps the stroke visible at small sizes: in a 16-pixel icon the box is 13.08 wide,
    // 0.11 of that is 1.44, and 1.6 is used.
    const qreal pen = std::max<qreal>(1.6, s * 0.11);
    p.save();
    p.translate(box.topLeft());
    p.setPen(QPen(color, pen, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    QPainterPath arch;
    arch.moveTo(s * 0.18, s * 0.80);
    arch.lineTo(s * 0.18, s * 0.52);
    // Starts at the left middle of its rectangle, (0.18, 0.52), where the line before it ended,
    // and sweeps clockwise over the top, as negative angles do in Qt.
    arch.arcTo(QRectF(s * 0.18, s * 0.18, s * 0.64, s * 0.68), 180, -180);
    arch.lineTo(s * 0.82, s * 0.80);
    p.drawPath(arch);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    const qreal dot = std::max<qreal>(2.0, s * 0.20);
    p.drawEllipse(QRectF(s * 0.5 - dot / 2, s * 0.60 - dot / 2, dot, dot));
    p.restore();
}

// Leaves its pen and brush set on the painter, unlike drawMark(), and so do the lock and the well;
// set both before drawing further.
void drawPersonGlyph(QPainter& p, QPointF centre) {
    p.setPen(Qt::NoPen);
    p.setBrush(kGlyph);
    p.drawEllipse(QRectF(centre.x() - 4.5, centre.y() - 10, 9, 9));
    QPainterPath body;
    body.addRoundedRect(QRectF(centre.x() - 8, centre.y() + 1, 16, 9), 4.5, 4.5);
    p.drawPath(body);
}

void drawLockGlyph(QPainter& p, QPointF centre) {
    p.setPen(QPen(kGlyph, 2.2));
    p.setBrush(Qt::NoBrush);
    // Arc angles are in sixteenths of a degree. The upper half ends at centre y - 4.5, where the
    // two straight legs take over down to the body.
    p.drawArc(QRectF(centre.x() - 5, centre.y() - 10, 10, 11), 0, 180 * 16);
    p.drawLine(QPointF(centre.x() - 5, centre.y() - 4.5), QPointF(centre.x() - 5, centre.y() - 1));
    p.drawLine(QPointF(centre.x() + 5, centre.y() - 4.5), QPointF(centre.x() + 5, centre.y() - 1));
    p.setPen(Qt::NoPen);
    p.setBrush(kGlyph);
    p.drawRoundedRect(QRectF(centre.x() - 8, centre.y() - 1, 16, 11), 2.5, 2.5);
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(centre.x() - 1.5, centre.y() + 2.5, 3, 3));
}

// A white well around an edit field, with a glyph to the field's left.
void drawWell(QPainter& p, const DialogRect& field, bool lock) {
    // The left edge is fixed at 36 and the right one lies 7 past the field. For the ID field at
    // (79, 83), 184 x 30, the well runs from 36 to 270 across and from 79 to 117 down.
    const QRectF well(36, field.y - 4, field.x + field.width + 7 - 36, field.height + 8);
    p.setPen(QPen(QColor(255, 255, 255, 60), 1));
    p.setBrush(Qt::white);
    p.drawRoundedRect(well.adjusted(-0.5, -0.5, 0.5, 0.5), 7, 7);
    p.setPen(QPen(QColor(0xdb, 0xe3, 0xeb), 1));
    p.drawLine(QPointF(field.x - 5.5, well.top() + 7), QPointF(field.x - 5.5, well.bottom() - 7));
    const QPointF glyph((36 + field.x - 6) / 2.0, well.center().y());
    if (lock)
        drawLockGlyph(p, glyph);
    else
        drawPersonGlyph(p, glyph);
}

}  // namespace

QImage backgroundPicture() {
    QImage image = blankImage(kBackgroundPictureWidth, kBackgroundPictureHeight, true);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    // Drawn in client-area pixels; the dialog stretches the picture back.
    const DialogRect client = controlPixelRect(DialogControl::backgroundPicture);
    // Scales by 339/333 across and 226/260 down, so shapes look squashed in the image and regain
    // their proportions when it is stretched over the client area.
    p.scale(qreal(kBackgroundPictureWidth) / client.width, qreal(kBackgroundPictureHeight) / client.height);

    QLinearGradient sky(0, 0, 0, client.height);
    sky.setColorAt(0, kNavyTop);
    sky.setColorAt(1, kNavyBottom);
    p.fillRect(QRectF(0, 0, client.width, client.height), sky);

    // Faint concentric arches behind the header: the tunnel motif.
    p.setBrush(Qt::NoBrush);
    for (int i = 0; i < 6; ++i) {
        // Radii run from 70 to 240 while the alpha falls from 26 to 11, so the outer arches fade.
        const qreal r = 70 + i * 34;
        p.setPen(QPen(QColor(kAccent.red(), kAccent.green(), kAccent.blue(), 26 - i * 3), 10));
        p.drawEllipse(QPointF(client.width - 30, 12), r, r);
    }
    QRadialGradient glow(QPointF(client.width * 0.25, 0), client.width * 0.8);
    glow.setColorAt(0, QColor(255, 255, 255, 28));
    glow.setColorAt(1, QColor(255, 255, 255, 0));
    p.fillRect(QRectF(0, 0, client.width, client.height), glow);

    // Header: mark and word.
    drawMark(p, QRectF(38, 20, 34, 34), kAccent);
    QFont word;
    word.setPixelSize(30);
    word.setWeight(QFont::DemiBold);
    word.setLetterSpacing(QFont::PercentageSpacing, 104);
    p.setFont(word);
    p.setPen(Qt::white);
    p.drawText(QRectF(80, 14, 200, 44), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("pellum"));

    drawWell(p, controlPixelRect(DialogControl::idField), false);
    drawWell(p, controlPixelRect(DialogControl::pinField), true);

    // A hairline above the buttons, and a slot that the progress bar fills.
    p.setPen(QPen(QColor(255, 255, 255, 30), 1));
    // Placed by hand between the PIN well, which ends at 174, and the buttons, which start at 188;
    // it does not follow if they move.
    p.drawLine(QPointF(36, 182.5), QPointF(client.width - 36, 182.5));
    const DialogRect bar = controlPixelRect(DialogControl::progressBar);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 18));
    p.drawRoundedRect(QRectF(bar.x, bar.y, bar.width, bar.height).adjusted(0, 3, 0, -3), 3, 3);
    return image;
}

QImage buttonPicture(ButtonArt art, ButtonLook look) {
    QImage image = blankImage(kButtonPictureWidth, kButtonPictureHeight, false);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const bool pressed = look == ButtonLook::Pressed;
    const bool connect = art == ButtonArt::Connect;
    const QColor top = connect ? QColor(0x3c, 0xb4, 0xe0) : QColor(0x79, 0x87, 0x97);
    const QColor bottom = connect ? QColor(0x1c, 0x7f, 0xb3) : QColor(0x50, 0x5d, 0x6b);
    const QColor edge = connect ? QColor(0x12, 0x5f, 0x88) : QColor(0x3a, 0x44, 0x4f);

    // Inset by half a pixel so that the one-pixel outline falls inside the image.
    const QRectF body(0.5, 0.5, kButtonPictureWidth - 1, kButtonPictureHeight - 1);
    QLinearGradient fill(0, 0, 0, kButtonPictureHeight);
    // Pressed (and busy) reads as sunk: darker, lit from below.
    fill.setColorAt(0, pressed ? bottom.darker(125) : top);
    fill.setColorAt(1, pressed ? bottom.darker(105) : bottom);
    p.setPen(QPen(edge, 1));
    p.setBrush(fill);
    p.drawRoundedRect(body, 8, 8);
    if (!pressed) {
        p.setPen(QPen(QColor(255, 255, 255, 90), 1));
        p.drawLine(QPointF(8, 1.5), QPointF(kButtonPictureWidth - 8, 1.5));
    }

    // A glyph at the right end; the caption is drawn over the left part.
    const QPointF c(kButtonPictureWidth - 17, kButtonPictureHeight / 2.0 + (pressed ? 1 : 0));
    p.setPen(QPen(QColor(255, 255, 255, pressed ? 150 : 230), 2.4, Qt::SolidLine, Qt::RoundCap,
                  Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    if (connect) {
        p.drawLine(c + QPointF(-6, 0), c + QPointF(5, 0));
        p.drawPolyline(QPolygonF({c + QPointF(0, -5), c + QPointF(5, 0), c + QPointF(0, 5)}));
    } else {
        // Starts at 125 degrees and turns 290 counter-clockwise, to 55, leaving a 70-degree gap at
        // the top for the upright stroke.
        p.drawArc(QRectF(c.x() - 6.5, c.y() - 5.5, 13, 13), 125 * 16, 290 * 16);
        p.drawLine(c + QPointF(0, -7.5), c + QPointF(0, -1));
    }
    return image;
}

QImage minimisePicture() {
    QImage image = blankImage(kMinimisePictureWidth, kMinimisePictureHeight, false);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 40));
    p.drawRoundedRect(QRectF(0, 0, kMinimisePictureWidth, kMinimisePictureHeight), 4, 4);
    p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(8, 12), QPointF(18, 12));
    return image;
}

QImage iconPicture(int size) {
    QImage image = blankImage(size, size, false);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    const qreal inset = size <= 16 ? 0.5 : s * 0.04;
    const QRectF tile(inset, inset, s - 2 * inset, s - 2 * inset);
    QLinearGradient fill(0, 0, s, s);
    fill.setColorAt(0, QColor(0x2a, 0x9f, 0xd0));
    fill.setColorAt(1, kNavyBottom);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(tile, s * 0.22, s * 0.22);
    // Takes 12 % of the size off both width and height, so the box stays square for drawMark(),
    // and shifts it up by 2 %.
    drawMark(p, tile.adjusted(s * 0.06, s * 0.04, -s * 0.06, -s * 0.08), Qt::white);
    return image;
}

QIcon applicationIcon() {
    QIcon icon;
    // Each size is painted afresh instead of scaled from one picture, so the minimum stroke and
    // dot widths in drawMark() take effect at small sizes.
    for (int size : kIconSizes) icon.addPixmap(QPixmap::fromImage(iconPicture(size)));
    return icon;
}

}  // namespace halvex
