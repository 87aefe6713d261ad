#pragma once
// The 64 MTCP channels and the local TCP listener the browser connects to.
// The session driver resets the table before a relay starts; from then on
// only the relay thread touches it, so there is no lock.
#include <array>
#include <cstdint>
#include <memory>

#include "mux/MtcpFrame.h"
#include "mux/PendingOutput.h"
#include "platform/TcpSocket.h"

namespace halvex {

struct ChannelSlot {
    bool inUse = false;
    std::unique_ptr<TCPSocket> connection;  // the channel's local TCP end, owned here
    int udtSocket = -1;                     // the UDT socket carrying the channel
    int status = 0;                         // last relay step result, 0 = nothing to report
    bool active = false;                    // the local end still takes data
    PendingOutput pending;                  // payload the local end could not take yet
};

struct ChannelTable {
    std::array<ChannelSlot, MTCP_CHANNELS> slots;
    int lastAllocated = -1;
    char localServiceHost[512] = {};  // where a peer's MTCP_CONNECT is connected to
    int localServicePort = 80;
};

ChannelTable& channelTable();
// All slots free (their connections closed), lastAllocated -1, local service
// "" port 80. udtSocket is left as it is.
void resetChannelTable();

bool hasFreeMTCPChannel();
// udt: the tunnel socket that carries the new channel.
int createMTCPChannel(std::unique_ptr<TCPSocket> connection, int udt);
bool attachMTCPChannel(int channel, std::unique_ptr<TCPSocket> connection, int udt);
bool closeMTCPChannel(int channel);
int findPendingMTCPChannel();
// Closes the local connections of every slot still allocated (relay end).
void closeAllMTCPChannels();

// The local listener.
struct TCPServer : TCPSocket {
    int port = 8887;
    bool closed = false;
    long acceptWaitSeconds = 5;
    long acceptWaitMicroseconds = 0;
};

// Where the listener binds. The browser is only ever sent to the loopback
// address, so that is all the listener offers: on every interface it would
// hand the device to anyone on the user's network. A peer that only answers
// channels (the test device) runs without a listener; only such a peer
// obeys MTCP_CONNECT.
struct ListenerOptions {
    bool enabled = true;
    uint32_t address = 0x7F000001;  // 127.0.0.1, host order
    int port = 8887;
};
ListenerOptions& listenerOptions();

std::unique_ptr<TCPServer> createTCPServer();
int acceptWithSelect(TCPServer& server, sockaddr_in* address, socklen_t* length);
std::unique_ptr<TCPSocket> acceptConnection(TCPServer& server);
void destroyConnection(std::unique_ptr<TCPSocket> connection);
bool waitWritable(const TCPSocket& connection);

constexpr int LOCAL_SOCKET_BUFFER = 8388608;

}  // namespace halvex
