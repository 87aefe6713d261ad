#pragma once
// The main window's controls and their look: created in the order the
// window's template creates them, styled, placed over the background
// picture, stacked, and given their pictures and texts. What the controls do
// by themselves lives here too: the PIN field's masking, the placeholder
// selection, the progress bar's stepping. When each control shows, and what
// a click means, is the dialog's business.
#include <QObject>

#include "ui/DialogEvents.h"
#include "ui/SavedIdFile.h"
#include "ui/UiTextTable.h"
#include "ui/flow/ConnectWorker.h"
#include "ui/flow/DialogLayout.h"
#include "ui/flow/PinFieldEcho.h"

class QCheckBox;
class QDialog;
class QLabel;
class QLineEdit;
class QProgressBar;
class QTimer;

namespace halvex {

class ImageButton;
class PictureWidget;

class DialogWidgets : public QObject {
public:
    // Creates the controls as children of dialog and sets its font.
    explicit DialogWidgets(QDialog& dialog);

    // Sizes the window to its client area, places every control, loads the
    // pictures, and sets the stacking and keyboard order.
    void arrange();
    // The fields' first contents. The PIN field shows in clear only while
    // it holds the placeholder put there in place of a saved PIN.
    void fillFields(const InitialFields& initial, bool pinFromFile);
    // The language's captions; the fields' placeholders are these texts' too.
    void setCaptions(const UiTextTable& texts);
    void colourProgressBar();

    // The fields and captions wait for the window's fade-in; then the ID
    // field takes the keyboard.
    void hideUntilFadedIn();
    void showFadedIn();

    // The progress bar shows and steps only while an attempt runs.
    void startProgress();
    void stopProgress();

    FieldTexts fieldTexts() const;
    bool saveIdChecked() const;
    bool pinMasked() const;
    void setConnectCaption(std::u16string_view caption);

    QWidget* control(DialogControl id) const;
    ImageButton* connectButton() const { return connectButton_; }
    ImageButton* exitButton() const { return exitButton_; }
    ImageButton* minimiseButton() const { return minimiseButton_; }
    QProgressBar* progressBar() const { return progressBar_; }

protected:
    // A field that still holds its placeholder text selects it all when it
    // takes the focus, so typing replaces it instead of adding to it.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void style();
    void onPinEdited();

    QDialog& dialog_;
    const UiTextTable* texts_ = nullptr;

    // Children of the dialog, which deletes them.
    QLineEdit *idField_, *pinField_;
    QCheckBox* saveIdBox_;
    ImageButton *connectButton_, *exitButton_, *minimiseButton_;
    QLabel *idLabel_, *pinLabel_, *connectCaption_, *exitCaption_;
    PictureWidget* background_;
    QProgressBar* progressBar_;
    QTimer* progressTimer_;  // a child of this object

    ProgressBarModel progress_;
    PinFieldEcho pinEcho_{false};
};

}  // namespace halvex
