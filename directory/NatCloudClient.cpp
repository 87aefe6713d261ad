#include "directory/NatCloudClient.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <string>

#include "directory/DirectoryRequest.h"
#include "platform/Clock.h"
#include "platform/LogText.h"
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

// One deadline for a whole exchange (connect, request and reply line), so a
// server that answers slowly, a byte at a time, cannot stretch the wait past
// the directory time-out. A time-out of 0 or less sets no deadline.
class Deadline {
public:
    Deadline() : end_(settings().directoryTimeoutMs > 0 ? monotonicMs() + settings().directoryTimeoutMs : 0) {}
    int64_t end() const { return end_; }
    // What is left for a blocking call, at least 1 ms; 0 without a deadline.
    int leftMs() const {
        if (end_ == 0) return 0;
        const int64_t left = end_ - monotonicMs();
        return static_cast<int>(std::clamp<int64_t>(left, 1, 1 << 30));
    }
    bool passed() const { return end_ != 0 && monotonicMs() >= end_; }

private:
    int64_t end_;
};

// A fresh connection to the directory server, made current.
bool openConnection(const Deadline& deadline) {
    auto client = std::make_unique<TCPClient>();
    openTCPClient(*client);
    client->connectTimeoutMs = deadline.leftMs();
    g_connection = std::move(client);
    if (!connectTo(*g_connection, settings().directoryServerHost.c_str(),
                   settings().directoryServerPort)) {
        dropConnection();
        return false;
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

bool sendRequest(const std::string& line, const Deadline& deadline) {
    if (line.empty() || deadline.passed()) return false;
    if (deadline.end() != 0) setSendTimeoutMs(g_connection->handle.get(), deadline.leftMs());
    return sendAll(*g_connection, line.data(), static_cast<int>(line.size()));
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
bool exchange(const std::string& request, char (&reply)[REPLY_LINE_BUFFER], const Deadline& deadline) {
    if (!sendRequest(request, deadline) || !readReplyLine(*g_connection, reply, deadline.end())) {
        dropConnection();
        return false;
    }
    return true;
}
}  // namespace

bool registerName(const char* name, const char* addressText, int port, int natType) {
    const Deadline deadline;
    retireCurrent();
    if (!openConnection(deadline)) return false;
    const std::string request = formatRegisterRequest(text(name), text(addressText), port, natType);
    if (!request.empty()) {
        // The log shows the request with the name shortened: the full name
        // is the device's credential.
        std::printf("NatCloudClient.new.register: %s\n",
                    formatRegisterRequest(shortNameForLog(text(name)), text(addressText), port, natType).c_str());
    }
    char reply[REPLY_LINE_BUFFER];
    return exchange(request, reply, deadline);  // any reply line at all counts
}

int lookup(const char* name, char (&host)[DIRECTORY_HOST_BUFFER], int& port) {
    const Deadline deadline;
    name = text(name);
    const std::string shown = shortNameForLog(name);
    std::printf("NatCloudClient.lookup: %s\n", shown.c_str());
    if (!g_connection) {
        std::printf("NatCloudClient.lookup: The socket conneciton does not exist. Create a new one\n");
        if (!openConnection(deadline)) return LOOKUP_NO_CONNECTION;
        std::printf("NatCloudClient.lookup.recreate OK\n");
    }
    const std::string request = formatLookupRequest(name);
    std::printf("NatCloudClient.lookup.looking up: %s\n", shown.c_str());
    if (!sendRequest(request, deadline)) {
        dropConnection();
        return LOOKUP_SEND_FAILED;
    }
    std::printf("NatCloudClient.lookup.reading the response\n");
    char reply[REPLY_LINE_BUFFER];
    if (!readReplyLine(*g_connection, reply, deadline.end())) {
        dropConnection();
        return LOOKUP_NO_REPLY;
    }
    std::printf("NatCloudClient.lookup.readResponse: %s\n", escapeForLog(reply).c_str());

    const LookupReply parsed = parseLookupReply(std::string_view(reply, std::strlen(reply)));
    if (parsed.result == LOOKUP_OK || parsed.result == LOOKUP_NO_PORT) {
        std::memcpy(host, parsed.host.data(), parsed.host.size());
        host[parsed.host.size()] = '\0';
    }
    if (parsed.result != LOOKUP_OK) return parsed.result;
    port = parsed.port;
    std::printf("NatCloudClient.lookup.result: %s %d\n", escapeForLog(host).c_str(), port);
    return LOOKUP_OK;
}

bool call(const char* deviceName, const char* callerName, const char* callerHost, int callerPort) {
    if (!g_connection) return false;
    const Deadline deadline;
    const std::string request = formatCallRequest(text(deviceName), text(callerName), text(callerHost), callerPort);
    char reply[REPLY_LINE_BUFFER];
    if (!exchange(request, reply, deadline)) return false;
    return isAcceptedReply(std::string_view(reply, std::strlen(reply)));
}

}  // namespace halvex::NatCloudClient
