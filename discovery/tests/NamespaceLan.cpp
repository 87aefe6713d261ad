/*
 * Builds a small virtual LAN from Linux network namespaces by running ip commands through the
 * shell, and runs test code inside it. The constructor checks for root and ip, clears leftovers
 * and creates the client namespace, then build() adds the other hosts, bridges and links. A
 * missing requirement ends up in skipReason_ and a failed step in error_, so both must be empty
 * before run() or exec() is used. Names carry the process id, which keeps concurrent processes
 * apart, but two instances in one process would share the same names.
 */
#include "discovery/tests/NamespaceLan.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sched.h>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace halvex::testing_support {

namespace {

const char* const kPrefix = "hxlan";
// removeAll() walks this list, so a role that is created but not listed here would outlive the
// destructor.
const char* const kRoles[] = {"client", "d1", "d2", "d3", "bare"};

bool sh(const std::string& command) { return std::system(command.c_str()) == 0; }

// Returns an empty string when the command cannot be started, which callers see just like a
// command without output.
std::string capture(const std::string& command) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (p == nullptr) return out;
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
    return out;
}

std::vector<std::string> namespaceNames() {
    std::vector<std::string> names;
    std::istringstream lines(capture("ip netns list 2>/dev/null"));
    std::string line;
    while (std::getline(lines, line)) {
        // ip may print an id behind the name, as in "hxlan1234-d1 (id: 0)", so the line is cut at
        // the first space. Without a space, find gives npos and the whole line is kept.
        const std::string name = line.substr(0, line.find(' '));
        if (!name.empty()) names.push_back(name);
    }
    return names;
}

// Namespaces of earlier runs whose process is gone ("hxlan<pid>-<role>").
void removeStale() {
    for (const std::string& name : namespaceNames()) {
        if (name.rfind(kPrefix, 0) != 0) continue;
        // 5 is the length of kPrefix and must change with it. For "hxlan1234-d1" strtol reads 1234
        // and stops at the dash; a name without digits there gives 0 and is left alone.
        const long pid = std::strtol(name.c_str() + 5, nullptr, 10);
        // Signal 0 sends nothing and just tests whether the process exists. Failing with EPERM
        // means it is alive under another user, so ESRCH alone counts as gone.
        if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
            sh("ip netns delete " + name + " 2>/dev/null");
    }
}

}  // namespace

NamespaceLan::NamespaceLan() : prefix_(kPrefix + std::to_string(::getpid()) + "-") {
    if (::geteuid() != 0) {
        skipReason_ = "needs root";
        return;
    }
    if (!sh("command -v ip >/dev/null 2>&1")) {
        skipReason_ = "needs the ip command (iproute2)";
        return;
    }
    removeStale();
    // Names with our own process id can remain from an earlier process that had the same id.
    // removeStale() keeps them because that id is alive now.
    removeAll();
    // This first namespace doubles as the test for permission: failing here makes the tests skip,
    // while a failure in build() is reported as an error.
    if (!sh("ip netns add " + name("client") + " 2>/dev/null")) {
        skipReason_ = "cannot create network namespaces here";
        return;
    }
    // error_ survives the clean-up, so the caller can still see which step failed.
    if (!build()) removeAll();
}

NamespaceLan::~NamespaceLan() { removeAll(); }

// Deletes just the names that are listed at the moment, so it can run after a partial build or a
// second time.
void NamespaceLan::removeAll() const {
    for (const char* role : kRoles) {
        const std::string ns = name(role);
        for (const std::string& existing : namespaceNames())
            if (existing == ns) sh("ip netns delete " + ns + " 2>/dev/null");
    }
}

bool NamespaceLan::build() {
    const std::string c = "ip -n " + name("client") + " ";
    const auto step = [this](const std::string& command) {
        // After the first failure later steps do nothing, and error_ keeps the command that failed
        // first.
        if (error_.empty() && !sh(command)) error_ = command;
        return error_.empty();
    };
    for (const char* role : {"d1", "d2", "d3", "bare"}) step("ip netns add " + name(role));
    for (const char* role : kRoles) step("ip -n " + name(role) + " link set lo up");
    step(c + "link add br0 type bridge mcast_snooping 0");
    step(c + "link add br1 type bridge mcast_snooping 0");
    step(c + "addr add 192.0.2.1/25 dev br0");
    step(c + "addr add 198.51.100.1/24 dev br1");
    const struct {
        const char* role;
        const char* port;
        const char* bridge;
        const char* address;
    } hosts[] = {{"d1", "p1", "br0", "192.0.2.2/25"},
                 {"d2", "p2", "br0", "192.0.2.3/25"},
                 {"d3", "p3", "br1", "198.51.100.2/24"}};
    for (const auto& h : hosts) {
        const std::string d = "ip -n " + name(h.role) + " ";
        // Both ends of the cable are made in one command: the port stays in the client namespace
        // and eth0 appears directly in the host's, so each host can use the same link name.
        step(c + "link add " + h.port + " type veth peer name eth0 netns " + name(h.role));
        step(c + "link set " + h.port + " master " + h.bridge + " up");
        step(d + "addr add " + h.address + " dev eth0");
        step(d + "link set eth0 up");
    }
    step(c + "link set br0 up");
    step(c + "link set br1 up");
    if (!error_.empty()) return false;
    for (const auto& h : hosts)
        if (!waitForUp(h.role, "eth0")) return false;
    return waitForUp("client", "br0") && waitForUp("client", "br1");
}

bool NamespaceLan::waitForUp(const std::string& role, const std::string& link) {
    const std::string command = "ip -n " + name(role) + " -o link show dev " + link + " 2>/dev/null";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // 500 sleeps of 20 ms already add up to 10 s. The clock also counts the time spent running ip,
    // so slow commands cannot stretch the wait much beyond that.
    for (int i = 0; i < 500 && std::chrono::steady_clock::now() < deadline; ++i) {
        if (capture(command).find("state UP") != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    error_ = link + " in " + role + " did not come up";
    return false;
}

bool NamespaceLan::run(const std::string& role, const std::function<void()>& fn) const {
    bool entered = false;
    // Capturing by reference works because join() comes before the return. It also makes the
    // thread's write to entered visible here.
    std::thread t([&] {
        const int fd = ::open(("/run/netns/" + name(role)).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return;
        entered = ::setns(fd, CLONE_NEWNET) == 0;
        ::close(fd);
        if (entered) fn();
    });
    t.join();
    return entered;
}

bool NamespaceLan::exec(const std::string& role, const std::string& command) const {
    return sh("ip netns exec " + name(role) + " " + command);
}

std::vector<std::string> NamespaceLan::namespacesStartingWith(const std::string& prefix) {
    std::vector<std::string> found;
    for (const std::string& existing : namespaceNames())
        if (existing.rfind(prefix, 0) == 0) found.push_back(existing);
    return found;
}

}  // namespace halvex::testing_support
