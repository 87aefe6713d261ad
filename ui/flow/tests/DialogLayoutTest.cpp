/*
 * Pins the dialog's geometry in pixels, after conversion from dialog units, along with which
 * controls stay hidden, the tab order and the stacking. The layout tests ask the shared layout
 * tables and functions for their results and compare them with fixed numbers or lists, so moving a
 * control means updating the numbers here too. The last test is separate: it checks what becomes
 * of the window after a connection.
 */
#include "ui/flow/DialogLayout.h"

#include <gtest/gtest.h>

#include <vector>

namespace halvex {
namespace {

TEST(DialogLayoutTest, ClientAreaIs333By260) {
    EXPECT_EQ(toPixels(kDialogClientUnits), (DialogRect{0, 0, 333, 260}));
    EXPECT_EQ(controlPixelRect(DialogControl::backgroundPicture), (DialogRect{0, 0, 333, 260}));
}

TEST(DialogLayoutTest, ControlsConvertCornerByCorner) {
    EXPECT_EQ(controlPixelRect(DialogControl::idField), (DialogRect{79, 83, 184, 30}));
    EXPECT_EQ(controlPixelRect(DialogControl::pinField), (DialogRect{79, 140, 184, 30}));
    // 50 x 16 units: room for the 111 x 38 button pictures.
    EXPECT_EQ(controlPixelRect(DialogControl::connectButton), (DialogRect{43, 188, 112, 40}));
    EXPECT_EQ(controlPixelRect(DialogControl::exitButton), (DialogRect{185, 188, 112, 40}));
    EXPECT_EQ(controlPixelRect(DialogControl::progressBar), (DialogRect{41, 243, 256, 15}));
    EXPECT_EQ(controlPixelRect(DialogControl::connectCaption), (DialogRect{54, 195, 70, 30}));
    EXPECT_EQ(controlPixelRect(DialogControl::exitCaption), (DialogRect{198, 195, 70, 30}));
}

TEST(DialogLayoutTest, MinimiseButtonIsItsPicture) {
    const DialogRect r = controlPixelRect(DialogControl::minimiseButton);
    EXPECT_EQ(r.x, 302);
    EXPECT_EQ(r.y, 3);
    EXPECT_EQ(r.width, kMinimisePictureWidth);
    EXPECT_EQ(r.height, kMinimisePictureHeight);
}

TEST(DialogLayoutTest, CaptionsLieInsideTheirButtons) {
    // With the numbers above, the Connect caption spans x 54 to 124 inside 43 to 155, and y 195 to
    // 225 inside 188 to 228.
    for (auto [caption, button] : {std::pair{DialogControl::connectCaption, DialogControl::connectButton},
                                   std::pair{DialogControl::exitCaption, DialogControl::exitButton}}) {
        const DialogRect c = controlPixelRect(caption);
        const DialogRect b = controlPixelRect(button);
        EXPECT_GE(c.x, b.x);
        EXPECT_GE(c.y, b.y);
        EXPECT_LE(c.x + c.width, b.x + b.width);
        EXPECT_LE(c.y + c.height, b.y + b.height);
    }
}

TEST(DialogLayoutTest, HiddenControlsAreTheCheckBoxMinimiseAndLabels) {
    std::vector<DialogControl> hidden;
    for (const DialogControlSpec& c : dialogControls())
        if (!c.everVisible) hidden.push_back(c.id);
    // The comparison is ordered, so this also fixes where the four stand relative to one another
    // in dialogControls().
    EXPECT_EQ(hidden, (std::vector{DialogControl::saveIdCheckBox, DialogControl::idLabel,
                                   DialogControl::minimiseButton, DialogControl::pinLabel}));
    EXPECT_EQ(dialogControls().size(), 12u);
}

TEST(DialogLayoutTest, TabOrderAndStacking) {
    const auto tabs = tabOrder();
    EXPECT_EQ(std::vector(tabs.begin(), tabs.end()),
              (std::vector{DialogControl::idField, DialogControl::pinField, DialogControl::exitButton,
                           DialogControl::connectButton}));
    const auto stack = visibleStackingBottomToTop();
    // Stops here on an empty list, since front() on it would be undefined.
    ASSERT_FALSE(stack.empty());
    EXPECT_EQ(stack.front(), DialogControl::backgroundPicture);
    // Position in bottom-to-top order: smaller is lower, so a caption must come after its button
    // to be drawn over it.
    const auto at = [&](DialogControl id) { return std::find(stack.begin(), stack.end(), id) - stack.begin(); };
    EXPECT_LT(at(DialogControl::connectButton), at(DialogControl::connectCaption));
    EXPECT_LT(at(DialogControl::exitButton), at(DialogControl::exitCaption));
}

}  // namespace
}  // namespace halvex

#include "ui/flow/HideAfterConnect.h"

namespace halvex {
namespace {

// With no icon to click, a hidden window could not be reached again, so false must give Minimise.
TEST(HideAfterConnectTest, HidesOnlyWhereTheIconCanBringItBack) {
    EXPECT_EQ(windowAfterConnect(true), WindowAfterConnect::HideToTray);
    EXPECT_EQ(windowAfterConnect(false), WindowAfterConnect::Minimise);
}

}  // namespace
}  // namespace halvex
