/*
 * Draws a button and a backdrop purely from images given by the caller. Storing pictures queues a
 * repaint, and each paint of the button asks currentPicture afresh which image fits its state, so
 * no copy of that state is kept here.
 */
#include "ui/qt/ImageButton.h"

#include <QPainter>

namespace halvex {

ImageButton::ImageButton(QWidget* parent) : QAbstractButton(parent) {
    setFocusPolicy(Qt::StrongFocus);
}

void ImageButton::setPictures(const QImage& normal, const QImage& pressed, const QImage& focused,
                              const QImage& disabled) {
    normal_ = normal;
    pressed_ = pressed;
    focused_ = focused;
    disabled_ = disabled;
    update();
}

QSize ImageButton::sizeHint() const { return normal_.isNull() ? QSize(16, 16) : normal_.size(); }

const QImage& ImageButton::currentPicture() const {
    // The order settles overlapping states: disabled beats pressed, and pressed beats focused.
    if (!isEnabled()) return disabled_;
    if (isDown()) return pressed_;
    if (hasFocus()) return focused_;
    return normal_;
}

void ImageButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QImage& picture = currentPicture();
    // Centred and unscaled: a picture 100 wide in a button 120 wide starts at x = 10, and a larger
    // one gets a negative offset.
    const QPoint at((width() - picture.width()) / 2, (height() - picture.height()) / 2);
    p.drawImage(at, picture);
    // The focused picture is the normal one, so keyboard users get a thin
    // ring to see where Space would go.
    if (hasFocus() && isEnabled()) {
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor(255, 255, 255, 170), 1, Qt::DotLine));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(picture.rect()).translated(at).adjusted(3.5, 3.5, -3.5, -3.5), 5, 5);
    }
}

PictureWidget::PictureWidget(QWidget* parent) : QWidget(parent) {
    // Qt no longer erases the widget before a paint, so paintEvent has to fill it.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void PictureWidget::setPicture(const QImage& picture) {
    picture_ = picture;
    update();
}

void PictureWidget::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(rect(), picture_);
}

}  // namespace halvex
