#pragma once
// Network namespaces that make a small LAN for discovery tests, removed again
// by the destructor (and, for earlier runs that died, by the next one).
//
//   client: br0 192.0.2.1/25 and br1 198.51.100.1/24, no default route
//   d1:     eth0 192.0.2.2/25     on br0
//   d2:     eth0 192.0.2.3/25     on br0
//   d3:     eth0 198.51.100.2/24  on br1
//   bare:   loopback only
//
// Code runs in a namespace on a thread of its own (setns affects only the
// calling thread); sockets stay in the namespace they were opened in.
#include <functional>
#include <string>
#include <vector>

namespace halvex::testing_support {

class NamespaceLan {
public:
    NamespaceLan();
    ~NamespaceLan();
    NamespaceLan(const NamespaceLan&) = delete;
    NamespaceLan& operator=(const NamespaceLan&) = delete;

    // Why the tests cannot run here (not root, no `ip`, no namespaces);
    // empty when they can.
    const std::string& skipReason() const { return skipReason_; }
    // A set-up step that failed; empty when the LAN is up.
    const std::string& error() const { return error_; }

    std::string name(const std::string& role) const { return prefix_ + role; }
    // Runs fn on a new thread inside the namespace of `role` and waits for
    // it. False when the namespace could not be entered.
    bool run(const std::string& role, const std::function<void()>& fn) const;
    // The start of every namespace name of this LAN.
    const std::string& prefix() const { return prefix_; }
    // Runs a command in the namespace of `role` (ip netns exec); true on
    // exit status 0.
    bool exec(const std::string& role, const std::string& command) const;
    // Namespaces whose names start with `prefix` that `ip netns list` shows.
    static std::vector<std::string> namespacesStartingWith(const std::string& prefix);

private:
    bool build();
    void removeAll() const;
    bool waitForUp(const std::string& role, const std::string& link);

    std::string prefix_;
    std::string skipReason_;
    std::string error_;
};

}  // namespace halvex::testing_support
