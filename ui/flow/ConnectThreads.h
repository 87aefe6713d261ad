#pragma once
// The two threads of a Connect press, owned by the dialog: the LAN probe and
// the connect worker, for both toolkits' dialogs. A dialog gives its services
// and, as functions, what differs between toolkits: how a call reaches its UI
// thread and the window as the worker and the Connect command see it.
// Starting, handing back and joining are decided here.
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/Thread.h"
#include "ui/UiTextTable.h"
#include "ui/flow/ConnectCommand.h"
#include "ui/flow/ConnectServices.h"
#include "ui/flow/ConnectWorker.h"

namespace halvex {

// The window's side, as each toolkit reaches it.
struct ConnectWindow {
    // Queues fn for the UI thread behind what was handed over before it and
    // returns at once; dropped once the window has gone.
    std::function<void(std::function<void()> fn)> postToUi;
    // From now on nothing reaches the UI thread, and a thread waiting for it
    // is released (the UI bridge's detach).
    std::function<void()> detachUi;
    // The window as the worker sees it; made on the worker's thread.
    std::function<std::unique_ptr<ConnectWorkerView>()> workerView;
    // The window as the Connect command sees it; made on the UI thread when
    // the probe's answer arrives.
    std::function<std::unique_ptr<ConnectCommandView>()> commandView;
};

class ConnectThreads {
public:
    // texts is the table services.languageId chose; it outlives this.
    ConnectThreads(ConnectServices services, const UiTextTable& texts, ConnectWindow window);
    // Stops the probe and joins every worker (detaching the UI first).
    ~ConnectThreads();
    ConnectThreads(const ConnectThreads&) = delete;
    ConnectThreads& operator=(const ConnectThreads&) = delete;

    // UI thread. Starts the connect worker; false when no thread could be
    // started. A worker of an earlier press that has finished is joined
    // first; one still finishing is left for later (it may be waiting for
    // the UI thread).
    bool startWorker();
    // UI thread. Starts the LAN probe on its own thread; its answer comes
    // back to lanProbeFinished on the UI thread, after the thread has been
    // joined. False when no thread could be started.
    bool startLanProbe();
    // Exit and the dialog's end: stops a probe still listening and returns
    // when its thread has ended. Its answer, even one already on its way to
    // the UI thread, is dropped, and so is every later one.
    void stopLanProbe();
    // Exit and the dialog's end: detaches the UI (a worker waiting for it is
    // released, its window updates are dropped), then joins every worker.
    // Not to be called from a worker.
    void joinWorkers();

    bool workerRunning() const { return workers_->load() > 0; }
    bool lanProbeRunning() const { return probing_->load(); }

private:
    void onLanProbeAnswer(const std::optional<std::string>& address);

    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> finished;  // set as the thread's last act
    };

    ConnectServices services_;
    const UiTextTable& texts_;
    ConnectWindow window_;
    std::shared_ptr<std::atomic<int>> workers_ = std::make_shared<std::atomic<int>>(0);
    std::vector<Worker> workerThreads_;
    std::shared_ptr<std::atomic<bool>> probing_ = std::make_shared<std::atomic<bool>>(false);
    bool probeStopped_ = false;  // by Exit: answers are dropped
    StoppableThread probeThread_;
};

}  // namespace halvex
