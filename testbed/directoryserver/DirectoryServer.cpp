/*
 * Serves the directory protocol over TCP from a single thread, with replies that a test can
 * script. run() polls the waker, the listener and the connections; readFrom cuts input into lines,
 * handleLine gets the outcome from the registry and queues bytes with a due time, and flush sends
 * what is due. Only that thread touches connections_, so it needs no lock, while the registry,
 * scripts, request list and counters are shared with callers under mutex_. New requests and
 * changes in open connections signal changed_, on which the wait functions sleep.
 */
#include "testbed/directoryserver/DirectoryServer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <deque>
#include <poll.h>
#include <sys/socket.h>

#include "directory/DirectoryReply.h"
#include "directory/DirectoryRequest.h"
#include "platform/Clock.h"
#include "platform/Net.h"

namespace halvex::testbed {

// One queued piece of output. sent is the offset reached in bytes, so a partial send resumes where
// it stopped.
struct DirectoryServer::Outgoing {
    std::string bytes;
    std::size_t sent = 0;
    std::int64_t due = 0;  // monotonic ms
    bool closeAfter = false;
    bool reset = false;  // close with RST instead of FIN
};

// State of one client. dead only marks it: run() erases it at the end of the pass, so that
// positions in connections_ keep matching the poll array until then.
struct DirectoryServer::Connection {
    TcpFd fd;
    std::uint64_t id = 0;
    std::string in;
    std::deque<Outgoing> out;
    // Counts whole entries, so the front one weighs its full size until its last byte is sent.
    std::size_t queuedBytes = 0;
    bool closing = false;  // a close is queued: later input is ignored
    bool dead = false;
};

DirectoryServer::DirectoryServer(DirectoryServerOptions options) : options_(std::move(options)) {}

DirectoryServer::~DirectoryServer() { stop(); }

bool DirectoryServer::start() {
    // Calling start() while the server runs changes nothing and succeeds.
    if (thread_.joinable()) return true;
    error_.clear();
    uint32_t addr = 0;
    if (!parseDottedIPv4(options_.bindAddress.c_str(), &addr)) {
        error_ = "bad listen address " + options_.bindAddress;
        return false;
    }
    TcpFd fd = openTcpSocket();
    if (!fd) {
        error_ = "socket: " + socketErrorText(lastSocketError());
        return false;
    }
    setIntOption(fd.get(), SOL_SOCKET, SO_REUSEADDR, 1);
    sockaddr_in sa = makeSockaddr(addr, static_cast<uint16_t>(options_.port));
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
        ::listen(fd.get(), 128) != 0) {
        error_ = "bind/listen " + options_.bindAddress + ":" + std::to_string(options_.port) +
                 ": " + socketErrorText(lastSocketError());
        return false;
    }
    // With port 0 the system picks a free port, so the real number is read back from the socket.
    socklen_t len = sizeof sa;
    ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&sa), &len);
    port_ = ntohs(sa.sin_port);
    // Without this, acceptAll would block the whole server once the backlog is empty.
    setBlocking(fd.get(), false);

    // Held locally until it proves valid, so a failed start leaves wake_ and listener_ as they
    // were.
    auto wake = std::make_unique<Waker>();
    if (!wake->valid()) {
        error_ = "wake-up descriptor: " + socketErrorText(lastSocketError());
        return false;
    }
    wake_ = std::move(wake);
    listener_ = std::move(fd);
    thread_ = std::thread([this] { run(); });
    return true;
}

void DirectoryServer::stop() {
    if (!thread_.joinable()) return;
    // The thread polls both descriptors, so it must be woken and joined before either is released.
    wake_->wake();
    thread_.join();
    wake_.reset();
    listener_.reset();
    std::lock_guard lock(mutex_);
    // The connections went with the thread, so anyone waiting for the count to reach zero is
    // released here.
    open_ = 0;
    changed_.notify_all();
}

void DirectoryServer::run() {
    std::vector<pollfd> fds;
    for (;;) {
        const std::int64_t now = monotonicMs();
        int timeout = -1;
        // Slots 0 and 1 are fixed; connection i sits in slot i + 2.
        fds.assign({{wake_->fd(), POLLIN, 0}, {listener_.get(), POLLIN, 0}});
        for (const auto& c : connections_) {
            short events = 0;
            // A client with too much unsent output is not read from until flush brings the total
            // down, which bounds what its requests can pile up.
            if (c->queuedBytes <= options_.maxQueuedBytes) events |= POLLIN;
            if (!c->out.empty()) {
                // Looking at the front entry is enough, because queue() keeps due times in order.
                // The shortest wait wins: with fronts due in 300 and 120 ms, poll sleeps 120 ms.
                // With nothing delayed, -1 sleeps until an event.
                const std::int64_t wait = c->out.front().due - now;
                if (wait <= 0)
                    events |= POLLOUT;
                else if (timeout < 0 || wait < timeout)
                    timeout = static_cast<int>(wait);
            }
            fds.push_back({c->fd.get(), events, 0});
        }
        // After EINTR the revents fields are still the zeros set above, so the pass goes on
        // harmlessly and may flush what is due.
        if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) break;
        if (fds[0].revents != 0) break;  // stop()
        if (fds[1].revents & POLLIN) acceptAll();

        // Connections accepted just now are not in fds; they are polled next pass.
        const std::size_t polled = fds.size() - 2;
        for (std::size_t i = 0; i < polled; ++i) {
            Connection& c = *connections_[i];
            const short re = fds[i + 2].revents;
            if (re & (POLLIN | POLLHUP | POLLERR)) readFrom(c);
        }
        // Goes over all connections, not just those that polled writable, because a request read
        // above may have queued a push on another one.
        for (auto& c : connections_)
            if (!c->dead) flush(*c);

        std::size_t closed = 0;
        for (auto it = connections_.begin(); it != connections_.end();) {
            if ((*it)->dead) {
                log("connection " + std::to_string((*it)->id) + " closed");
                it = connections_.erase(it);
                ++closed;
            } else {
                ++it;
            }
        }
        // The count falls only after the erased connections are gone, so a waiter that sees the
        // new value does not race with their closing.
        if (closed > 0) {
            std::lock_guard lock(mutex_);
            open_ -= closed;
            changed_.notify_all();
        }
    }
    connections_.clear();
}

void DirectoryServer::acceptAll() {
    // Bounds one pass so that a burst of clients cannot hold up the others. Those left in the
    // backlog make the next poll return at once.
    for (int i = 0; i < 64; ++i) {
        const int raw = ::accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (raw < 0) return;
        TcpFd fd(raw);
        std::lock_guard lock(mutex_);
        // Counts clients that are turned away as well, unlike open_.
        ++accepted_;
        if (open_ >= options_.maxClients) continue;  // fd closes here
        auto c = std::make_unique<Connection>();
        c->fd = std::move(fd);
        c->id = nextConnectionId_++;
        connections_.push_back(std::move(c));
        ++open_;
        changed_.notify_all();
    }
}

void DirectoryServer::readFrom(Connection& c) {
    char buf[4096];
    const ssize_t r = ::recv(c.fd.get(), buf, sizeof buf, MSG_DONTWAIT);
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    if (r <= 0) {
        c.dead = true;  // peer gone, possibly mid-line: the partial line is dropped
        return;
    }
    // Checked after recv, so that input is still drained and a peer's close still noticed while
    // the last reply waits.
    if (c.closing) return;
    c.in.append(buf, static_cast<std::size_t>(r));
    // One read may hold several requests or only part of one. Complete lines are handled in order,
    // and a partial one stays in c.in for the next read.
    while (!c.closing) {
        const RequestLine next = takeRequestLine(c.in, options_.maxLineBytes);
        if (next.status == RequestLine::Status::Incomplete) break;
        if (next.status == RequestLine::Status::TooLong) {
            c.in.clear();
            // Queues the close along with the reply, since the rest of an overlong line cannot be
            // told from a new request.
            queue(c, "414 line too long\n", 0, true);
            return;
        }
        std::string line(next.text);
        c.in.erase(0, next.consumed);
        handleLine(c, std::move(line));
    }
    if (c.closing) c.in.clear();
}

void DirectoryServer::handleLine(Connection& c, std::string line) {
    RequestOutcome outcome;
    std::optional<ReplyScript> script;
    std::size_t number;
    {
        std::lock_guard lock(mutex_);
        // Recorded before the number is taken, so requests count from 1 across all connections,
        // matching scriptRequest.
        requests_.push_back(line);
        number = requests_.size();
        const auto fields = splitReplyFields(line, 1);
        script = takeScript(number, fields.empty() ? std::string() : std::string(fields[0]));
        // Runs even when a script will replace or drop the reply, so the registration or call
        // still takes effect and its pushes still go out.
        outcome = registry_.handle(line, c.id);
        changed_.notify_all();
    }
    // Logged after the lock is released, so a log callback can call requests() or other locking
    // members.
    log("request " + std::to_string(number) + " on connection " + std::to_string(c.id) + ": " +
        line);

    // Pushes are queued before the reply, so a client that calls a name registered on its own
    // connection gets the CALLED line first.
    for (auto& push : outcome.pushes) {
        for (auto& other : connections_) {
            if (other->id == push.connectionId && !other->dead && !other->closing) {
                log("push to connection " + std::to_string(other->id) + ": " + push.line);
                queue(*other, push.line, 0, false);
            }
        }
    }

    const ReplyScript s = script.value_or(ReplyScript{});
    // The script's text is used as it stands, so it must bring its own line feed. noReply
    // overrides it.
    std::string reply = s.replaceWith ? *s.replaceWith : outcome.reply;
    if (s.noReply) reply.clear();
    const bool close = s.closeAfter || s.resetAfter;
    if (s.dripMs > 0 && reply.size() > 1) {
        // A server that trickles its reply: each byte is due dripMs after the
        // one before it.
        for (std::size_t i = 0; i < reply.size(); ++i) {
            // With delayMs 100 and dripMs 50 the bytes are due after about 150, 200 and 250 ms.
            // Closing is tied to the last byte so that the whole reply goes out first.
            const bool last = i + 1 == reply.size();
            queue(c, reply.substr(i, 1), s.delayMs + s.dripMs * static_cast<int>(i + 1), last && close,
                  last && s.resetAfter);
        }
        return;
    }
    // An empty reply is still queued when a close is wanted, because the close travels with the
    // entry.
    if (!reply.empty() || close) queue(c, std::move(reply), s.delayMs, close, s.resetAfter);
}

std::optional<ReplyScript> DirectoryServer::takeScript(std::size_t number,
                                                       const std::string& keyword) {
    // A script for this exact number wins, and the keyword script's remaining uses are then not
    // spent.
    if (auto it = byNumber_.find(number); it != byNumber_.end()) {
        ReplyScript s = it->second;
        byNumber_.erase(it);
        return s;
    }
    auto it = byKeyword_.find(keyword);
    if (it == byKeyword_.end()) return std::nullopt;
    ReplyScript s = it->second.script;
    // Starting from 2, the second use reaches 0 and removes the script. A negative count is never
    // lowered, so that script stays until it is replaced or cleared.
    if (it->second.remaining > 0 && --it->second.remaining == 0) byKeyword_.erase(it);
    return s;
}

void DirectoryServer::queue(Connection& c, std::string bytes, int delayMs, bool closeAfter,
                            bool reset) {
    std::int64_t due = monotonicMs() + (delayMs > 0 ? delayMs : 0);
    // A push queued behind a reply that is delayed by 500 ms waits with it instead of overtaking
    // it.
    if (!c.out.empty() && c.out.back().due > due) due = c.out.back().due;  // keep order
    c.queuedBytes += bytes.size();
    c.out.push_back(Outgoing{std::move(bytes), 0, due, closeAfter, reset});
    if (closeAfter) c.closing = true;
}

void DirectoryServer::flush(Connection& c) {
    const std::int64_t now = monotonicMs();
    while (!c.out.empty() && c.out.front().due <= now) {
        Outgoing& o = c.out.front();
        while (o.sent < o.bytes.size()) {
            const ssize_t r = ::send(c.fd.get(), o.bytes.data() + o.sent, o.bytes.size() - o.sent,
                                     MSG_NOSIGNAL | MSG_DONTWAIT);
            if (r < 0 && errno == EINTR) continue;
            // The socket buffer is full. The entry keeps its offset, and run() asks for POLLOUT
            // because its due time has passed.
            if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            if (r <= 0) {
                c.dead = true;
                return;
            }
            o.sent += static_cast<std::size_t>(r);
        }
        c.queuedBytes -= o.bytes.size();
        if (o.closeAfter) {
            if (o.reset) {
                // Lingering for zero seconds makes the close discard unsent data and send a reset.
                const linger abort{1, 0};
                ::setsockopt(c.fd.get(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
            }
            c.dead = true;
            return;
        }
        c.out.pop_front();
    }
}

void DirectoryServer::log(const std::string& text) const {
    if (options_.log) options_.log(text);
}

void DirectoryServer::preset(const std::string& name, const std::string& host, int port,
                             int natType) {
    std::lock_guard lock(mutex_);
    // Connection id 0 marks the name as preset, so calls to it are stored but not pushed.
    registry_.preset(name, Registration{host, port, natType, 0});
}

std::optional<Registration> DirectoryServer::registration(const std::string& name) const {
    std::lock_guard lock(mutex_);
    return registry_.find(name);
}

void DirectoryServer::scriptRequest(std::size_t number, ReplyScript script) {
    std::lock_guard lock(mutex_);
    byNumber_[number] = std::move(script);
}

void DirectoryServer::scriptKeyword(const std::string& keyword, ReplyScript script, int times) {
    std::lock_guard lock(mutex_);
    // Zero uses means removing the script, so it is never stored as a count.
    if (times == 0) {
        byKeyword_.erase(keyword);
        return;
    }
    byKeyword_[keyword] = KeywordScript{std::move(script), times};
}

void DirectoryServer::clearScripts() {
    std::lock_guard lock(mutex_);
    // The request list is kept, so numbering goes on from where it was.
    byNumber_.clear();
    byKeyword_.clear();
}

std::vector<std::string> DirectoryServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

bool DirectoryServer::waitForRequests(std::size_t count, int timeoutMs) const {
    std::unique_lock lock(mutex_);
    // Returns the condition's value at the end, so false means the timeout passed first. Requests
    // that arrived before the call count too.
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [&] { return requests_.size() >= count; });
}

std::size_t DirectoryServer::connectionsAccepted() const {
    std::lock_guard lock(mutex_);
    return accepted_;
}

std::size_t DirectoryServer::openConnections() const {
    std::lock_guard lock(mutex_);
    return open_;
}

bool DirectoryServer::waitForOpenConnections(std::size_t count, int timeoutMs) const {
    std::unique_lock lock(mutex_);
    // Compares for equality because this count can fall as well as rise, so a test can wait for
    // clients to leave.
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [&] { return open_ == count; });
}

}  // namespace halvex::testbed
