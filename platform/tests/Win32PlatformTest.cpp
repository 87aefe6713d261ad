// The Windows versions of the platform's services, run under wine in the
// Windows tree. Wine implements the APIs but not every protection behind
// them (DPAPI has no per-user secret there): these check our use of them.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <poll.h>

#include <windows.h>
#include <shlobj.h>

#include <chrono>
#include <optional>
#include <thread>

#include "platform/Clock.h"
#include "platform/Language.h"
#include "platform/Net.h"
#include "platform/Random.h"
#include "platform/SecretStore.h"
#include "platform/Socket.h"
#include "platform/UdpBatch.h"
#include "platform/UdpSocket.h"
#include "platform/UserDirectories.h"
#include "platform/Waker.h"

namespace halvex {
namespace {

std::filesystem::path knownFolder(REFKNOWNFOLDERID id) {
    PWSTR path = nullptr;
    std::filesystem::path out;
    if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &path))) out = path;
    CoTaskMemFree(path);
    return out;
}

TEST(Win32SecretStore, SealsAndOpensWithTheUsersDataProtection) {
    const SecretStore store = SecretStore::forCurrentUser();
    const Bytes plain = {'4', 0, '7', 0, '1', 0, '1', 0};
    const std::optional<Bytes> sealed = store.protect(plain);
    ASSERT_TRUE(sealed.has_value()) << store.problem();
    EXPECT_NE(*sealed, plain);
    EXPECT_GT(sealed->size(), plain.size());
    const std::optional<Bytes> opened = store.unprotect(*sealed);
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(*opened, plain);
    EXPECT_TRUE(store.problem().empty());
}

TEST(Win32SecretStore, RefusesAlteredCutAndForeignBlobs) {
    const SecretStore store = SecretStore::forCurrentUser();
    const Bytes plain = {'1', 0, '2', 0};
    const std::optional<Bytes> sealed = store.protect(plain);
    ASSERT_TRUE(sealed.has_value());
    Bytes altered = *sealed;
    altered[altered.size() - 5] ^= 0x40;
    EXPECT_FALSE(store.unprotect(altered).has_value());
    EXPECT_FALSE(store.unprotect(std::span(*sealed).first(sealed->size() / 2)).has_value());
    EXPECT_FALSE(store.unprotect(Bytes{}).has_value());
    // Sealed by the same user for another purpose (no entropy, or other).
    DATA_BLOB in{static_cast<DWORD>(plain.size()), const_cast<BYTE*>(plain.data())};
    DATA_BLOB out{};
    ASSERT_TRUE(CryptProtectData(&in, L"other", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out));
    const Bytes foreign(out.pbData, out.pbData + out.cbData);
    LocalFree(out.pbData);
    EXPECT_FALSE(store.unprotect(foreign).has_value());
}

TEST(Win32SecretStore, SealsAnEmptySecret) {
    const SecretStore store = SecretStore::forCurrentUser();
    const std::optional<Bytes> sealed = store.protect({});
    ASSERT_TRUE(sealed.has_value());
    const std::optional<Bytes> opened = store.unprotect(*sealed);
    ASSERT_TRUE(opened.has_value());
    EXPECT_TRUE(opened->empty());
}

TEST(Win32Sockets, UdpConnectionResetIsTurnedOffOnStunAndRendezvousSockets) {
    // Wine accepts the control but never shows the failure it prevents, so
    // what can be checked is that the call is made and accepted on the
    // sockets that need it: bindUdpPort's (STUN) and the engine's.
    UdpFd plain = openUdpSocket();
    ASSERT_TRUE(plain);
    EXPECT_TRUE(disableUdpConnectionReset(plain.get()));
    UdpFd stun = bindUdpPort(0x7F000001, 0);
    ASSERT_TRUE(stun);
    EXPECT_TRUE(disableUdpConnectionReset(stun.get()));
    int error = 0;
    bool bindFailed = false;
    UdpFd rendezvous = openBatchUdpSocket(0x7F000001, 0, &error, &bindFailed);
    ASSERT_TRUE(rendezvous) << error;
    EXPECT_TRUE(disableUdpConnectionReset(rendezvous.get()));
    // (Wine accepts the control on a TCP socket too, so its refusal there,
    // which Windows gives, is not checked.)
}

TEST(Win32Sockets, ListenerTakesItsPortExclusively) {
    // With SO_REUSEADDR another process could bind the listener's port on
    // Windows; the listener asks for exclusive use instead.
    TcpFd listener = openTcpSocket();
    ASSERT_TRUE(listener);
    ASSERT_TRUE(setListenerAddressReuse(listener.get()));
    int exclusive = 0;
    socklen_t length = sizeof exclusive;
    ASSERT_EQ(::getsockopt(listener.get(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, &exclusive, &length), 0);
    EXPECT_NE(exclusive, 0);
    int reuse = 1;
    length = sizeof reuse;
    ASSERT_EQ(::getsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &reuse, &length), 0);
    EXPECT_EQ(reuse, 0);
    // The option is set before bind and the socket still binds and listens.
    sockaddr_in loopback = makeSockaddr(0x7F000001, 0);
    ASSERT_EQ(::bind(listener.get(), reinterpret_cast<const sockaddr*>(&loopback), sizeof loopback), 0);
    EXPECT_EQ(::listen(listener.get(), 4), 0);
}

TEST(Win32Sockets, WakerWakesAPollAndASocketWait) {
    Waker waker;
    ASSERT_TRUE(waker.valid());
    pollfd p{waker.fd(), POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 0), 0);
    waker.wake();
    waker.wake();
    EXPECT_EQ(::poll(&p, 1, 2000), 1);
    EXPECT_TRUE(p.revents & POLLIN);
    waker.drain();
    p.revents = 0;
    EXPECT_EQ(::poll(&p, 1, 0), 0) << "drain() leaves nothing behind";

    int error = 0;
    bool bindFailed = false;
    UdpFd fd = openBatchUdpSocket(0x7F000001, 0, &error, &bindFailed);
    ASSERT_TRUE(fd);
    std::thread other([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        waker.wake();
    });
    const int64_t start = monotonicMs();
    const int r = waitForSocket(fd.get(), waker, 10'000'000);
    other.join();
    EXPECT_EQ(r, WAIT_WOKEN);
    EXPECT_LT(monotonicMs() - start, 9000);
    EXPECT_EQ(waitForSocket(fd.get(), waker, 1000), WAIT_NOTHING) << "the wake was drained";
}

TEST(Win32Sockets, InterfaceListHasIPv4AddressesAndNoZeroAddress) {
    ifaddrs* list = nullptr;
    ASSERT_EQ(getifaddrs(&list), 0);
    int count = 0;
    bool loopbackOrOther = false;
    for (ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
        ASSERT_NE(it->ifa_addr, nullptr);
        ASSERT_EQ(it->ifa_addr->sa_family, AF_INET);
        const uint32_t a = ntohl(reinterpret_cast<const sockaddr_in*>(it->ifa_addr)->sin_addr.s_addr);
        EXPECT_NE(a, 0u);
        if ((a >> 24) == 127) {
            EXPECT_TRUE(it->ifa_flags & IFF_LOOPBACK) << formatIPv4(a);
        }
        loopbackOrOther = true;
        ++count;
    }
    freeifaddrs(list);
    EXPECT_GT(count, 0);
    EXPECT_TRUE(loopbackOrOther);
}

TEST(Win32Sockets, ErrorsOfWinsockReadAsPosixNumbers) {
    UdpFd a = bindUdpPort(0x7F000001, 0);
    ASSERT_TRUE(a);
    const uint16_t port = boundUdpPort(a.get());
    ASSERT_NE(port, 0);
    UdpFd b = openUdpSocket();
    const sockaddr_in same = makeSockaddr(0x7F000001, port);
    ASSERT_NE(::bind(b.get(), reinterpret_cast<const sockaddr*>(&same), sizeof same), 0);
    EXPECT_EQ(classifySocketError(lastSocketError()), SocketCondition::AddressInUse);
    EXPECT_EQ(socketErrorText(EADDRINUSE), "Address already in use");
    // Nothing queued on a non-blocking receive: "try again".
    uint8_t byte;
    EXPECT_LT(::recv(a.get(), &byte, 1, MSG_DONTWAIT), 0);
    EXPECT_EQ(errno, EAGAIN);
}

TEST(Win32UserDirectories, ConfigurationRoamsAndStateStaysLocal) {
    const std::optional<std::filesystem::path> config = currentUserConfigDirectory();
    ASSERT_TRUE(config.has_value());
    EXPECT_EQ(*config, knownFolder(FOLDERID_RoamingAppData) / "halvex");
    const std::optional<std::filesystem::path> state = currentUserStateDirectory();
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(*state, knownFolder(FOLDERID_LocalAppData) / "halvex");
    EXPECT_FALSE(currentUserHome().empty());
}

TEST(Win32Language, IsTheUsersDefaultLanguage) { EXPECT_EQ(userDefaultLanguageId(), GetUserDefaultLangID()); }

TEST(Win32Random, DrawsDiffer) {
    std::array<uint8_t, 32> a{}, b{};
    ASSERT_TRUE(fillRandomBytes(a));
    ASSERT_TRUE(fillRandomBytes(b));
    EXPECT_NE(a, b);
    EXPECT_NE(systemRandom().next32() ^ systemRandom().next32() ^ systemRandom().next32(), 0u);
}

}  // namespace
}  // namespace halvex
