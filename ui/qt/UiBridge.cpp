#include "ui/qt/UiBridge.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QThread>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

namespace halvex {

struct UiBridge::Completion {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    bool ran = false;
    bool cancelled = false;  // detach() released the caller: never run
};

struct UiBridge::Queue {
    std::mutex mutex;
    QObject* receiver = nullptr;  // on the UI thread; null once detached
    std::deque<std::function<void()>> calls;
    std::vector<std::shared_ptr<Completion>> waiting;  // callers inside run()
};

namespace {
using Completion = UiBridge::Completion;
using Queue = UiBridge::Queue;

QEvent::Type callEventType() {
    static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

// Lives on the UI thread as a child of the UI object, so it goes with it
// (and Qt drops its pending events then). Each event runs the oldest call.
class Receiver : public QObject {
public:
    Receiver(std::shared_ptr<Queue> queue, QObject* parent) : QObject(parent), queue_(std::move(queue)) {}

    bool event(QEvent* e) override {
        std::function<void()> call;
        bool ours = false;
        {
            // Our events are made under this lock: it is taken before one is
            // even looked at.
            std::lock_guard lock(queue_->mutex);
            ours = e->type() == callEventType();
            if (ours && queue_->receiver && !queue_->calls.empty()) {
                call = std::move(queue_->calls.front());
                queue_->calls.pop_front();
            }
        }
        if (!ours) return QObject::event(e);
        if (call) call();
        return true;
    }

private:
    std::shared_ptr<Queue> queue_;
};

// Queues fn and tells the UI thread; false when detached. Holds the lock.
bool enqueue(Queue& queue, std::function<void()> fn) {
    if (!queue.receiver) return false;
    queue.calls.push_back(std::move(fn));
    QCoreApplication::postEvent(queue.receiver, new QEvent(callEventType()));
    return true;
}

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

UiBridge::UiBridge(QObject* ui) : queue_(std::make_shared<Queue>()), uiThread_(ui->thread()) {
    queue_->receiver = new Receiver(queue_, ui);
}

void UiBridge::post(std::function<void()> fn) {
    std::lock_guard lock(queue_->mutex);
    enqueue(*queue_, std::move(fn));
}

bool UiBridge::run(std::function<void()> fn) {
    if (QThread::currentThread() == uiThread_) {
        {
            std::lock_guard lock(queue_->mutex);
            if (!queue_->receiver) return false;
        }
        fn();
        return true;
    }
    auto completion = std::make_shared<Completion>();
    {
        std::lock_guard lock(queue_->mutex);
        auto signal = std::make_shared<CompletionSignal>(completion);
        const bool queued = enqueue(*queue_, [fn = std::move(fn), signal] {
            if (signal->cancelled()) return;
            fn();
            signal->markRan();
        });
        if (!queued) return false;
        queue_->waiting.push_back(completion);
    }
    bool ran = false;
    {
        std::unique_lock lock(completion->mutex);
        completion->finished.wait(lock, [&] { return completion->done; });
        ran = completion->ran;
    }
    std::lock_guard lock(queue_->mutex);
    std::erase(queue_->waiting, completion);
    return ran;
}

void UiBridge::detach() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(queue_->mutex);
        queue_->receiver = nullptr;
        dropped.swap(queue_->calls);
        // A caller waiting for a call the UI thread will not run now (it may
        // be joining that caller's thread) is released with "not run".
        for (const std::shared_ptr<Completion>& c : queue_->waiting) {
            {
                std::lock_guard done(c->mutex);
                c->cancelled = true;
                c->done = true;
            }
            c->finished.notify_all();
        }
    }
    // The dropped calls end outside the lock: a run() call's end takes its
    // caller's completion lock.
    dropped.clear();
}

}  // namespace halvex
