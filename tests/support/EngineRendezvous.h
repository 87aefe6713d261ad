#pragma once
// A tunnel connection as the client makes it: our engine on one end, and a
// libudt socket playing the device on the other, both on loopback.
#include <memory>
#include <string>
#include <thread>

#include "platform/Net.h"
#include "platform/Udt.h"
#include "udt/EngineSocket.h"

namespace halvex::testing_support {

// Opens `device` (libudt, any loopback port) and meets it with a new engine.
// Null with *error set when either side failed.
inline std::unique_ptr<udt::EngineSocket> engineRendezvous(UdtSocket& device, std::string* error,
                                                          bool onCallersThread = false) {
    constexpr uint32_t LOOPBACK = 0x7F000001;
    udt::EngineOptions options;
    options.localAddress = LOOPBACK;
    options.mss = UDT_TUNNEL_MSS;
    options.runOnCallersThread = onCallersThread;
    auto engine = std::make_unique<udt::EngineSocket>(options);
    if (engine->open() != udt::EngineSocket::OpenResult::Opened) {
        *error = "engine: " + engine->error().message;
        return nullptr;
    }
    const UdtSetup opened = device.openRendezvous(0, LOOPBACK);
    if (!opened.ok()) {
        *error = "device: " + opened.error;
        return nullptr;
    }
    const sockaddr_in enginePort = makeSockaddr(LOOPBACK, engine->localPort());
    UdtSetup deviceResult;
    std::thread other([&] { deviceResult = device.connect(enginePort); });
    const auto r = engine->connect({LOOPBACK, static_cast<uint16_t>(device.localPort())});
    other.join();
    if (r != udt::EngineSocket::ConnectResult::Connected) {
        *error = "engine: " + engine->error().message;
        return nullptr;
    }
    if (!deviceResult.ok()) {
        *error = "device: " + deviceResult.error;
        return nullptr;
    }
    return engine;
}

}  // namespace halvex::testing_support
