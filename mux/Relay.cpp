#include "mux/Relay.h"

#include <cstdio>
#include <sys/socket.h>
#include <udt/udt.h>
#include <vector>

#include "mux/ChannelTable.h"
#include "mux/MtcpFrame.h"
#include "mux/MtcpIo.h"
#include "mux/ReadSize.h"
#include "platform/Clock.h"
#include "platform/Net.h"
#include "session/SessionState.h"

namespace halvex {

namespace {
RelayOptions g_options;
std::function<void()> g_relayEnded;

bool validChannel(int c) { return c >= 0 && c < MTCP_CHANNELS; }

// A result already waiting for the status scan must not be wiped by a later
// step of the same channel that had nothing to report, or the channel would
// never be terminated.
void recordStatus(ChannelSlot& slot, int result) {
    if (result != STEP_OK || slot.status == STEP_OK) slot.status = result;
}

int openPeerChannel(int udt, int channel) {
    ChannelTable& table = channelTable();
    auto client = std::make_unique<TCPClient>();
    openTCPClient(*client);
    const int fd = client->handle.get();
    setIntOption(fd, SOL_SOCKET, SO_SNDBUF, LOCAL_SOCKET_BUFFER);
    setIntOption(fd, SOL_SOCKET, SO_RCVBUF, LOCAL_SOCKET_BUFFER);
    const int r = setSendTimeoutMs(fd, 30000) ? 0 : -1;
    std::printf("set send timeout[%d] to 30 seconds: %d ...\n", channel, r);
    std::printf("connecting[%d] ...\n", channel);
    // A failed connect still installs the channel, without a socket: the
    // first payload for it then fails and the channel is terminated.
    connectTo(*client, table.localServiceHost, table.localServicePort);
    std::printf("connected[%d] ...\n", channel);
    attachMTCPChannel(channel, std::move(client), udt);
    return STEP_OK;
}

int deliverPayload(int channel, const char* buffer, uint32_t length) {
    if (!validChannel(channel)) return STEP_OK;  // no such slot: dropped
    ChannelSlot& slot = channelTable().slots[channel];
    if (!slot.active) return STEP_OK;
    if (!slot.connection) {
        std::printf("pSocket is NULL\n");
        return STEP_OK;
    }
    if (length == 0) return STEP_OK;  // nothing to write (and no stale bytes)
    if (!waitWritable(*slot.connection)) {
        std::printf("handleDuvoUDPEnd: Send to socket fail.1\n");
        slot.active = false;
        slot.status = STEP_TCP_WRITE_FAIL;
        return STEP_TCP_WRITE_FAIL;
    }
    if (!sendAll(*slot.connection, buffer, static_cast<int>(length))) {
        std::printf("handleDuvoUDPEnd: Send to socket fail.2\n");
        slot.active = false;
        slot.status = STEP_TCP_WRITE_FAIL;
        return STEP_TCP_WRITE_FAIL;
    }
    return STEP_OK;
}

void closeTunnelSocket(int udt) {
    // Unsent data would hold close() for UDT's default linger of 180 s; the
    // peer is gone or we are leaving, so drop it.
    linger noLinger{0, 0};
    UDT::setsockopt(udt, 0, UDT_LINGER, &noLinger, sizeof noLinger);
    UDT::close(udt);
}
}  // namespace

RelayOptions& relayOptions() { return g_options; }
void setRelayEndedCallback(std::function<void()> callback) { g_relayEnded = std::move(callback); }

int handleDuvoTCPEnd(TCPSocket* connection, int channel, char* buffer, int dataLen) {
    if (connection == nullptr) return STEP_OK;
    if (halvex::waitReadable(connection->handle.get(), 1000) <= 0) return STEP_OK;
    std::printf("use dataLen: %d\n", dataLen);
    ssize_t n = ::recv(connection->handle.get(), buffer, static_cast<size_t>(dataLen), 0);
    ChannelSlot& slot = channelTable().slots[channel];
    if (n <= 0) {
        slot.active = false;
        std::printf("TCP disconnected in handleDuvoTCPEnd: %d\n", static_cast<int>(n));
        return STEP_TCP_CLOSED;
    }
    buffer[n] = '\0';
    if (!sendMTCPChannelData(slot.udtSocket, channel, buffer, static_cast<uint32_t>(n))) {
        std::printf("handleDuvoTCPEnd: sendMTCPChannelData fail\n");
        return STEP_UDT_SEND_FAIL;
    }
    return STEP_OK;
}

int handleDuvoUDPEnd(int udt, char* buffer) {
    UDT::UDSET readable;
    UD_ZERO(&readable);
    UD_SET(udt, &readable);
    timeval tv{0, 5000};
    if (UDT::select(0, &readable, nullptr, nullptr, &tv) == UDT::ERROR) {
        UDT::ERRORINFO& e = UDT::getlasterror();
        std::printf("select.error: %d %s\n", e.getErrorCode(), e.getErrorMessage());
        return STEP_UDT_SELECT_FAIL;
    }
    if (!UD_ISSET(udt, &readable)) return STEP_OK;

    MTCPHeaderBytes raw;
    if (!readUDT(udt, reinterpret_cast<char*>(raw.data()), MTCP_PACKET_SIZE)) {
        std::printf("[%d]Recv UDT MTCP_PACKET_SIZE fail\n", -1);
        return STEP_UDT_READ_FAIL;
    }
    const MTCPHeader h = parseMTCPHeader(raw);
    const int c = h.channel;
    switch (classifyMTCPHeader(h)) {
        case MTCPFrameKind::Oversized:
            // More than the relay buffer holds: the stream cannot be read on.
            std::printf("[%d]MTCP_DATA length %u over %u\n", c, h.length, MTCP_MAX_PAYLOAD);
            return STEP_UDT_READ_FAIL;
        case MTCPFrameKind::Data:
            if (!readUDT(udt, buffer, static_cast<int>(h.length))) {
                std::printf("[%d]Recv UDT MTCP_PACKET_SIZE fail\n", c);
                return STEP_UDT_READ_FAIL;
            }
            return deliverPayload(c, buffer, h.length);
        case MTCPFrameKind::Connect:
            if (!validChannel(c)) {
                std::printf("connect[%d] ignored: no such channel\n", c);
                return STEP_OK;
            }
            return openPeerChannel(udt, c);
        case MTCPFrameKind::Terminate:
            std::printf("terminate[%d]...\n", c);
            closeMTCPChannel(c);
            return STEP_OK;
        case MTCPFrameKind::Unknown:
            std::printf("unknown type: %d size: %d\n", h.type, MTCP_PACKET_SIZE);
            return STEP_OK;
    }
    return STEP_OK;
}

int pollMTCPChannels(char* buffer) {
    ChannelTable& table = channelTable();
    const int u = sessionState().tunnelSocket;
    int n = 0;
    for (const ChannelSlot& s : table.slots) n += s.inUse ? 1 : 0;
    const int size = computeReadSize(u, n);
    for (int i = 0; i < MTCP_CHANNELS; ++i) {
        ChannelSlot& slot = table.slots[i];
        if (!slot.inUse) continue;
        const int s = handleDuvoTCPEnd(slot.connection.get(), i, buffer, size);
        recordStatus(slot, s);
        if (s == STEP_OK) {
            const int t = handleDuvoUDPEnd(slot.udtSocket, buffer);
            if (t != STEP_TCP_WRITE_FAIL) recordStatus(slot, t);
        }
    }
    return handleDuvoUDPEnd(u, buffer);
}

int relayThread() {
    SessionState& st = sessionState();
    // Cleared first, so a stop asked for while the listener is being set up
    // is not lost.
    st.relayStopRequested = false;
    st.relayRunning = true;
    std::unique_ptr<TCPServer> listener;
    if (listenerOptions().enabled) {
        listener = createTCPServer();
        if (listener->handle && !setBlocking(listener->handle.get(), true))
            std::printf("ioctlsocket failed with error: %ld\n", static_cast<long>(lastSocketError()));
    }
    std::vector<char> buffer(RELAY_BUFFER_SIZE);
    bool error = false;
    sleepMs(g_options.settleDelayMs);

    while (!st.relayStopRequested && !error) {
        runAcceptStep(listener.get());
        const int r = pollMTCPChannels(buffer.data());
        if (r < 0 && r != STEP_TCP_CLOSED && r != STEP_TCP_WRITE_FAIL) {
            std::printf("UDP error\n");
            error = true;
        }
        for (int c = findPendingMTCPChannel(); c >= 0; c = findPendingMTCPChannel()) {
            ChannelSlot& slot = channelTable().slots[c];
            const int s = slot.status;
            if (s == STEP_TCP_CLOSED || s == STEP_TCP_WRITE_FAIL) {
                std::printf("[%d]TCP Client disconnected(%d)\n", c, s);
                sendMTCPChannelTerminate(slot.udtSocket, c);
                closeMTCPChannel(c);
                slot.status = STEP_OK;
                break;  // other pending channels wait for a later pass
            }
            std::printf("handleDuvo.error: %d\n", s);
            sendMTCPChannelTerminate(slot.udtSocket, c);
            closeMTCPChannel(c);
            slot.status = STEP_OK;
            error = true;
            break;
        }
    }

    std::printf("leave Duvo TX Main Loop %d %d\n", error ? 1 : 0, st.relayStopRequested ? 1 : 0);
    closeTunnelSocket(st.tunnelSocket);
    std::printf("Shutdown TCP Server\n");
    if (listener) {
        listener->closed = true;
        listener->closeHandle();
        listener.reset();
    }
    closeAllMTCPChannels();
    st.g_ShutdownHalvexDone = true;
    std::printf("g_ShutdownHalvexDone = true\n");
    std::fflush(stdout);
    if (g_relayEnded) g_relayEnded();
    return 0;
}

}  // namespace halvex
