#include "mux/Relay.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <poll.h>
#include <sys/socket.h>

#include "mux/MtcpIo.h"
#include "mux/ReadSize.h"
#include "platform/Clock.h"
#include "platform/Net.h"
#include "platform/UdpBatch.h"

namespace halvex {

namespace {
RelayOptions g_options;

// Room kept free in the outgoing stream for CONNECT and TERMINATE frames, so
// that control frames always fit behind the data: a data read needs its own
// room plus this, an accept half of it.
constexpr size_t CONTROL_RESERVE = 1024;
constexpr int IDLE_WAKE_MS = 1000;

bool validChannel(int c) { return c >= 0 && c < MTCP_CHANNELS; }
bool wouldBlock(int e) { return e == EAGAIN || e == EWOULDBLOCK || e == EINTR; }

// A result already waiting for the status scan must not be wiped by a later
// step of the same channel that had nothing to report, or the channel would
// never be terminated.
void recordStatus(ChannelSlot& slot, int result) {
    if (result != STEP_OK || slot.status == STEP_OK) slot.status = result;
}

void failLocalWrite(ChannelSlot& slot, const char* line) {
    std::printf("%s", line);
    slot.active = false;
    slot.pending.clear();
    slot.status = STEP_TCP_WRITE_FAIL;
}
}  // namespace

RelayOptions& relayOptions() { return g_options; }

Relay::Relay(const RelayContext& context)
    : c_(context),
      in_(context.stream->incoming()),
      out_(context.stream->outgoing()),
      scratch_(MTCP_PACKET_SIZE + MTCP_MAX_PAYLOAD),
      streamSocket_(context.stream->drivenSocket()) {}

bool Relay::run() {
    bool error = false;
    while (!*c_.stopRequested && !error) {
        progress_ = false;
        readThisPass_ = false;
        // Bytes that came in go to the browsers before this pass's ACKs go out.
        serviceStream(true);
        runAcceptStep();
        const int r = pollMTCPChannels();
        if (r < 0 && r != STEP_TCP_CLOSED && r != STEP_TCP_WRITE_FAIL) {
            std::printf("UDP error\n");
            error = true;
        }
        if (statusScan()) error = true;
        // A pass that read no full read size from the browsers ends the
        // burst: the transport sends the short remainder it held back.
        if (!readThisPass_) out_.setBurst(false);
        // What this pass framed goes out now, not after the wait.
        serviceStream(false);
        if (!error) waitForWork();
    }
    return error;
}

void Relay::serviceStream(bool handOnFirst) {
    if (streamSocket_ < 0) return;
    streamWaitUs_ = c_.stream->service(&streamWantsRoom_, handOnFirst);
}

// Terminates at most one channel whose local end went away; a failure of
// the tunnel itself sets the error flag (true).
bool Relay::statusScan() {
    ChannelTable& table = *c_.table;
    for (int c = findPendingMTCPChannel(); c >= 0; c = findPendingMTCPChannel()) {
        ChannelSlot& slot = table.slots[c];
        const int s = slot.status;
        progress_ = true;
        if (s == STEP_TCP_CLOSED || s == STEP_TCP_WRITE_FAIL) {
            std::printf("[%d]TCP Client disconnected(%d)\n", c, s);
            sendMTCPChannelTerminate(out_, c);
            closeMTCPChannel(c);
            slot.status = STEP_OK;
            return false;  // other pending channels wait for a later pass
        }
        std::printf("handleDuvo.error: %d\n", s);
        sendMTCPChannelTerminate(out_, c);
        closeMTCPChannel(c);
        slot.status = STEP_OK;
        return true;
    }
    return false;
}

void Relay::runAcceptStep() {
    if (!hasFreeMTCPChannel()) {
        std::printf("no available MTCP channel\n");
        return;
    }
    if (c_.listener == nullptr || !(listenerEvents_ & POLLIN)) return;
    listenerEvents_ = 0;
    if (out_.freeSpace() < CONTROL_RESERVE / 2) return;  // the CONNECT must fit
    std::unique_ptr<TCPSocket> connection = acceptConnection(*c_.listener);
    if (!connection) return;
    progress_ = true;
    setIntOption(connection->handle.get(), SOL_SOCKET, SO_SNDBUF, LOCAL_SOCKET_BUFFER);
    setIntOption(connection->handle.get(), SOL_SOCKET, SO_RCVBUF, LOCAL_SOCKET_BUFFER);
    const int channel = createMTCPChannel(std::move(connection), c_.udt);
    std::printf("Create MTCP Channel at %d\n", channel);
    if (channel >= 0) {
        sendMTCPChannelConnect(out_, channel);
        // Whatever the browser sent already is read in this pass.
        tcpEvents_[channel] = POLLIN;
    } else {
        std::printf("createMTCPChannel.fail\n");
    }
}

int Relay::pollMTCPChannels() {
    ChannelTable& table = *c_.table;
    flushPendingOutputs();
    int n = 0;
    for (const ChannelSlot& s : table.slots) n += s.inUse ? 1 : 0;
    const int size = computeReadSize(c_.stream->rttMs(), n);
    lastReadSize_ = size;
    for (int i = 0; i < MTCP_CHANNELS; ++i) {
        ChannelSlot& slot = table.slots[i];
        if (!slot.inUse) continue;
        const int s = handleDuvoTCPEnd(slot.connection.get(), i, size);
        recordStatus(slot, s);
        if (s == STEP_OK) {
            const int t = handleDuvoUDPEnd();
            // A -5 is already recorded on the channel the frame named.
            if (t != STEP_TCP_WRITE_FAIL) recordStatus(slot, t);
        }
    }
    return handleDuvoUDPEnd();
}

bool Relay::roomToRead(int dataLen) const {
    return out_.freeSpace() >= MTCP_PACKET_SIZE + static_cast<size_t>(dataLen) + CONTROL_RESERVE;
}

int Relay::handleDuvoTCPEnd(TCPSocket* connection, int channel, int dataLen) {
    if (connection == nullptr || !connection->handle) return STEP_OK;
    if (!(tcpEvents_[channel] & (POLLIN | POLLHUP | POLLERR))) return STEP_OK;
    // The tunnel is behind: the bytes stay in the socket, and TCP holds the
    // sender back, until the pump has sent what is queued.
    if (!roomToRead(dataLen)) return STEP_OK;
    tcpEvents_[channel] = 0;  // one read a pass; the next wait tells if there is more
    // Reads tend to follow each other: the transport may hold back a
    // remainder shorter than a packet until the burst ends, so that a bulk
    // upload goes out in full packets, not one short packet per frame.
    out_.setBurst(true);
    const ssize_t n = recvIntoMTCPData(out_, connection->handle.get(), channel, static_cast<size_t>(dataLen));
    if (n < 0 && wouldBlock(errno)) return STEP_OK;
    // A read that filled the read size leaves more in the socket; a shorter
    // one emptied it (a request, the end of a burst): its bytes go at once.
    if (n == dataLen) readThisPass_ = true;
    else out_.setBurst(false);
    std::printf("use dataLen: %d\n", dataLen);
    progress_ = true;
    ChannelSlot& slot = c_.table->slots[channel];
    if (n <= 0) {
        slot.active = false;
        std::printf("TCP disconnected in handleDuvoTCPEnd: %d\n", static_cast<int>(n));
        return STEP_TCP_CLOSED;
    }
    if (c_.stream->sendFailed()) {
        std::printf("handleDuvoTCPEnd: sendMTCPChannelData fail\n");
        return STEP_UDT_SEND_FAIL;
    }
    return STEP_OK;
}

// The frame at the front of the incoming stream, made contiguous when it
// wraps round the ring's end.
MTCPFrame Relay::frontFrame() {
    const ByteRing::ConstSpans data = in_.readable();
    MTCPFrame f = nextMTCPFrame(data.first);
    if (f.status != MTCPFrame::NeedMore || data.second.empty()) return f;
    const size_t take = std::min(data.size(), scratch_.size());
    in_.peek(std::span<uint8_t>(scratch_.data(), take));
    return nextMTCPFrame(std::span<const uint8_t>(scratch_.data(), take));
}

int Relay::streamReadFailure(int channel, const char* code, const char* message) {
    std::printf("readUDT.error: %s %s\n", code, message);
    std::printf("[%d]Recv UDT MTCP_PACKET_SIZE fail\n", channel);
    streamBroken_ = true;
    progress_ = true;
    return STEP_UDT_READ_FAIL;
}

int Relay::handleDuvoUDPEnd() {
    // Nothing more is read from a stream that lost its framing.
    if (streamBroken_) return STEP_UDT_READ_FAIL;
    if (c_.stream->sendFailed()) {
        const StreamTransport::Failure& e = c_.stream->sendFailure();
        // Named after the select() that used to find the send failing; the
        // code and text are UDT's, from the sender thread's UDT::send.
        std::printf("select.error: %d %s\n", e.code, e.message.c_str());
        streamBroken_ = true;
        progress_ = true;
        return STEP_UDT_SELECT_FAIL;
    }
    const MTCPFrame f = frontFrame();
    if (f.status == MTCPFrame::NeedMore) {
        const size_t waiting = in_.used();
        incomingSeen_ = waiting;
        const int channel = waiting >= MTCP_PACKET_SIZE ? f.header.channel : -1;
        if (c_.stream->receiveFailed()) {
            const StreamTransport::Failure& e = c_.stream->receiveFailure();
            const std::string code = std::to_string(e.code);
            return streamReadFailure(channel, code.c_str(), e.message.c_str());
        }
        if (waiting == 0) {
            incompleteSinceMs_ = -1;
            return STEP_OK;
        }
        const int64_t now = monotonicMs();
        if (incompleteSinceMs_ < 0 || waiting > incompleteBytes_) {
            incompleteSinceMs_ = now;
            incompleteBytes_ = waiting;
        }
        if (now - incompleteSinceMs_ >= c_.options.incompleteFrameMs) {
            std::printf("readUDT.error: frame incomplete for %d ms\n", c_.options.incompleteFrameMs);
            std::printf("[%d]Recv UDT MTCP_PACKET_SIZE fail\n", channel);
            streamBroken_ = true;
            progress_ = true;
            return STEP_UDT_READ_FAIL;
        }
        return STEP_OK;
    }
    incompleteSinceMs_ = -1;
    const int c = f.header.channel;
    if (f.status == MTCPFrame::Broken) {
        // More than the relay takes in one frame: the stream cannot be read on.
        std::printf("[%d]MTCP_DATA length %u over %u\n", c, f.header.length, MTCP_MAX_PAYLOAD);
        streamBroken_ = true;
        progress_ = true;
        return STEP_UDT_READ_FAIL;
    }
    int result = STEP_OK;
    switch (f.kind) {
        case MTCPFrameKind::Data:
            result = deliverPayload(c, f.payload);
            if (result == HELD) {
                inputHeld_ = true;
                return STEP_OK;
            }
            break;
        case MTCPFrameKind::Connect:
            if (c_.listener != nullptr) {
                // This side opens channels itself; a peer may not make it
                // connect anywhere on the user's machine.
                std::printf("connect[%d] ignored: channels are opened by this side\n", c);
            } else if (!validChannel(c)) {
                std::printf("connect[%d] ignored: no such channel\n", c);
            } else {
                result = openPeerChannel(c);
            }
            break;
        case MTCPFrameKind::Terminate:
            std::printf("terminate[%d]...\n", c);
            retireChannel(c);
            break;
        case MTCPFrameKind::Unknown:
            std::printf("unknown type: %d size: %d\n", f.header.type, MTCP_PACKET_SIZE);
            break;
        case MTCPFrameKind::Oversized: break;  // handled above
    }
    inputHeld_ = false;
    if (c_.options.frameTaken) c_.options.frameTaken(f.header);
    in_.consume(f.consumed);
    progress_ = true;
    return result;
}

size_t Relay::queuedBytes() const {
    size_t total = 0;
    for (const ChannelSlot& s : c_.table->slots) total += s.pending.bytes();
    for (const Draining& d : draining_) total += d.pending.bytes();
    return total;
}

int Relay::deliverPayload(int channel, std::span<const uint8_t> payload) {
    if (!validChannel(channel)) return STEP_OK;  // no such slot: dropped
    ChannelSlot& slot = c_.table->slots[channel];
    if (!slot.active) return STEP_OK;
    if (!slot.connection) {
        std::printf("pSocket is NULL\n");
        return STEP_OK;
    }
    if (payload.empty()) return STEP_OK;  // nothing to write
    if (!slot.connection->handle) {
        // A peer's channel whose connect failed: it can never take data.
        failLocalWrite(slot, "handleDuvoUDPEnd: Send to socket fail.1\n");
        return STEP_TCP_WRITE_FAIL;
    }
    // Whatever the socket does not take now must fit the queues; if it may
    // not, the frame stays in the stream until there is room.
    if (slot.pending.bytes() + payload.size() > c_.options.channelQueueBytes ||
        queuedBytes() + payload.size() > c_.options.totalQueueBytes)
        return HELD;
    if (!slot.pending.empty()) {
        slot.pending.append(payload);  // behind what is already waiting
        return STEP_OK;
    }
    ssize_t n = ::send(slot.connection->handle.get(), payload.data(), payload.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0) {
        if (!wouldBlock(errno)) {
            failLocalWrite(slot, "handleDuvoUDPEnd: Send to socket fail.2\n");
            return STEP_TCP_WRITE_FAIL;
        }
        n = 0;
    }
    if (static_cast<size_t>(n) < payload.size()) {
        slot.pending.append(payload.subspan(static_cast<size_t>(n)));
        slot.pending.lastProgressMs = monotonicMs();
    }
    return STEP_OK;
}

int Relay::openPeerChannel(int channel) {
    ChannelTable& table = *c_.table;
    auto client = std::make_unique<TCPClient>();
    openTCPClient(*client);
    const int fd = client->handle.get();
    setIntOption(fd, SOL_SOCKET, SO_SNDBUF, LOCAL_SOCKET_BUFFER);
    setIntOption(fd, SOL_SOCKET, SO_RCVBUF, LOCAL_SOCKET_BUFFER);
    const int r = setSendTimeoutMs(fd, 30000) ? 0 : -1;
    std::printf("set send timeout[%d] to 30 seconds: %d ...\n", channel, r);
    std::printf("connecting[%d] ...\n", channel);
    // A failed connect still installs the channel, without a socket: the
    // first payload for it then fails and the channel is terminated. An
    // empty service host names no service; it is never "this machine".
    if (table.localServiceHost[0] == '\0' || !connectTo(*client, table.localServiceHost, table.localServicePort))
        client->closeHandle();
    std::printf("connected[%d] ...\n", channel);
    retireChannel(channel);
    attachMTCPChannel(channel, std::move(client), c_.udt);
    tcpEvents_[channel] = 0;
    return STEP_OK;
}

// The peer is done with the channel. Bytes its local end has not taken yet
// are still owed to it: the connection leaves the table and finishes them.
void Relay::retireChannel(int channel) {
    if (!validChannel(channel)) return;
    ChannelSlot& slot = c_.table->slots[channel];
    if (slot.inUse && slot.connection && !slot.pending.empty()) {
        Draining d;
        d.connection = std::move(slot.connection);
        std::swap(d.pending, slot.pending);
        draining_.push_back(std::move(d));
    }
    closeMTCPChannel(channel);
}

void Relay::flushPendingOutputs() {
    const int64_t now = monotonicMs();
    for (int i = 0; i < MTCP_CHANNELS; ++i) {
        ChannelSlot& slot = c_.table->slots[i];
        if (slot.pending.empty() || !slot.connection) continue;
        if (tcpEvents_[i] & (POLLOUT | POLLERR | POLLHUP)) {
            const long w = slot.pending.flushTo(slot.connection->handle.get());
            if (w < 0) {
                failLocalWrite(slot, "handleDuvoUDPEnd: Send to socket fail.2\n");
                continue;
            }
            if (w > 0) {
                slot.pending.lastProgressMs = now;
                progress_ = true;
            }
        }
        if (!slot.pending.empty() && now - slot.pending.lastProgressMs >= c_.options.stalledReaderMs)
            failLocalWrite(slot, "handleDuvoUDPEnd: Send to socket fail.1\n");
    }
    for (auto it = draining_.begin(); it != draining_.end();) {
        const long w = it->pending.flushTo(it->connection->handle.get());
        if (w > 0) {
            it->pending.lastProgressMs = now;
            progress_ = true;
        }
        if (w < 0 || it->pending.empty() || now - it->pending.lastProgressMs >= c_.options.stalledReaderMs) {
            destroyConnection(std::move(it->connection));
            it = draining_.erase(it);
        } else {
            ++it;
        }
    }
}

void Relay::waitForWork() {
    ChannelTable& table = *c_.table;
    std::vector<pollfd>& fds = pollSet_;
    fds.clear();
    fds.push_back({c_.waker->fd(), POLLIN, 0});
    int listenerIndex = -1;
    if (c_.listener && c_.listener->handle && hasFreeMTCPChannel() && out_.freeSpace() >= CONTROL_RESERVE / 2) {
        listenerIndex = static_cast<int>(fds.size());
        fds.push_back({c_.listener->handle.get(), POLLIN, 0});
    }
    std::array<int, MTCP_CHANNELS> slotIndex;
    slotIndex.fill(-1);
    const bool canRead = roomToRead(std::max(lastReadSize_, READ_SIZE_MIN));
    int64_t deadline = monotonicMs() + IDLE_WAKE_MS;
    for (int i = 0; i < MTCP_CHANNELS; ++i) {
        const ChannelSlot& slot = table.slots[i];
        if (!slot.inUse || !slot.connection || !slot.connection->handle) continue;
        short events = canRead ? POLLIN : 0;
        if (!slot.pending.empty()) {
            events |= POLLOUT;
            deadline = std::min(deadline, slot.pending.lastProgressMs + c_.options.stalledReaderMs);
        }
        if (events == 0) continue;
        slotIndex[i] = static_cast<int>(fds.size());
        fds.push_back({slot.connection->handle.get(), events, 0});
    }
    for (const Draining& d : draining_) {
        fds.push_back({d.connection->handle.get(), POLLOUT, 0});
        deadline = std::min(deadline, d.pending.lastProgressMs + c_.options.stalledReaderMs);
    }
    if (incompleteSinceMs_ >= 0) deadline = std::min(deadline, incompleteSinceMs_ + c_.options.incompleteFrameMs);
    if (streamSocket_ >= 0)
        fds.push_back({streamSocket_, static_cast<short>(streamWantsRoom_ ? POLLIN | POLLOUT : POLLIN), 0});

    int timeoutMs = 0;
    if (!progress_) {
        // Announce the sleep before the last look, so that a pump thread
        // that adds work after the look sees the flag and wakes us.
        c_.sleeping->store(true);
        const bool newBytes = !inputHeld_ && in_.used() != incomingSeen_;
        const bool roomBack = !canRead && roomToRead(std::max(lastReadSize_, READ_SIZE_MIN));
        if (!newBytes && !roomBack && !*c_.stopRequested && !c_.stream->receiveFailed() && !c_.stream->sendFailed())
            timeoutMs = static_cast<int>(std::clamp<int64_t>(deadline - monotonicMs(), 0, IDLE_WAKE_MS));
    }
    int64_t timeoutUs = int64_t{timeoutMs} * 1000;
    // A stream this thread moves has its own deadlines (pacing, ACK timers),
    // finer than a millisecond.
    if (streamSocket_ >= 0 && streamWaitUs_ >= 0) timeoutUs = std::min(timeoutUs, streamWaitUs_);
    const int r = pollMicros(fds.data(), fds.size(), timeoutUs);
    c_.sleeping->store(false);
    if (r <= 0) {
        tcpEvents_.fill(0);
        listenerEvents_ = 0;
        return;
    }
    if (fds[0].revents) c_.waker->drain();
    listenerEvents_ = listenerIndex >= 0 ? fds[listenerIndex].revents : 0;
    for (int i = 0; i < MTCP_CHANNELS; ++i) tcpEvents_[i] = slotIndex[i] >= 0 ? fds[slotIndex[i]].revents : 0;
}

void Relay::closeRemaining() {
    for (Draining& d : draining_) destroyConnection(std::move(d.connection));
    draining_.clear();
}

}  // namespace halvex
