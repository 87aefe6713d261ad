#pragma once
// The application object: starts the dialog with the real services and runs
// until the dialog is done (in practice Exit ends the process first).
#include <QApplication>
#include <memory>

#include "ui/flow/AttemptInProgress.h"

namespace halvex {

class CHalvexDlg;

class CHalvexApp : public QApplication {
    Q_OBJECT
public:
    CHalvexApp(int& argc, char** argv);
    ~CHalvexApp() override;
    // Runs the program; answers the process's exit status.
    int run();

private:
    bool initInstance();

    // Declared first: the dialog's workers hold its functions.
    std::unique_ptr<AttemptInProgress> attempts_;
    std::unique_ptr<CHalvexDlg> dialog_;
};

}  // namespace halvex
