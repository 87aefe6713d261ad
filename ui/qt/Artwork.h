#pragma once
// The window's pictures, drawn in code at their fixed sizes so the program
// ships no image files of its own besides the exported desktop icon.
#include <QIcon>
#include <QImage>

namespace halvex {

// 339 x 226: the dialog's background, laid out for the 333 x 260 client area
// it is stretched over.
QImage backgroundPicture();

enum class ButtonArt { Connect, Exit };
enum class ButtonLook { Normal, Pressed };
// 111 x 38.
QImage buttonPicture(ButtonArt art, ButtonLook look);
// 26 x 18.
QImage minimisePicture();

// The application icon, square, at any of the sizes in kIconSizes.
QImage iconPicture(int size);
QIcon applicationIcon();

}  // namespace halvex
