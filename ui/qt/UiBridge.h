#pragma once
// Hands work from other threads to the UI thread, in the order it was
// handed over. Widgets may be touched only on the UI thread, while the
// connection worker and the relay thread reach the dialog from their own.
//
// The calls wait in a queue of our own, under our own lock; Qt is only told
// to look at it (an empty event). So everything a call carries passes from
// one thread to the other through that lock, which ThreadSanitizer sees,
// and never through Qt's event queue, whose locking it cannot see.
#include <functional>
#include <memory>

class QObject;
class QThread;

namespace halvex {

class UiBridge {
public:
    struct Completion;  // one run() call's outcome
    struct Queue;       // the calls waiting for the UI thread

    // ui lives on the UI thread; everything handed over runs in its context.
    // Made on the UI thread.
    explicit UiBridge(QObject* ui);

    // Queues fn behind everything handed over before it and returns at once.
    // Dropped when the UI object has gone.
    void post(std::function<void()> fn);

    // Runs fn on the UI thread and waits until it has run (a message box
    // inside it is closed by then). False, with fn not run, when the UI
    // object went away first. On the UI thread itself fn runs directly.
    bool run(std::function<void()> fn);

    // Called by the UI object as it goes: nothing is handed over afterwards,
    // and anything still queued is dropped (waiting callers are released).
    void detach();

private:
    std::shared_ptr<Queue> queue_;
    QThread* uiThread_;
};

}  // namespace halvex
