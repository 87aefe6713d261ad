#include "ui/flow/ConnectThreads.h"

namespace halvex {

ConnectThreads::ConnectThreads(ConnectServices services, const UiTextTable& texts, ConnectWindow window)
    : services_(std::move(services)), texts_(texts), window_(std::move(window)) {}

ConnectThreads::~ConnectThreads() {
    stopLanProbe();
    joinWorkers();
}

bool ConnectThreads::startWorker() {
    if (!services_.startThread) return false;
    // Earlier workers that have finished are joined; one still finishing is
    // left for later (it may be waiting for this thread).
    std::erase_if(workerThreads_, [](Worker& w) {
        if (!w.finished->load()) return false;
        if (w.thread.joinable()) w.thread.join();
        return true;
    });
    workers_->fetch_add(1);
    auto finished = std::make_shared<std::atomic<bool>>(false);
    std::thread thread = services_.startThread(
        [workers = workers_, finished, makeView = window_.workerView, texts = &texts_,
         language = services_.languageId, attempt = services_.attempt,
         now = services_.nowSeconds ? services_.nowSeconds() : int64_t(0)] {
            const std::unique_ptr<ConnectWorkerView> view = makeView();
            connectWorker(*view, *texts, language, attempt, now);
            workers->fetch_sub(1);
            finished->store(true);
        });
    if (!thread.joinable()) {
        workers_->fetch_sub(1);
        return false;
    }
    workerThreads_.push_back({std::move(thread), std::move(finished)});
    return true;
}

bool ConnectThreads::startLanProbe() {
    probing_->store(true);
    const bool started = probeThread_.start(
        [this, probe = services_.lanProbe, post = window_.postToUi, probing = probing_](std::stop_token stop) {
            std::optional<std::string> address = probe ? probe(stop) : std::nullopt;
            probing->store(false);
            // Exit stopped the probe: nothing follows it.
            if (stop.stop_requested()) return;
            // Queued, never waited for: Exit on the UI thread may be waiting
            // for this thread to end.
            if (post) post([this, address = std::move(address)] { onLanProbeAnswer(address); });
        });
    if (!started) probing_->store(false);
    return started;
}

void ConnectThreads::onLanProbeAnswer(const std::optional<std::string>& address) {
    // An answer that was already on its way when Exit came is dropped.
    if (probeStopped_) return;
    // The probe's thread handed this over as its last act; it is joined
    // before anything follows, the end of the process included.
    probeThread_.stop();
    const std::unique_ptr<ConnectCommandView> view = window_.commandView();
    lanProbeFinished(*view, texts_, address);
}

void ConnectThreads::stopLanProbe() {
    probeStopped_ = true;
    probeThread_.stop();
}

void ConnectThreads::joinWorkers() {
    if (window_.detachUi) window_.detachUi();
    for (Worker& w : workerThreads_)
        if (w.thread.joinable()) w.thread.join();
    workerThreads_.clear();
}

}  // namespace halvex
