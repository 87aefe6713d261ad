#pragma once
// Where the main dialog's controls sit, which of them the user ever sees,
// and in what order they stack and take the keyboard. The rectangles are in
// dialog units of the window's 12-point font; toPixels() converts them.
#include <array>
#include <span>

namespace halvex {

// Control numbers of the dialog.
enum class DialogControl : int {
    connectButton = 1,
    exitButton = 2,
    idField = 1000,
    saveIdCheckBox = 1001,
    backgroundPicture = 1002,
    pinField = 1003,
    progressBar = 1004,
    minimiseButton = 1006,
    idLabel = 1007,
    pinLabel = 1008,
    connectCaption = 1009,
    exitCaption = 1010,
};

struct DialogRect {
    int x, y, width, height;
    bool operator==(const DialogRect&) const = default;
};

// One dialog unit is 2.25 px across and 2.5 px down at the 12-point font.
// Corners are converted one by one and rounded, so adjoining controls stay
// adjoining after conversion.
DialogRect toPixels(const DialogRect& units);

struct DialogControlSpec {
    DialogControl id;
    DialogRect units;
    bool everVisible;  // false: created, captioned, but never shown
};

// Client area of the dialog in dialog units (148 x 104, so 333 x 260 px).
inline constexpr DialogRect kDialogClientUnits{0, 0, 148, 104};

// Every control, in creation order.
std::span<const DialogControlSpec> dialogControls();
const DialogControlSpec& dialogControl(DialogControl id);

// Pixel rectangles that initialisation gives explicitly, overriding the
// converted template rectangle: the background picture fills the client
// area, and the minimise button is exactly its 26 x 18 picture.
DialogRect controlPixelRect(DialogControl id);

// Picture sizes the artwork is drawn at.
inline constexpr int kBackgroundPictureWidth = 339;
inline constexpr int kBackgroundPictureHeight = 226;
inline constexpr int kButtonPictureWidth = 111;
inline constexpr int kButtonPictureHeight = 38;
inline constexpr int kMinimisePictureWidth = 26;
inline constexpr int kMinimisePictureHeight = 18;
inline constexpr std::array<int, 7> kIconSizes{16, 24, 32, 48, 64, 96, 128};

// What the user sees, bottom to top: the background picture under
// everything, the button pictures under their captions.
std::span<const DialogControl> visibleStackingBottomToTop();

// Keyboard order of the visible tab stops.
std::span<const DialogControl> tabOrder();

// Window title and notification-area tip; the same in every language.
inline constexpr const char* kWindowTitle = "pellum";
inline constexpr const char* kTrayTip = "Pellum";
inline constexpr int kFadeInMs = 1000;
// Screen position of the window's frame at start-up.
inline constexpr int kWindowScreenX = 200;
inline constexpr int kWindowScreenY = 100;

struct Rgb {
    int red, green, blue;
};
inline constexpr Rgb kProgressBackground{223, 223, 223};
inline constexpr Rgb kProgressBar{127, 218, 242};

}  // namespace halvex
