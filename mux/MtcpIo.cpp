#include "mux/MtcpIo.h"

#include <cstdio>
#include <udt/udt.h>

#include "mux/MtcpFrame.h"

namespace halvex {

bool readUDT(int udt, char* buffer, int n) {
    int got = 0;
    while (got < n) {
        int r = UDT::recv(udt, buffer + got, n - got, 0);
        if (r == UDT::ERROR) {
            UDT::ERRORINFO& e = UDT::getlasterror();
            std::printf("readUDT.error: %d %s\n", e.getErrorCode(), e.getErrorMessage());
            return false;
        }
        got += r;
    }
    return true;
}

bool sendUDT(int udt, const char* bytes, int n) {
    int sent = 0;
    while (sent < n) {
        int r = UDT::send(udt, bytes + sent, n - sent, 0);
        if (r <= 0) return false;
        sent += r;
    }
    return true;
}

namespace {
bool sendHeader(int udt, uint8_t type, int channel, uint32_t length) {
    const MTCPHeaderBytes h = encodeMTCPHeader(type, static_cast<uint8_t>(channel), length);
    return sendUDT(udt, reinterpret_cast<const char*>(h.data()), MTCP_PACKET_SIZE);
}
}  // namespace

bool sendMTCPChannelConnect(int udt, int channel) { return sendHeader(udt, MTCP_CONNECT, channel, 0); }

bool sendMTCPChannelTerminate(int udt, int channel) {
    std::printf("sendMTCPChannelTerminate[%d]\n", channel);
    return sendHeader(udt, MTCP_TERMINATE, channel, 0);
}

bool sendMTCPChannelData(int udt, int channel, const char* data, uint32_t length) {
    if (!sendHeader(udt, MTCP_DATA, channel, length)) return false;
    return sendUDT(udt, data, static_cast<int>(length));
}

}  // namespace halvex
