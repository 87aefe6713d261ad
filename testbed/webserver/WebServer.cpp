// A small HTTP/1.1 server for tests and the demo: GET serves files from a
// folder, PUT/POST answers with the SHA-256 and length of the body it got.
// One thread per connection, at most 256 at once; connections close after
// one exchange.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sodium.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "platform/Net.h"
#include "platform/TcpSocket.h"

using namespace halvex;

namespace {

// Serves each accepted connection on a detached thread of its own. The main thread accepts and
// counts; handle reads the request head, picks serveFile or the hashing branch by method, then
// waits for the client before the descriptor goes. The root folder is set before the first thread
// starts and only read afterwards, so it needs no lock, while the live count is changed from
// several threads and is atomic.
std::filesystem::path g_root;
std::atomic<int> g_live{0};

// send may take only part of the data, so the loop goes on from the offset reached. MSG_NOSIGNAL
// turns a write to a closed connection into an error return; without it SIGPIPE would end the
// whole server.
bool sendText(int fd, const std::string& s) {
    size_t off = 0;
    while (off < s.size()) {
        ssize_t r = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
        if (r <= 0) return false;
        off += r;
    }
    return true;
}

void reply(int fd, int code, const char* reason, const std::string& type, const std::string& body) {
    sendText(fd, "HTTP/1.1 " + std::to_string(code) + " " + reason + "\r\nContent-Type: " + type +
                     "\r\nContent-Length: " + std::to_string(body.size()) +
                     "\r\nConnection: close\r\n\r\n" + body);
}

void serveFile(int fd, const std::string& target) {
    // Without a '?' find gives npos and substr keeps the whole target; "/a.bin?x=1" becomes
    // "/a.bin".
    std::string rel = target.substr(0, target.find('?'));
    if (rel == "/") rel = "/index.html";
    // Only plain names below the root: no way out of it.
    if (rel.find("..") != std::string::npos || rel.find('\0') != std::string::npos) {
        reply(fd, 403, "Forbidden", "text/plain", "forbidden\n");
        return;
    }
    const std::filesystem::path p = g_root / rel.substr(1);
    std::ifstream in(p, std::ios::binary);
    // On Linux a stream can open a directory without an error, hence the second test.
    if (!in || std::filesystem::is_directory(p)) {
        reply(fd, 404, "Not Found", "text/plain", "not found\n");
        return;
    }
    const auto size = std::filesystem::file_size(p);
    const std::string type = p.extension() == ".html" ? "text/html; charset=utf-8" : "application/octet-stream";
    if (!sendText(fd, "HTTP/1.1 200 OK\r\nContent-Type: " + type + "\r\nContent-Length: " +
                          std::to_string(size) + "\r\nConnection: close\r\n\r\n"))
        return;
    std::string buf(1 << 16, '\0');
    while (in) {
        in.read(buf.data(), buf.size());
        // The last read usually falls short and sets the fail state, yet its bytes still count:
        // 70000 bytes go out as 65536 and then 4464.
        if (in.gcount() > 0 && !sendText(fd, buf.substr(0, in.gcount()))) return;
    }
}

void handle(int fd) {
    TcpFd owner(fd);
    std::string head;
    char c;
    while (head.size() < 16384 && head.find("\r\n\r\n") == std::string::npos) {
        // Reading single bytes stops exactly after the blank line, so the first body byte is still
        // in the socket for the hashing loop.
        if (::recv(fd, &c, 1, 0) != 1) return;
        head += c;
    }
    // "GET /a HTTP/1.1" gives 3 and 6, hence the target "/a". With no space at all, sp1 + 1 wraps
    // to 0 and the second search also finds nothing.
    const size_t sp1 = head.find(' '), sp2 = head.find(' ', sp1 + 1);
    if (sp1 == std::string::npos || sp2 == std::string::npos) return;
    const std::string method = head.substr(0, sp1), target = head.substr(sp1 + 1, sp2 - sp1 - 1);
    if (method == "GET" || method == "HEAD") {
        serveFile(fd, target);
    } else if (method == "PUT" || method == "POST") {
        long long length = 0;
        for (const char* key : {"Content-Length:", "content-length:"}) {
            const size_t at = head.find(key);
            // atoll skips the blank after the colon and stops at the line end. With neither
            // spelling present the length stays 0 and the hash is that of empty input.
            if (at != std::string::npos) length = std::atoll(head.c_str() + at + std::strlen(key));
        }
        crypto_hash_sha256_state st;
        crypto_hash_sha256_init(&st);
        std::string buf(1 << 16, '\0');
        long long got = 0;
        while (got < length) {
            ssize_t r = ::recv(fd, buf.data(), std::min<long long>(buf.size(), length - got), 0);
            if (r <= 0) return;
            crypto_hash_sha256_update(&st, reinterpret_cast<unsigned char*>(buf.data()), r);
            got += r;
        }
        unsigned char d[32];
        crypto_hash_sha256_final(&st, d);
        char hex[65];
        // Each call writes two digits and a terminator that the next call overwrites; the last one
        // lands in hex[64].
        for (int i = 0; i < 32; ++i) std::snprintf(hex + 2 * i, 3, "%02x", d[i]);
        reply(fd, 200, "OK", "text/plain", std::string(hex) + " " + std::to_string(got) + "\n");
    } else {
        reply(fd, 405, "Method Not Allowed", "text/plain", "no\n");
    }
    ::shutdown(fd, SHUT_WR);
    // Let the client read the answer before the close.
    while (waitReadable(fd, 2000000) > 0 && ::recv(fd, &c, 1, 0) > 0) {
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s ROOT PORT [ADDRESS]\n", argv[0]);
        return 2;
    }
    setvbuf(stdout, nullptr, _IOLBF, 0);
    g_root = argv[1];
    uint32_t addr = 0x7F000001;
    if (argc > 3 && !parseDottedIPv4(argv[3], &addr)) return 2;
    startSockets();
    TCPSocket server;
    server.handle = openTcpSocket();
    // Must come before the bind, so that a restart can take the port while old connections linger
    // in TIME_WAIT.
    setIntOption(server.handle.get(), SOL_SOCKET, SO_REUSEADDR, 1);
    int port = 0;
    if (!bindToPort(server, std::atoi(argv[2]), &port, addr) || ::listen(server.handle.get(), 256) != 0) {
        std::perror("web server bind/listen");
        return 1;
    }
    std::printf("web server on %s:%d serving %s\n", formatIPv4(addr).c_str(), port, argv[1]);
    for (;;) {
        int fd = ::accept(server.handle.get(), nullptr, nullptr);
        if (fd < 0) continue;
        if (g_live >= 256) {
            ::close(fd);
            continue;
        }
        // Counted here and not in the thread, so a burst of accepts cannot pass the limit before
        // the new threads have run.
        ++g_live;
        std::thread([fd] {
            handle(fd);
            --g_live;
        }).detach();
    }
}
