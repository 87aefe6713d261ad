/*
 * Manages a fixed table of channels, each slot owning its local TCP connection, and opens and
 * accepts on the local listener. Channels come from a rotating search or are attached under a
 * number the caller names, and closing one frees its slot while leaving status and udtSocket
 * readable. The functions share one global table and one set of listener options without locking,
 * so calls that touch them must not overlap. Accepted sockets are returned to the caller, who
 * passes ownership on to a slot.
 */
#include "mux/ChannelTable.h"

#include <cstdio>
#include <sys/socket.h>

#include "platform/Net.h"

namespace halvex {

namespace {
ChannelTable g_table;
ListenerOptions g_listener;

// Rotating search from the slot after the last allocation: a released
// channel number is reused only when the search comes round to it again.
int findFreeSlot() {
    // After a reset lastAllocated is -1, so the search begins at 0. After 63 it begins at 64,
    // which wraps to 0. The probe count limits it to one full round, with the last allocated slot
    // looked at last.
    int index = g_table.lastAllocated + 1;
    for (int probe = 0; probe < MTCP_CHANNELS; ++probe, ++index) {
        if (index >= MTCP_CHANNELS) index = 0;
        if (!g_table.slots[index].inUse) return index;
    }
    return -1;
}

bool validChannel(int channel) { return channel >= 0 && channel < MTCP_CHANNELS; }
}  // namespace

ChannelTable& channelTable() { return g_table; }
ListenerOptions& listenerOptions() { return g_listener; }

void resetChannelTable() {
    for (ChannelSlot& s : g_table.slots) {
        s.inUse = false;
        s.connection.reset();
        s.status = 0;
        s.active = false;
        s.pending.clear();
    }
    g_table.localServiceHost[0] = '\0';
    g_table.localServicePort = 80;
    g_table.lastAllocated = -1;
}

bool hasFreeMTCPChannel() { return findFreeSlot() >= 0; }

// Returns the slot number, or -1 when the table is full, in which case the connection is destroyed
// with the parameter. A null connection is logged but still takes a slot.
int createMTCPChannel(std::unique_ptr<TCPSocket> connection, int udt) {
    if (!connection) std::printf("createMTCPChannel.pSocket is null\n");
    const int index = findFreeSlot();
    if (index < 0) return -1;
    ChannelSlot& s = g_table.slots[index];
    s.udtSocket = udt;
    s.inUse = true;
    s.connection = std::move(connection);
    s.active = true;
    g_table.lastAllocated = index;
    return index;
}

// Takes the slot the caller names, busy or free, and leaves lastAllocated alone, so the rotation
// goes on from where it was.
bool attachMTCPChannel(int channel, std::unique_ptr<TCPSocket> connection, int udt) {
    if (!validChannel(channel)) return false;
    ChannelSlot& s = g_table.slots[channel];
    if (s.inUse) {
        destroyConnection(std::move(s.connection));
        s.active = false;
    }
    // Output queued for the previous connection must go before the new one is stored, or it would
    // be sent to the wrong receiver.
    s.pending.clear();
    s.udtSocket = udt;
    s.inUse = true;
    s.connection = std::move(connection);
    s.active = true;
    return true;
}

// Closing a free slot also returns true; false means the number is out of range. Status is kept,
// so findPendingMTCPChannel() can still report a closed channel.
bool closeMTCPChannel(int channel) {
    if (!validChannel(channel)) return false;
    ChannelSlot& s = g_table.slots[channel];
    s.inUse = false;
    s.pending.clear();  // its connection goes with it
    if (s.connection) {
        destroyConnection(std::move(s.connection));
        s.active = false;
    }
    return true;
}

int findPendingMTCPChannel() {
    for (int i = 0; i < MTCP_CHANNELS; ++i)
        if (g_table.slots[i].status != 0) return i;
    return -1;
}

void closeAllMTCPChannels() {
    for (int i = 0; i < MTCP_CHANNELS; ++i)
        if (g_table.slots[i].inUse) closeMTCPChannel(i);
}

void destroyConnection(std::unique_ptr<TCPSocket> connection) {
    if (connection) connection->closeHandle();
}

bool waitWritable(const TCPSocket& connection) {
    return halvex::waitWritable(connection.handle.get(), 1000) > 0;
}

std::unique_ptr<TCPServer> createTCPServer() {
    auto server = std::make_unique<TCPServer>();
    server->port = g_listener.port;
    server->handle = openTcpSocket();
    if (!server->handle) {
        server->errorCode = TCP_ERR_SOCKET;
        return server;
    }
    // Socket options that affect binding have to be set before the bind below.
    setListenerAddressReuse(server->handle.get());
    // The server object is returned on failure too, so callers must check errorCode or the handle
    // instead of testing for null.
    if (!bindToPort(*server, server->port, nullptr, g_listener.address)) return server;
    if (::listen(server->handle.get(), 128) != 0) {
        server->handle.reset();
        server->errorCode = TCP_ERR_LISTEN;
        return server;
    }
    server->errorCode = TCP_OK;
    return server;
}

int acceptWithSelect(TCPServer& server, sockaddr_in* address, socklen_t* length) {
    while (!server.closed) {
        // The wait is in microseconds: 5 s and 0 µs give 5000000. This is also how long a change
        // of closed can go unnoticed, since it is read between waits.
        const long wait = server.acceptWaitSeconds * 1000000 + server.acceptWaitMicroseconds;
        if (halvex::waitReadable(server.handle.get(), wait) == 0) continue;
        int fd = ::accept4(server.handle.get(), reinterpret_cast<sockaddr*>(address), length,
                           SOCK_CLOEXEC);
        server.errorCode = fd < 0 ? TCP_ERR_ACCEPT : TCP_OK;
        return fd;
    }
    // A closed server gives -1 without changing errorCode, unlike a failed accept, which sets
    // TCP_ERR_ACCEPT.
    return -1;
}

std::unique_ptr<TCPSocket> acceptConnection(TCPServer& server) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    const int fd = acceptWithSelect(server, &address, &length);
    if (fd < 0) return nullptr;
    auto connection = std::make_unique<TCPSocket>();
    connection->handle.reset(fd);
    connection->address = address;
    return connection;
}

}  // namespace halvex
