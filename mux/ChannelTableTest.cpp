/*
 * Tests the channel table and the local listener against real sockets, without a relay.
 * Connections are local socket pairs, so a test can keep the far end and observe when the table
 * closes its own. Table and listener options are global, so the fixture resets the table around
 * each test, and the listener tests restore the options themselves.
 */
#include "mux/ChannelTable.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

using namespace halvex;

namespace {

constexpr int kTunnel = 4242;  // the UDT socket a new channel is carried on

// Without peerOut the far end is closed at once, which suits tests that look at slot numbers
// alone. With it the caller owns the far end and can pass it to peerSeesClose().
std::unique_ptr<TCPSocket> fakeConnection(TcpFd* peerOut = nullptr) {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    auto c = std::make_unique<TCPSocket>();
    c->handle.reset(fds[0]);
    if (peerOut) peerOut->reset(fds[1]);
    else ::close(fds[1]);
    return c;
}

bool peerSeesClose(const TcpFd& peer) {
    char c;
    // recv returns 0 at end of stream. While the other side is open and silent, MSG_DONTWAIT makes
    // it return -1 instead of blocking, which counts as not closed.
    return ::recv(peer.get(), &c, 1, MSG_DONTWAIT) == 0;
}

class ChannelTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        resetChannelTable();
    }
    // Resetting afterwards as well closes connections a test left in the table, so none stay open
    // into the next one.
    void TearDown() override { resetChannelTable(); }
};

TEST_F(ChannelTableTest, ResetState) {
    ChannelTable& t = channelTable();
    EXPECT_EQ(t.lastAllocated, -1);
    EXPECT_STREQ(t.localServiceHost, "");
    EXPECT_EQ(t.localServicePort, 80);
    for (const auto& s : t.slots) {
        EXPECT_FALSE(s.inUse);
        EXPECT_FALSE(s.active);
        EXPECT_EQ(s.connection, nullptr);
    }
}

TEST_F(ChannelTableTest, AllocationRotates) {
    EXPECT_EQ(createMTCPChannel(fakeConnection(), kTunnel), 0);
    EXPECT_EQ(createMTCPChannel(fakeConnection(), kTunnel), 1);
    EXPECT_EQ(createMTCPChannel(fakeConnection(), kTunnel), 2);
    EXPECT_TRUE(closeMTCPChannel(1));
    // The last allocation was 2, so the search begins at 3 and does not look back at the slot just
    // freed.
    EXPECT_EQ(createMTCPChannel(fakeConnection(), kTunnel), 3);  // not 1
    const ChannelSlot& s = channelTable().slots[3];
    EXPECT_TRUE(s.inUse);
    EXPECT_TRUE(s.active);
    EXPECT_EQ(s.udtSocket, 4242);
}

TEST_F(ChannelTableTest, WrapsAndSkipsBusySlots) {
    // 63 is the last slot, so the next search starts past the end and has to wrap to 0.
    channelTable().lastAllocated = 63;
    EXPECT_EQ(createMTCPChannel(fakeConnection(), kTunnel), 0);
    // slot 1 busy, 2 free: take 2.
    channelTable().slots[1].inUse = true;
    EXPECT_EQ(createMTCPChannel(fakeConnection(), kTunnel), 2);
    channelTable().slots[1].inUse = false;
}

TEST_F(ChannelTableTest, FullTableRefusesUntilRelease) {
    // Each number equals i because the reset table starts its search at slot 0.
    for (int i = 0; i < 64; ++i) ASSERT_EQ(createMTCPChannel(fakeConnection(), kTunnel), i);
    EXPECT_FALSE(hasFreeMTCPChannel());
    EXPECT_EQ(createMTCPChannel(fakeConnection(), kTunnel), -1);
    closeMTCPChannel(17);
    EXPECT_TRUE(hasFreeMTCPChannel());
    // The refused call left lastAllocated at 63. The search therefore wraps to 0 and passes 17
    // busy slots before it reaches 17.
    EXPECT_EQ(createMTCPChannel(fakeConnection(), kTunnel), 17);
}

TEST_F(ChannelTableTest, NullConnectionIsLoggedButAllocated) {
    testing::internal::CaptureStdout();
    // Slot 0 is returned in spite of the null connection, so callers cannot take a valid number as
    // proof of a connection.
    EXPECT_EQ(createMTCPChannel(nullptr, kTunnel), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "createMTCPChannel.pSocket is null\n");
}

TEST_F(ChannelTableTest, AttachReplacesAndClosesOldConnection) {
    TcpFd browserPeer;
    ASSERT_EQ(createMTCPChannel(fakeConnection(&browserPeer), kTunnel), 0);
    ASSERT_EQ(createMTCPChannel(fakeConnection(), kTunnel), 1);
    ASSERT_EQ(createMTCPChannel(fakeConnection(), kTunnel), 2);
    ASSERT_EQ(createMTCPChannel(fakeConnection(), kTunnel), 3);
    TcpFd oldPeer;
    // Swaps in a connection whose far end the test holds, so that the close made by the attach
    // below can be seen.
    channelTable().slots[3].connection = fakeConnection(&oldPeer);
    EXPECT_TRUE(attachMTCPChannel(3, fakeConnection(), 99));
    EXPECT_TRUE(peerSeesClose(oldPeer));
    EXPECT_EQ(channelTable().slots[3].udtSocket, 99);
    EXPECT_TRUE(channelTable().slots[3].active);
    EXPECT_EQ(channelTable().lastAllocated, 3);
    // The connection in slot 0 must stay open when slot 3 is replaced.
    EXPECT_FALSE(peerSeesClose(browserPeer));
}

TEST_F(ChannelTableTest, CloseOutOfRangeAndPending) {
    TcpFd peer;
    ASSERT_EQ(createMTCPChannel(fakeConnection(&peer), kTunnel), 0);
    // 64 is the first number past the valid range 0..63, and the refusal must not touch slot 0.
    EXPECT_FALSE(closeMTCPChannel(64));
    EXPECT_TRUE(channelTable().slots[0].inUse);
    EXPECT_EQ(findPendingMTCPChannel(), -1);
    channelTable().slots[9].status = -5;
    channelTable().slots[4].status = -1;
    // The scan goes by slot number, not by the order or size of the statuses, so 4 is found before
    // 9.
    EXPECT_EQ(findPendingMTCPChannel(), 4);
    channelTable().slots[9].status = channelTable().slots[4].status = 0;
    channelTable().slots[0].status = -2;
    EXPECT_TRUE(closeMTCPChannel(0));
    EXPECT_TRUE(peerSeesClose(peer));
    EXPECT_EQ(channelTable().slots[0].status, -2);  // status left for the relay
    EXPECT_EQ(channelTable().slots[0].udtSocket, 4242);
    channelTable().slots[0].status = 0;
}

TEST_F(ChannelTableTest, ListenerOnLoopbackOnly) {
    // Port 0 lets the system choose a free port, so the test does not depend on 8887 being unused.
    listenerOptions().port = 0;
    auto server = createTCPServer();
    // The options are read while the server is created, so the defaults can be restored at once,
    // before an assertion could leave the test early.
    listenerOptions() = ListenerOptions{};
    ASSERT_TRUE(server->handle.valid());
    EXPECT_EQ(server->errorCode, 0);
    sockaddr_in bound{};
    socklen_t len = sizeof bound;
    ::getsockname(server->handle.get(), reinterpret_cast<sockaddr*>(&bound), &len);
    // The address arrives in network byte order and is converted before it is compared with the
    // host-order constant.
    EXPECT_EQ(ntohl(bound.sin_addr.s_addr), 0x7F000001u);
}

TEST_F(ChannelTableTest, ListenerBindFailureGives7) {
    listenerOptions().port = 0;
    auto first = createTCPServer();
    sockaddr_in bound{};
    socklen_t len = sizeof bound;
    ::getsockname(first->handle.get(), reinterpret_cast<sockaddr*>(&bound), &len);
    // The listener's address reuse never lets a second listener share its port.
    listenerOptions().port = ntohs(bound.sin_port);
    // first is still in scope and listening, so its port is taken when this bind is tried.
    auto second = createTCPServer();
    listenerOptions() = ListenerOptions{};
    EXPECT_EQ(second->errorCode, 7);
    // A failed bind must leave no open handle, though the server object itself is still returned
    // to carry the error code.
    EXPECT_FALSE(second->handle.valid());
}

}  // namespace
