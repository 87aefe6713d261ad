#pragma once
// Process-wide state made fresh for an attempt against the test bed's
// scripted STUN and directory servers on loopback, with the device's
// directory name derived from idPin. The servers must already be running.
#include "directory/NatCloudClient.h"
#include "platform/Settings.h"
#include "session/DeviceName.h"
#include "session/Rendezvous.h"
#include "session/SessionState.h"
#include "stun/StunProbe.h"
#include "testbed/directoryserver/DirectoryServer.h"
#include "testbed/stunserver/StunTestServer.h"

namespace halvex::testing_support {

inline void useScriptedServers(const testbed::StunTestServer& stun, const testbed::DirectoryServer& directory,
                               const char* idPin) {
    resetSessionState();
    resetSettings();
    resetMappedEndpoint();
    NatCloudClient::resetDirectoryConnection();
    setRendezvous({});
    settings().stunServerHost = stun.hostSetting();
    settings().directoryServerHost = "127.0.0.1";
    settings().directoryServerPort = directory.port();
    settings().directoryTimeoutMs = 2000;
    makeDeviceDirectoryName(idPin);
}

}  // namespace halvex::testing_support
