#pragma once
// A button that is only its picture: one image per state, and no text (the
// caption label lying over it carries the words).
#include <QAbstractButton>
#include <QImage>

namespace halvex {

class ImageButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit ImageButton(QWidget* parent = nullptr);

    void setPictures(const QImage& normal, const QImage& pressed, const QImage& focused,
                     const QImage& disabled);
    QSize sizeHint() const override;

    // The picture the button shows in its present state (for tests).
    const QImage& currentPicture() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage normal_, pressed_, focused_, disabled_;
};

// The background picture, stretched over the whole widget.
class PictureWidget : public QWidget {
    Q_OBJECT
public:
    explicit PictureWidget(QWidget* parent = nullptr);
    void setPicture(const QImage& picture);
    const QImage& picture() const { return picture_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage picture_;
};

}  // namespace halvex
