#pragma once
// A connected stream pair for socket tests: the object under test holds one
// end in a TCPClient, the test the other.
#include <gtest/gtest.h>

#include <string>
#include <sys/socket.h>

#include "platform/TcpSocket.h"

namespace halvex::test {

struct SocketPair {
    TCPClient client;
    TcpFd peer;
    SocketPair() {
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        client.handle.reset(fds[0]);
        peer.reset(fds[1]);
    }
    void feed(const std::string& bytes) {
        ASSERT_EQ(::send(peer.get(), bytes.data(), bytes.size(), 0), (ssize_t)bytes.size());
    }
    std::string rest() {
        peer.reset();  // nothing more will come
        std::string out;
        char c;
        while (::recv(client.handle.get(), &c, 1, MSG_DONTWAIT) == 1) out += c;
        return out;
    }
};

}  // namespace halvex::test
