/*
 * Test doubles for the views behind the connect worker and the Connect command. A test sets the
 * answers in the public fields beforehand, runs the code under test, and compares log with the
 * expected lines. Text passes through narrow() on its way into the log, which loses non-ASCII
 * characters, so the worker view also keeps the message boxes and the last tray tip whole.
 */
#pragma once
// Views that record every window operation as one line, so the tests can
// compare the order the user would see.
#include <string>
#include <vector>

#include "ui/flow/ConnectCommand.h"
#include "ui/flow/ConnectWorker.h"
#include "ui/flow/ExitCommand.h"

namespace halvex::test {

// Keeps ASCII and turns each other UTF-16 unit into a question mark: an accented letter stored as
// one unit gives one, a surrogate pair gives two. Different non-ASCII texts of equal length
// therefore look alike in a log.
inline std::string narrow(std::u16string_view text) {
    std::string out;
    for (char16_t c : text) out.push_back(c < 0x80 ? char(c) : '?');
    return out;
}

class RecordingWorkerView : public ConnectWorkerView {
public:
    FieldTexts fields;
    std::vector<std::string> log;

    FieldTexts readFields() override {
        log.push_back("readFields");
        return fields;
    }
    std::vector<MessageBoxText> boxes;  // whole, details included
    std::u16string trayTip;

    void showErrorBox(const MessageBoxText& box) override {
        log.push_back("box " + narrow(box.title) + "|" + narrow(box.text));
        boxes.push_back(box);
    }
    // Logged as enableConnect here but as enable in RecordingCommandView, so an expected log must
    // use the spelling of its view.
    void enableConnect() override { log.push_back("enableConnect"); }
    void setConnectCaption(std::u16string_view caption) override { log.push_back("caption " + narrow(caption)); }
    void startProgress() override { log.push_back("startProgress"); }
    void stopProgress() override { log.push_back("stopProgress"); }
    void openUrl(const std::string& url) override { log.push_back("open " + url); }
    void hideDialog() override { log.push_back("hide"); }
    void setTrayTip(std::u16string_view tip) override {
        log.push_back("trayTip " + narrow(tip));
        trayTip = tip;
    }
};

class RecordingCommandView : public ConnectCommandView {
public:
    // Scripted answers for startLanProbe, askYesNo and startWorker. By default both starts succeed
    // and the question is answered No.
    bool probeStarts = true;
    bool yes = false;
    bool workerStarts = true;
    std::vector<std::string> log;

    void disableConnectAndRepaint() override { log.push_back("disable"); }
    void setConnectCaption(std::u16string_view caption) override { log.push_back("caption " + narrow(caption)); }
    void startProgress() override { log.push_back("startProgress"); }
    void stopProgress() override { log.push_back("stopProgress"); }
    bool startLanProbe() override {
        log.push_back("startProbe");
        return probeStarts;
    }
    bool askYesNo(const MessageBoxText& q) override {
        log.push_back("ask " + narrow(q.title) + "|" + narrow(q.text));
        return yes;
    }
    void openUrl(const std::string& url) override { log.push_back("open " + url); }
    void removeTrayIcon() override { log.push_back("removeTray"); }
    // Returns, unlike a real process end, so whatever the command does afterwards is logged too.
    void endProcess(int status) override { log.push_back("end " + std::to_string(status)); }
    bool startWorker() override {
        log.push_back("startWorker");
        return workerStarts;
    }
    void showErrorBox(const MessageBoxText& box) override {
        log.push_back("box " + narrow(box.title) + "|" + narrow(box.text));
    }
    void enableConnect() override { log.push_back("enable"); }
};

}  // namespace halvex::test
