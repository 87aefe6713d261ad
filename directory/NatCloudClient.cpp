#include "directory/NatCloudClient.h"

#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <string>

#include "directory/DirectoryRequest.h"
#include "platform/Net.h"
#include "platform/Settings.h"

namespace halvex::NatCloudClient {

namespace {

std::unique_ptr<TCPClient> g_connection;

// A REGISTER replaces the current connection but leaves the old one open: the
// server may tie a registration to the connection that made it. They are
// kept here, owned, and only the oldest are closed once there are many, so
// repeated attempts cannot run out of descriptors.
constexpr std::size_t MAX_RETIRED_CONNECTIONS = 16;
std::deque<std::unique_ptr<TCPClient>> g_retired;

void dropConnection() {
    if (g_connection) g_connection->closeHandle();
    g_connection.reset();
}

// A fresh connection to the directory server, made current. Connect, sends
// and reply reads are bounded by the directory time-out, so a server that
// accepts and then stays silent fails the request instead of hanging it.
bool openConnection() {
    auto client = std::make_unique<TCPClient>();
    openTCPClient(*client);
    const int timeoutMs = settings().directoryTimeoutMs;
    client->connectTimeoutMs = timeoutMs;
    g_connection = std::move(client);
    if (!connectTo(*g_connection, settings().directoryServerHost.c_str(),
                   settings().directoryServerPort)) {
        dropConnection();
        return false;
    }
    if (timeoutMs > 0) {
        setReceiveTimeoutMs(g_connection->handle.get(), timeoutMs);
        setSendTimeoutMs(g_connection->handle.get(), timeoutMs);
    }
    return true;
}

void retireCurrent() {
    if (!g_connection) return;
    g_retired.push_back(std::move(g_connection));
    while (g_retired.size() > MAX_RETIRED_CONNECTIONS) g_retired.pop_front();
}

// One send call with the whole line; an unsendable (empty) line fails too.
const char* text(const char* s) { return s != nullptr ? s : ""; }

bool sendRequest(const std::string& line) {
    return !line.empty() &&
           sendAll(*g_connection, line.data(), static_cast<int>(line.size()));
}

}  // namespace

TCPClient* directoryConnection() { return g_connection.get(); }

void resetDirectoryConnection() {
    dropConnection();
    g_retired.clear();
}

namespace {
// Sends the request and reads its reply line; a failure of either drops the
// connection.
bool exchange(const std::string& request, char (&reply)[REPLY_LINE_BUFFER]) {
    if (!sendRequest(request) || !readReplyLine(*g_connection, reply)) {
        dropConnection();
        return false;
    }
    return true;
}
}  // namespace

bool registerName(const char* name, const char* addressText, int port, int natType) {
    retireCurrent();
    if (!openConnection()) return false;
    const std::string request = formatRegisterRequest(text(name), text(addressText), port, natType);
    if (!request.empty()) std::printf("NatCloudClient.new.register: %s\n", request.c_str());
    char reply[REPLY_LINE_BUFFER];
    return exchange(request, reply);  // any reply line at all counts
}

int lookup(const char* name, char (&host)[DIRECTORY_HOST_BUFFER], int& port) {
    name = text(name);
    std::printf("NatCloudClient.lookup: %s\n", name);
    if (!g_connection) {
        std::printf("NatCloudClient.lookup: The socket conneciton does not exist. Create a new one\n");
        if (!openConnection()) return LOOKUP_NO_CONNECTION;
        std::printf("NatCloudClient.lookup.recreate OK\n");
    }
    const std::string request = formatLookupRequest(name);
    std::printf("NatCloudClient.lookup.looking up: %s\n", name);
    if (!sendRequest(request)) {
        dropConnection();
        return LOOKUP_SEND_FAILED;
    }
    std::printf("NatCloudClient.lookup.reading the response\n");
    char reply[REPLY_LINE_BUFFER];
    if (!readReplyLine(*g_connection, reply)) {
        dropConnection();
        return LOOKUP_NO_REPLY;
    }
    std::printf("NatCloudClient.lookup.readResponse: %s\n", reply);

    const LookupReply parsed = parseLookupReply(std::string_view(reply, std::strlen(reply)));
    if (parsed.result == LOOKUP_OK || parsed.result == LOOKUP_NO_PORT) {
        std::memcpy(host, parsed.host.data(), parsed.host.size());
        host[parsed.host.size()] = '\0';
    }
    if (parsed.result != LOOKUP_OK) return parsed.result;
    port = parsed.port;
    std::printf("NatCloudClient.lookup.result: %s %d\n", host, port);
    return LOOKUP_OK;
}

bool call(const char* deviceName, const char* callerName, const char* callerHost, int callerPort) {
    if (!g_connection) return false;
    const std::string request = formatCallRequest(text(deviceName), text(callerName), text(callerHost), callerPort);
    char reply[REPLY_LINE_BUFFER];
    if (!exchange(request, reply)) return false;
    return isAcceptedReply(std::string_view(reply, std::strlen(reply)));
}

}  // namespace halvex::NatCloudClient
