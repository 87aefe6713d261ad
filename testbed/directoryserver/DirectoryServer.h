#pragma once
// An in-process directory server for tests and the demo: the line protocol
// (REGISTER, LOOKUP, CALL, POLL) over TCP, registrations in memory, and
// scripted misbehaviour. One thread runs a poll() loop over all connections;
// the public methods may be called from any thread.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/Socket.h"
#include "platform/Waker.h"
#include "testbed/directoryserver/DirectoryRegistry.h"

namespace halvex::testbed {

// What to do instead of, or on top of, the normal reply to one request. The
// request itself always takes effect (a REGISTER still registers).
struct ReplyScript {
    std::optional<std::string> replaceWith;  // raw bytes sent instead of the reply
    int delayMs = 0;                         // hold the reply (and later ones) back
    bool noReply = false;                    // send nothing back
    bool closeAfter = false;                 // close once the reply is out (or at once)
    bool resetAfter = false;                 // as closeAfter, but abortively (RST)
    int dripMs = 0;                          // send the reply one byte every dripMs
};

struct DirectoryServerOptions {
    std::string bindAddress = "127.0.0.1";
    int port = 0;                      // 0: the system picks; see port()
    std::size_t maxClients = 128;      // further connections are accepted and closed
    std::size_t maxLineBytes = 4096;   // a longer request gets "414 ..." and a close
    std::size_t maxQueuedBytes = 1 << 16;  // stop reading a client that never reads
    std::function<void(const std::string&)> log;  // events, from the server thread
};

class DirectoryServer {
public:
    explicit DirectoryServer(DirectoryServerOptions options = {});
    ~DirectoryServer();
    DirectoryServer(const DirectoryServer&) = delete;
    DirectoryServer& operator=(const DirectoryServer&) = delete;

    // Binds, listens and starts the thread. False (see error()) on failure.
    bool start();
    // Closes every connection and joins the thread; start() may follow.
    void stop();
    int port() const { return port_; }
    const std::string& error() const { return error_; }

    void preset(const std::string& name, const std::string& host, int port, int natType);
    std::optional<Registration> registration(const std::string& name) const;

    // number: 1-based position among all requests the server has received.
    void scriptRequest(std::size_t number, ReplyScript script);
    // Every request with this keyword (first field), `times` times or for good
    // (-1). A script for the request's number wins over a keyword script.
    void scriptKeyword(const std::string& keyword, ReplyScript script, int times = -1);
    void clearScripts();

    // Request lines in order of arrival over all connections, without end marks.
    std::vector<std::string> requests() const;
    bool waitForRequests(std::size_t count, int timeoutMs) const;
    std::size_t connectionsAccepted() const;
    std::size_t openConnections() const;
    bool waitForOpenConnections(std::size_t count, int timeoutMs) const;

private:
    struct Outgoing;
    struct Connection;

    void run();
    void acceptAll();
    void readFrom(Connection& c);
    void handleLine(Connection& c, std::string line);
    void queue(Connection& c, std::string bytes, int delayMs, bool closeAfter, bool reset = false);
    void flush(Connection& c);
    std::optional<ReplyScript> takeScript(std::size_t number, const std::string& keyword);
    void log(const std::string& text) const;

    DirectoryServerOptions options_;
    int port_ = 0;
    std::string error_;
    TcpFd listener_;
    std::unique_ptr<Waker> wake_;  // readable when stop() asks the thread to end
    std::thread thread_;

    // Loop thread only.
    std::vector<std::unique_ptr<Connection>> connections_;
    std::uint64_t nextConnectionId_ = 1;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    DirectoryRegistry registry_;
    std::vector<std::string> requests_;
    std::map<std::size_t, ReplyScript> byNumber_;
    struct KeywordScript {
        ReplyScript script;
        int remaining;
    };
    std::map<std::string, KeywordScript> byKeyword_;
    std::size_t accepted_ = 0;
    std::size_t open_ = 0;
};

}  // namespace halvex::testbed
