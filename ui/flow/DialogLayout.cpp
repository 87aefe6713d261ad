/*
 * Answers where a dialog control sits in pixels and in what order the controls stack and take the
 * keyboard, all from constant tables. A lookup goes from the control number to its table row and
 * then through toPixels; controlPixelRect steps in for the two controls that don't keep their
 * template size. The returned spans and references point into static tables, so callers may hold
 * them for the whole run.
 */
#include "ui/flow/DialogLayout.h"

#include <cmath>

namespace halvex {
namespace {

// Template order; the rectangles and visibility are the window's design.
constexpr DialogControlSpec kControls[] = {
    {DialogControl::idField, {35, 33, 82, 12}, true},
    {DialogControl::pinField, {35, 56, 82, 12}, true},
    {DialogControl::saveIdCheckBox, {37, 57, 75, 10}, false},
    {DialogControl::connectButton, {19, 75, 50, 16}, true},
    {DialogControl::exitButton, {82, 75, 50, 16}, true},
    {DialogControl::idLabel, {3, 28, 36, 11}, false},
    {DialogControl::backgroundPicture, {0, 0, 151, 106}, true},
    {DialogControl::progressBar, {18, 97, 114, 6}, true},
    {DialogControl::minimiseButton, {134, 1, 14, 12}, false},
    {DialogControl::pinLabel, {2, 46, 41, 9}, false},
    {DialogControl::connectCaption, {24, 78, 31, 12}, true},
    {DialogControl::exitCaption, {88, 78, 31, 12}, true},
};

// Holds the same eight controls that kControls marks as visible; a change to either table needs
// the matching change in the other.
constexpr DialogControl kStacking[] = {
    DialogControl::backgroundPicture, DialogControl::progressBar,   DialogControl::connectButton,
    DialogControl::exitButton,        DialogControl::connectCaption, DialogControl::exitCaption,
    DialogControl::idField,           DialogControl::pinField,
};

constexpr DialogControl kTabOrder[] = {
    DialogControl::idField,
    DialogControl::pinField,
    DialogControl::exitButton,
    DialogControl::connectButton,
};

// Half-way values round up, as the platform's own conversion does.
int scaleUnits(int units, int numerator, int denominator) {
    // Adding 0.5 before floor sends halves upward: y = 33 scales to 82.5 and becomes 83.
    return static_cast<int>(std::floor((units * numerator) / double(denominator) + 0.5));
}
int unitsToX(int units) { return scaleUnits(units, 9, 4); }
int unitsToY(int units) { return scaleUnits(units, 5, 2); }

}  // namespace

DialogRect toPixels(const DialogRect& u) {
    const int left = unitsToX(u.x);
    const int top = unitsToY(u.y);
    // The size is the distance between rounded edges. For idField the edges are 79 and 263, so the
    // width is 184, while 82 units scaled alone would give 185.
    return {left, top, unitsToX(u.x + u.width) - left, unitsToY(u.y + u.height) - top};
}

std::span<const DialogControlSpec> dialogControls() { return kControls; }

const DialogControlSpec& dialogControl(DialogControl id) {
    for (const DialogControlSpec& c : kControls)
        if (c.id == id) return c;
    return kControls[0];  // unreachable: every enumerator is in the table
}

DialogRect controlPixelRect(DialogControl id) {
    if (id == DialogControl::backgroundPicture) return toPixels(kDialogClientUnits);
    DialogRect r = toPixels(dialogControl(id).units);
    if (id == DialogControl::minimiseButton) {
        // The corner stays as converted, at (302, 3); the template size would have come out as 31
        // x 30.
        r.width = kMinimisePictureWidth;
        r.height = kMinimisePictureHeight;
    }
    return r;
}

std::span<const DialogControl> visibleStackingBottomToTop() { return kStacking; }
std::span<const DialogControl> tabOrder() { return kTabOrder; }

}  // namespace halvex
