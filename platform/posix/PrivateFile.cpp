/*
 * Reads one line of private text, from standard input for "-" or from a file that must be regular,
 * owned by the effective user and closed to everyone else. Failures come back as a PrivateLine
 * carrying the reason.
 */
#include "platform/PrivateFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace halvex {

namespace {
PrivateLine failure(std::string why) {
    PrivateLine r;
    r.error = std::move(why);
    return r;
}

std::string octal(mode_t mode) {
    char buf[8];
    // The mask leaves at most four octal digits: 0100644 becomes "0644".
    std::snprintf(buf, sizeof buf, "%04o", static_cast<unsigned>(mode & 07777));
    return buf;
}
}  // namespace

// Reads byte by byte so that nothing after the newline is taken from the descriptor. End of input
// ends the line just as a newline does.
PrivateLine readFirstLine(int fd) {
    std::string line;
    char c;
    for (;;) {
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return failure(std::string("cannot read: ") + std::strerror(errno));
        if (n == 0 || c == '\n') break;
        // Tested before adding, so exactly PRIVATE_LINE_MAX bytes pass; a trailing '\r' counts
        // towards them.
        if (line.size() == PRIVATE_LINE_MAX) return failure("the first line is too long");
        line.push_back(c);
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) return failure("the first line is empty");
    PrivateLine r;
    r.ok = true;
    r.text = std::move(line);
    return r;
}

PrivateLine readPrivateLine(const std::string& path) {
    if (path == "-") return readFirstLine(STDIN_FILENO);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return failure(path + ": " + std::strerror(errno));
    struct stat st {};
    PrivateLine r;
    // Asks about the open descriptor, not the path, so the checks concern the very file that is
    // read.
    if (::fstat(fd, &st) != 0) {
        r = failure(path + ": " + std::strerror(errno));
    } else if (!S_ISREG(st.st_mode)) {
        r = failure(path + " is not a regular file");
    } else if (st.st_uid != ::geteuid()) {
        r = failure(path + " is not owned by this user; refusing it");
    } else if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        // One group or other bit is enough: 0640 is refused, 0600 and 0400 pass.
        r = failure(path + " is open to other users (mode " + octal(st.st_mode) +
                    "); refusing it: chmod 600 it");
    } else {
        r = readFirstLine(fd);
        if (!r.ok) r.error = path + ": " + r.error;
    }
    ::close(fd);
    return r;
}

}  // namespace halvex
