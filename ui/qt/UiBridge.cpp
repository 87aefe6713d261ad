#include "ui/qt/UiBridge.h"

#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <condition_variable>
#include <memory>

namespace halvex {

struct UiBridge::Completion {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    bool ran = false;
    bool cancelled = false;  // detach() released the caller: never run
};

namespace {
using Completion = UiBridge::Completion;

// Travels with the queued call. Its end, whether after the call or because
// the queue dropped the call, releases the waiting thread.
class CompletionSignal {
public:
    explicit CompletionSignal(std::shared_ptr<Completion> c) : completion_(std::move(c)) {}
    CompletionSignal(const CompletionSignal&) = delete;
    CompletionSignal& operator=(const CompletionSignal&) = delete;
    ~CompletionSignal() {
        {
            std::lock_guard lock(completion_->mutex);
            completion_->done = true;
            if (!completion_->cancelled) completion_->ran = ran_;
        }
        completion_->finished.notify_all();
    }
    void markRan() { ran_ = true; }
    // The call refers to the caller's stack: after a release it must not run.
    bool cancelled() const {
        std::lock_guard lock(completion_->mutex);
        return completion_->cancelled;
    }

private:
    std::shared_ptr<Completion> completion_;
    bool ran_ = false;
};

}  // namespace

UiBridge::UiBridge(QObject* ui) : ui_(ui), uiThread_(ui->thread()) {}

void UiBridge::post(std::function<void()> fn) {
    std::lock_guard lock(mutex_);
    if (!ui_) return;
    QMetaObject::invokeMethod(ui_, std::move(fn), Qt::QueuedConnection);
}

bool UiBridge::run(std::function<void()> fn) {
    if (QThread::currentThread() == uiThread_) {
        {
            std::lock_guard lock(mutex_);
            if (!ui_) return false;
        }
        fn();
        return true;
    }
    auto completion = std::make_shared<Completion>();
    {
        std::lock_guard lock(mutex_);
        if (!ui_) return false;
        auto signal = std::make_shared<CompletionSignal>(completion);
        QMetaObject::invokeMethod(
            ui_,
            [fn = std::move(fn), signal] {
                if (signal->cancelled()) return;
                fn();
                signal->markRan();
            },
            Qt::QueuedConnection);
        waiting_.push_back(completion);
    }
    bool ran = false;
    {
        std::unique_lock lock(completion->mutex);
        completion->finished.wait(lock, [&] { return completion->done; });
        ran = completion->ran;
    }
    std::lock_guard lock(mutex_);
    std::erase(waiting_, completion);
    return ran;
}

void UiBridge::detach() {
    std::lock_guard lock(mutex_);
    ui_ = nullptr;
    // A caller waiting for a call the UI thread will not run now (it may be
    // joining that caller's thread) is released with "not run".
    for (const std::shared_ptr<Completion>& c : waiting_) {
        {
            std::lock_guard done(c->mutex);
            c->cancelled = true;
            c->done = true;
        }
        c->finished.notify_all();
    }
}

}  // namespace halvex
