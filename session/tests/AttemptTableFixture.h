#pragma once
// Whole attempts (punchNAT with a recorder) against the test bed's scripted
// directory and STUN servers on loopback, with the test bed's device peer
// on a thread of its own where a device is wanted.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "directory/NatCloudClient.h"
#include "mux/ChannelTable.h"
#include "mux/Relay.h"
#include "platform/Clock.h"
#include "platform/Language.h"
#include "platform/Settings.h"
#include "platform/Udt.h"
#include "session/AttemptReading.h"
#include "session/AttemptRecord.h"
#include "session/DeviceName.h"
#include "session/Rendezvous.h"
#include "session/SessionDriver.h"
#include "session/SessionState.h"
#include "session/tests/ScriptedServers.h"
#include "stun/StunProbe.h"
#include "stun/StunRequest.h"
#include "testbed/device/CloudDevice.h"
#include "testbed/directoryserver/DirectoryServer.h"
#include "testbed/stunserver/StunTestServer.h"
#include "tests/support/Ports.h"
#include "tests/support/ResultCodePrinter.h"

namespace halvex::attempt_test {

// The ID and PIN typed; the PIN part is what must never show.
inline constexpr const char* kIdPin = "NASID482916";
inline constexpr const char* kPin = "482916";

class AttemptTableTest : public ::testing::Test {
public:
    UdtLibrary udt;  // the device's sockets must not outlive the library
    testbed::StunTestServer stun;
    testbed::DirectoryServer directory;
    std::string device;
    std::atomic<bool> deviceStop{false};
    std::thread deviceThread;

    void SetUp() override {
        ASSERT_TRUE(stun.running());
        ASSERT_TRUE(directory.start()) << directory.error();
        testing_support::useScriptedServers(stun, directory, kIdPin);
        relayOptions().settleDelayMs = 0;
        listenerOptions().port = 0;
        device = sessionState().deviceDirName;
    }
    void TearDown() override {
        deviceStop = true;
        shutdownSession();
        if (deviceThread.joinable()) deviceThread.join();
        NatCloudClient::resetDirectoryConnection();
        listenerOptions() = ListenerOptions{};
        relayOptions() = RelayOptions{};
        resetSettings();
    }

    // The device peer: registered, answers one call (the first one towards
    // a wrong port when misdial is set), then holds its tunnel until the
    // test ends.
    void startDevice(bool misdial = false) {
        testbed::CloudDeviceOptions o;
        o.deviceName = device;
        o.directoryHost = "127.0.0.1";
        o.directoryPort = directory.port();
        o.stunServer = stun.primary();
        o.sessions = 1;
        o.misdialFirstCall = misdial;
        deviceThread = std::thread([this, o] {
            testbed::runCloudDevice(o, deviceStop, [this](UdtSocket) {
                const int64_t end = monotonicMs() + 60000;
                while (!deviceStop && monotonicMs() < end) sleepMs(10);
            });
        });
        // Registered before the client looks for it.
        const int64_t end = monotonicMs() + 5000;
        while (!directory.registration(device) && monotonicMs() < end) sleepMs(5);
    }

    // One whole attempt, standard output captured (and handed back).
    ResultCode attempt(AttemptRecord& record, std::string* log = nullptr) {
        AttemptRecorder recorder(record);
        testing::internal::CaptureStdout();
        const ResultCode r = punchNAT(kIdPin, testing_support::freeUdpPortPair(), &recorder);
        const std::string out = testing::internal::GetCapturedStdout();
        if (log) *log = out;
        return r;
    }
};

// "name:outcome" per stage, try by try ("1/nat-type:ok").
inline std::vector<std::string> stageList(const AttemptRecord& r) {
    std::vector<std::string> out;
    for (const AttemptStage& s : r.stages)
        out.push_back(std::to_string(s.tryNumber) + "/" + s.name + ":" + std::string(outcomeName(s.outcome)));
    return out;
}

// The stages of one try of the cloud sequence that got as far as the device.
inline std::vector<std::string> cloudTry(int n, const char* udt) {
    const std::string t = std::to_string(n) + "/";
    return {t + "nat-type:ok", t + "mapped-address:ok", t + "register:ok", t + "self-lookup:ok", t + "call:ok",
            t + "device-lookups:ok", t + "nat-check:ok", t + "udt-connect:" + udt};
}

inline std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace halvex::attempt_test
