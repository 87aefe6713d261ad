/*
 * Creates, styles, places and updates the dialog's child widgets. The constructor creates and
 * styles them; arrange() gives them positions, pictures, stacking and tab order from the layout
 * tables; fillFields() and setCaptions() put in the texts. While an attempt runs, a timer moves
 * the progress bar through progress_, and pinEcho_ decides when typing turns the PIN field into a
 * masked one. The dialog owns the widgets as their Qt parent, so nothing here deletes them.
 */
#include "ui/qt/DialogWidgets.h"

#include <QCheckBox>
#include <QDialog>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QTimer>

#include "ui/qt/Artwork.h"
#include "ui/qt/ImageButton.h"
#include "ui/qt/QtText.h"

namespace halvex {

namespace {

// Creates each child in the order given.
template <typename... Widget>
void createChildren(QDialog& parent, Widget*&... children) {
    ((children = new Widget(&parent)), ...);
}

}  // namespace

DialogWidgets::DialogWidgets(QDialog& dialog) : dialog_(dialog) {
    // The order the window's template creates them in.
    createChildren(dialog, idField_, pinField_, saveIdBox_, connectButton_, exitButton_, idLabel_, background_,
                   progressBar_, minimiseButton_, pinLabel_, connectCaption_, exitCaption_);
    style();

    // textEdited fires for user edits and not for setText(), so filling the field from code does
    // not count as typing.
    connect(pinField_, &QLineEdit::textEdited, this, &DialogWidgets::onPinEdited);
    progressTimer_ = new QTimer(this);
    progressTimer_->setInterval(kProgressTimerPeriodMs);
    connect(progressTimer_, &QTimer::timeout, this,
            [this] { progressBar_->setValue(progress_.onTimer(kProgressTimerId)); });
}

void DialogWidgets::style() {
    QFont font = dialog_.font();
    font.setFamilies({QStringLiteral("Noto Sans"), QStringLiteral("DejaVu Sans"), QStringLiteral("Sans Serif")});
    font.setPixelSize(16);  // the 12-point font the dialog units are based on
    dialog_.setFont(font);

    // The background picture draws the white well around these fields, so they have no frame of
    // their own. The filter lets eventFilter() see them gain focus.
    for (QLineEdit* field : {idField_, pinField_}) {
        field->setFrame(false);
        field->setTextMargins(2, 0, 2, 0);
        field->setFocusPolicy(Qt::StrongFocus);
        field->installEventFilter(this);
    }
    // These texts stand until setCaptions() replaces them; the minimise button keeps its own.
    saveIdBox_->setText(QStringLiteral("Save Cloud ID"));
    connectCaption_->setText(QStringLiteral("Connect"));
    exitCaption_->setText(QStringLiteral("Exit"));
    idLabel_->setText(QStringLiteral("ID"));
    pinLabel_->setText(QStringLiteral("PIN"));
    minimiseButton_->setText(QStringLiteral("Button2"));
    idLabel_->setAlignment(Qt::AlignRight | Qt::AlignTop);
    pinLabel_->setAlignment(Qt::AlignRight | Qt::AlignTop);

    // Captions must fit their 70 px labels in every language.
    QFont captionFont = font;
    captionFont.setPixelSize(15);
    captionFont.setWeight(QFont::Medium);
    for (QLabel* caption : {connectCaption_, exitCaption_}) {
        caption->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        caption->setFont(captionFont);
        QPalette pal = caption->palette();
        pal.setColor(QPalette::WindowText, Qt::white);
        caption->setPalette(pal);
        // Clicks on a caption belong to the button under it.
        caption->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    for (QWidget* w : {static_cast<QWidget*>(idLabel_), static_cast<QWidget*>(pinLabel_),
                       static_cast<QWidget*>(connectCaption_), static_cast<QWidget*>(exitCaption_),
                       static_cast<QWidget*>(background_)})
        w->setFocusPolicy(Qt::NoFocus);
    progressBar_->setFocusPolicy(Qt::NoFocus);
    progressBar_->setTextVisible(false);
    // The range comes first because QProgressBar ignores a value outside it.
    progressBar_->setRange(ProgressBarModel::kMinimum, ProgressBarModel::kMaximum);
    progressBar_->setValue(progress_.position());

    // Hidden explicitly, or they would appear together with the dialog.
    idLabel_->hide();
    pinLabel_->hide();
    saveIdBox_->hide();
    minimiseButton_->hide();
}

void DialogWidgets::arrange() {
    const DialogRect client = controlPixelRect(DialogControl::backgroundPicture);
    dialog_.setFixedSize(client.width, client.height);
    for (const DialogControlSpec& entry : dialogControls()) {
        const DialogRect r = controlPixelRect(entry.id);
        // control() must know each id in the table: a missing case returns null, and this line
        // would dereference it.
        control(entry.id)->setGeometry(r.x, r.y, r.width, r.height);
    }

    background_->setPicture(backgroundPicture());
    const QImage connectNormal = buttonPicture(ButtonArt::Connect, ButtonLook::Normal);
    const QImage connectPressed = buttonPicture(ButtonArt::Connect, ButtonLook::Pressed);
    // A running attempt keeps Connect disabled, so it shows the pressed look.
    connectButton_->setPictures(connectNormal, connectPressed, connectNormal, connectPressed);
    const QImage exit = buttonPicture(ButtonArt::Exit, ButtonLook::Normal);
    exitButton_->setPictures(exit, exit, exit, exit);
    const QImage minimise = minimisePicture();
    minimiseButton_->setPictures(minimise, minimise, minimise, minimise);

    // raise() puts a widget on top of its siblings, so going from bottom to top rebuilds the
    // listed order, with the captions over their buttons.
    for (DialogControl id : visibleStackingBottomToTop()) control(id)->raise();
    minimiseButton_->raise();
    const auto order = tabOrder();
    // Links neighbours in turn: ID to PIN, PIN to Exit, Exit to Connect. Qt needs the pairs
    // chained in this order.
    for (size_t i = 1; i < order.size(); ++i) QWidget::setTabOrder(control(order[i - 1]), control(order[i]));
}

// Starts a new echo state, dropping what earlier typing had set. Within this class, this is the
// one place that can put the PIN field back to normal echo.
void DialogWidgets::fillFields(const InitialFields& initial, bool pinFromFile) {
    idField_->setText(toQString(initial.idText));
    pinField_->setText(toQString(initial.pinText));
    saveIdBox_->setChecked(initial.savedIdMode);
    // Whatever came from the file is masked, even a saved placeholder.
    pinEcho_ = PinFieldEcho(!pinFromFile);
    pinField_->setEchoMode(pinEcho_.masked() ? QLineEdit::Password : QLineEdit::Normal);
}

void DialogWidgets::setCaptions(const UiTextTable& texts) {
    // Keeps a pointer, not a copy, so the table must outlive its use here. Setting it also
    // switches on the placeholder check in eventFilter().
    texts_ = &texts;
    idLabel_->setText(toQString(texts.idPlaceholder));
    pinLabel_->setText(toQString(texts.pinPlaceholder));
    saveIdBox_->setText(toQString(texts.saveIdCaption));
    connectCaption_->setText(toQString(texts.connectCaption));
    exitCaption_->setText(toQString(texts.exitCaption));
}

void DialogWidgets::colourProgressBar() {
    const auto rgb = [](Rgb c) { return QStringLiteral("rgb(%1,%2,%3)").arg(c.red).arg(c.green).arg(c.blue); };
    progressBar_->setStyleSheet(
        QStringLiteral("QProgressBar { border: none; background-color: %1; }"
                       "QProgressBar::chunk { background-color: %2; }")
            .arg(rgb(kProgressBackground), rgb(kProgressBar)));
}

void DialogWidgets::hideUntilFadedIn() {
    for (QWidget* w : {static_cast<QWidget*>(idField_), static_cast<QWidget*>(pinField_),
                       static_cast<QWidget*>(saveIdBox_), static_cast<QWidget*>(connectCaption_),
                       static_cast<QWidget*>(exitCaption_)})
        w->hide();
}

// The check box stays hidden for good.
void DialogWidgets::showFadedIn() {
    // Shown before the focus is set, as a hidden widget cannot take it yet. Gaining focus runs
    // eventFilter(), which selects a placeholder in the ID field so that typing replaces it.
    idField_->show();
    pinField_->show();
    connectCaption_->show();
    exitCaption_->show();
    // The first tab stop takes the keyboard.
    idField_->setFocus(Qt::OtherFocusReason);
}

void DialogWidgets::startProgress() {
    progressBar_->show();
    // Neither this nor stopProgress() resets progress_, so a later run continues from where the
    // bar stopped.
    progressTimer_->start();
}

void DialogWidgets::stopProgress() {
    progressBar_->hide();
    progressTimer_->stop();
}

// texts_ is null until setCaptions() has run. A watched object that is not a line edit gives a
// null field, which matches neither comparison and is not dereferenced. The event is passed on in
// either case, so the field still handles its focus itself.
bool DialogWidgets::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusIn && texts_ != nullptr) {
        auto* field = qobject_cast<QLineEdit*>(watched);
        const bool placeholder =
            (field == idField_ && field->text() == toQString(texts_->idPlaceholder)) ||
            (field == pinField_ && field->text() == toQString(texts_->pinPlaceholder));
        // After the mouse press that gave the focus has placed the cursor.
        if (placeholder) QTimer::singleShot(0, field, &QLineEdit::selectAll);
    }
    return QObject::eventFilter(watched, event);
}

// Typing can turn masking on but not off; once the field is in password mode, this updates nothing
// but pinEcho_.
void DialogWidgets::onPinEdited() {
    pinEcho_.userEdited();
    if (pinEcho_.masked() && pinField_->echoMode() != QLineEdit::Password)
        pinField_->setEchoMode(QLineEdit::Password);
}

FieldTexts DialogWidgets::fieldTexts() const { return {toU16(idField_->text()), toU16(pinField_->text())}; }
bool DialogWidgets::saveIdChecked() const { return saveIdBox_->isChecked(); }
// Reads the field's own mode instead of pinEcho_, so it reports what is on the screen.
bool DialogWidgets::pinMasked() const { return pinField_->echoMode() == QLineEdit::Password; }

void DialogWidgets::setConnectCaption(std::u16string_view caption) {
    connectCaption_->setText(toQString(caption));
}

QWidget* DialogWidgets::control(DialogControl id) const {
    // There is no default label, so the compiler can warn when a new DialogControl has no case.
    switch (id) {
        case DialogControl::connectButton: return connectButton_;
        case DialogControl::exitButton: return exitButton_;
        case DialogControl::idField: return idField_;
        case DialogControl::saveIdCheckBox: return saveIdBox_;
        case DialogControl::backgroundPicture: return background_;
        case DialogControl::pinField: return pinField_;
        case DialogControl::progressBar: return progressBar_;
        case DialogControl::minimiseButton: return minimiseButton_;
        case DialogControl::idLabel: return idLabel_;
        case DialogControl::pinLabel: return pinLabel_;
        case DialogControl::connectCaption: return connectCaption_;
        case DialogControl::exitCaption: return exitCaption_;
    }
    return nullptr;
}

}  // namespace halvex
