// Windows: a file's owner-only access is a matter of its ACL, which the
// user's profile folders already restrict; the file is read as it is.
#include "platform/PrivateFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <io.h>

namespace halvex {

namespace {
PrivateLine failure(std::string why) {
    PrivateLine r;
    r.error = std::move(why);
    return r;
}
}  // namespace

PrivateLine readFirstLine(int fd) {
    std::string line;
    char c;
    for (;;) {
        const int n = ::_read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return failure(std::string("cannot read: ") + std::strerror(errno));
        if (n == 0 || c == '\n') break;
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
    if (path == "-") {
        ::_setmode(0, _O_BINARY);
        return readFirstLine(0);
    }
    const int fd = ::_open(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
    if (fd < 0) return failure(path + ": " + std::strerror(errno));
    PrivateLine r = readFirstLine(fd);
    ::_close(fd);
    return r;
}

}  // namespace halvex
