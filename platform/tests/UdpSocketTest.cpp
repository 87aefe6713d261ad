/*
 * Checks binding, receiving and sending of single UDP datagrams, including the exact line that
 * each failure writes to standard error. Most tests therefore capture that stream just before the
 * call and compare it right after; an empty capture means that the outcome must stay silent.
 * Failures are provoked with real system conditions: a port in use, a lowered descriptor limit, a
 * pipe in place of a socket, or a port that nobody holds. Expected lines are built from the
 * platform's own errno values and texts.
 */
#include "platform/Clock.h"
#include "platform/Net.h"
#include "platform/UdpSocket.h"
#include "tests/support/UdpSockets.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/resource.h>
#include <string>
#include <unistd.h>
#include <vector>

using namespace halvex;
using namespace halvex::test;

namespace {

constexpr size_t kBufferSize = 2048;

// Waits (bounded) until an ICMP error is queued on the socket.
bool waitForPendingError(int fd) {
    // No events are asked for because poll reports POLLERR regardless. Polling does not consume
    // the error, so the next call on the socket still meets it.
    pollfd p{fd, 0, 0};
    return ::poll(&p, 1, 2000) == 1 && (p.revents & POLLERR);
}

TEST(BindUdpPort, AnyPortOnAllInterfaces) {
    testing::internal::CaptureStderr();
    UdpFd fd = bindUdpPort(0, 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_TRUE(fd);
    EXPECT_NE(localPort(fd.get()), 0);
}

TEST(BindUdpPort, PortInUseIsReportedAndLeavesNothingOpen) {
    UdpFd holder = bindUdpPort(0, 0);
    ASSERT_TRUE(holder);
    const uint16_t port = localPort(holder.get());
    // Counted while the holder is open, so an equal count afterwards shows that the failed bind
    // closed its own socket.
    const int before = openDescriptorCount();
    testing::internal::CaptureStderr();
    UdpFd fd = bindUdpPort(0, port);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Port " + std::to_string(port) + " for receiving UDP is in use\n");
    EXPECT_FALSE(fd);
    EXPECT_EQ(openDescriptorCount(), before);
}

TEST(BindUdpPort, NoDescriptorLeft) {
    // Lower the descriptor limit to the lowest free descriptor, so that the
    // next socket cannot be created.
    const int lowestFree = ::dup(0);
    // dup returns the lowest free number, which is the one the next socket would get.
    ASSERT_GE(lowestFree, 0);
    ::close(lowestFree);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    // Capturing opens a temporary file, so it must start before the limit drops. For the same
    // reason the limit is restored before the captured text is read.
    testing::internal::CaptureStderr();
    rlimit lowered = saved;
    // The limit is one more than the highest number allowed: if 5 is the lowest free, a limit of 5
    // permits 0 to 4, all taken. The hard limit stays as it was, so the old value can be restored
    // without privileges.
    lowered.rlim_cur = static_cast<rlim_t>(lowestFree);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    UdpFd fd = bindUdpPort(0, 0);
    ::setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Could not create a UDP socket:" + std::to_string(EMFILE) + "\n");
    EXPECT_FALSE(fd);
}

TEST(BindUdpPort, ForeignAddressFailsSilently) {
    // Binding sends nothing; 192.0.2.1 (TEST-NET-1) is on no interface here.
    testing::internal::CaptureStderr();
    // The bytes C0, 00, 02, 01 are 192, 0, 2, 1.
    UdpFd fd = bindUdpPort(0xC0000201, 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(fd);
}

TEST(ReceiveDatagram, NothingArrivesWithin30Ms) {
    UdpFd fd = loopbackSocket();
    uint8_t buffer[kBufferSize];
    int size = 0;
    UdpEndpoint from;
    testing::internal::CaptureStderr();
    const int64_t start = monotonicMs();
    EXPECT_FALSE(receiveDatagram(fd.get(), buffer, size, from));
    const int64_t took = monotonicMs() - start;
    // The time-out, not some other error, ended the wait.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Socket Error=" + std::to_string(EAGAIN) + "\n");
    // Slightly less than 30, as both times are in whole milliseconds and the difference can come
    // out short.
    EXPECT_GE(took, 25);
    // A failed receive overwrites the 0 set above with -1.
    EXPECT_EQ(size, -1);
}

// One datagram size, whether it must be accepted, and the exact text expected on standard error.
struct SizeCase {
    size_t bytes;
    bool ok;
    std::string lines;
};

// GoogleTest finds this by name to describe the parameter in its output. Without it the struct
// would be printed as raw bytes.
void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.bytes << " bytes"; }

class ReceiveCapacity : public testing::TestWithParam<SizeCase> {};

// An accepted datagram is followed by a zero byte: with 2046 bytes received, the zero is at index
// 2046. The largest size accepted is 2 below the capacity of 2048.
TEST_P(ReceiveCapacity, LeavesRoomForTerminator) {
    const SizeCase& c = GetParam();
    UdpFd receiver = loopbackSocket();
    UdpFd sender = loopbackSocket();
    const std::vector<uint8_t> payload(c.bytes, 0x77);
    const sockaddr_in to = makeSockaddr(LOOPBACK, localPort(receiver.get()));
    ASSERT_EQ(::sendto(sender.get(), payload.data(), payload.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                       sizeof to),
              static_cast<ssize_t>(c.bytes));

    // The 16 bytes past the capacity are a guard. Filling with 0xEE also ensures that a zero found
    // after the data was written by the receive.
    std::vector<uint8_t> buffer(2048 + 16, 0xEE);
    int size = 0;
    UdpEndpoint from;
    testing::internal::CaptureStderr();
    const bool ok = receiveDatagram(receiver.get(), std::span<uint8_t>(buffer.data(), 2048), size, from);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.lines);
    EXPECT_EQ(ok, c.ok);
    if (c.ok) {
        EXPECT_EQ(size, static_cast<int>(c.bytes));
        EXPECT_EQ(buffer[c.bytes], 0);
        EXPECT_EQ(from, loopbackEndpoint(sender.get()));
    }
    EXPECT_EQ(buffer[2048], 0xEE);  // nothing beyond the capacity
}

// Sizes 2047 and 2048 are refused without a line, while 2049 no longer fits the buffer and is
// reported as EMSGSIZE. An empty datagram is valid UDP, but is refused with its own line.
INSTANTIATE_TEST_SUITE_P(Sizes, ReceiveCapacity,
                         testing::Values(SizeCase{1, true, ""}, SizeCase{2046, true, ""}, SizeCase{2047, false, ""},
                                         SizeCase{2048, false, ""},
                                         SizeCase{2049, false, "Socket Error=" + std::to_string(EMSGSIZE) + "\n"},
                                         SizeCase{0, false, "socket closed? zero len\n"}));

TEST(ReceiveDatagram, NotASocket) {
    int pipeFds[2];
    // A pipe end is an open descriptor but not a socket, which gives ENOTSOCK where a closed
    // number would give EBADF.
    ASSERT_EQ(::pipe(pipeFds), 0);
    uint8_t buffer[64];
    int size = 0;
    UdpEndpoint from;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(receiveDatagram(pipeFds[0], buffer, size, from));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error fd not a socket\n");
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
}

// A datagram to a closed port comes back as an ICMP error, which Linux
// reports on a connected socket; it is the condition the line names.
TEST(ReceiveDatagram, RefusedIsReportedAsReset) {
    UdpFd closed = loopbackSocket();
    // The endpoint must be read while the socket is open. Closing it then leaves a port with no
    // receiver.
    const UdpEndpoint gone = loopbackEndpoint(closed.get());
    closed.reset();
    UdpFd fd = loopbackSocket();
    const sockaddr_in sa = makeSockaddr(gone.address, gone.port);
    // Without connect, Linux would by default not report the ICMP error to this socket, and the
    // receive would just time out.
    ASSERT_EQ(::connect(fd.get(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa), 0);
    ASSERT_EQ(::send(fd.get(), "x", 1, 0), 1);
    uint8_t buffer[64];
    int size = 0;
    UdpEndpoint from;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(receiveDatagram(fd.get(), buffer, size, from));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error connection reset - host not reachable\n");

    // The same condition on send is expected and silent.
    ASSERT_EQ(::send(fd.get(), "x", 1, 0), 1);
    // The receive above used up the first error, so a second send provokes another. Waiting for it
    // matters: if sendDatagram ran before the error was queued, it could succeed.
    ASSERT_TRUE(waitForPendingError(fd.get()));
    const uint8_t one = 1;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(sendDatagram(fd.get(), std::span<const uint8_t>(&one, 1), gone));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(SendDatagram, AllBytesInOneDatagram) {
    UdpFd receiver = loopbackSocket();
    UdpFd sender = loopbackSocket();
    const std::vector<uint8_t> request(28, 0x01);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(sendDatagram(sender.get(), request, loopbackEndpoint(receiver.get())));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    uint8_t buffer[64];
    // One recv returns at most one datagram, so 28 shows that the request was not split.
    EXPECT_EQ(::recv(receiver.get(), buffer, sizeof buffer, 0), 28);
}

TEST(SendDatagram, NothingSentIsAFailure) {
    UdpFd receiver = loopbackSocket();
    UdpFd sender = loopbackSocket();
    testing::internal::CaptureStderr();
    // An empty span is refused with a line, not treated as a successful send of nothing.
    EXPECT_FALSE(sendDatagram(sender.get(), {}, loopbackEndpoint(receiver.get())));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "no data sent in send\n");
}

// The name becomes part of the test's name, so it may hold only letters and digits. When useSocket
// is false, the test sends on a pipe instead.
struct SendErrorCase {
    const char* name;
    UdpEndpoint to;
    bool useSocket;
    std::string lines;
};

class SendDatagramError : public testing::TestWithParam<SendErrorCase> {};

TEST_P(SendDatagramError, WritesItsLine) {
    const SendErrorCase& c = GetParam();
    UdpFd sender = loopbackSocket();
    int fd = sender.get();
    int pipeFds[2] = {-1, -1};
    if (!c.useSocket) {
        ASSERT_EQ(::pipe(pipeFds), 0);
        // The pipe's write end is used, so the descriptor is writable and the only thing wrong
        // with it is that it is no socket.
        fd = pipeFds[1];
    }
    const uint8_t bytes[4] = {1, 2, 3, 4};
    testing::internal::CaptureStderr();
    EXPECT_FALSE(sendDatagram(fd, bytes, c.to));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.lines);
    if (!c.useSocket) {
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
    }
}

// The pipe case needs a valid destination so that the descriptor alone is at fault. In the other
// case the socket is good and Linux rejects destination port 0 with EINVAL.
INSTANTIATE_TEST_SUITE_P(
    Errors, SendDatagramError,
    testing::Values(SendErrorCase{"NotASocket", {LOOPBACK, 9}, false,
                                  "err " + std::to_string(ENOTSOCK) + " " + std::strerror(ENOTSOCK) + " in send\n"},
                    SendErrorCase{"PortZero", {LOOPBACK, 0}, true,
                                  "err " + std::to_string(EINVAL) + " " + std::strerror(EINVAL) + " in send\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
