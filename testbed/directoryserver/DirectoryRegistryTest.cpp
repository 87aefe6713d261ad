/*
 * Runs request lines through DirectoryRegistry without sockets and compares the exact replies and
 * pushes. A table of scenarios covers most requests, each scenario being a list of steps that
 * share one registry, so earlier steps set up later ones. Two separate tests cover what the table
 * does not: preset names and the limit on pending calls.
 */
#include "testbed/directoryserver/DirectoryRegistry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace halvex::testbed;

namespace {

// One request with the connection it arrives on, and the full reply and the pushes expected, in
// order, as pairs of connection id and line.
struct Step {
    std::string request;
    std::uint64_t connection;
    std::string reply;
    std::vector<std::pair<std::uint64_t, std::string>> pushes;
};

// Each scenario runs its steps in order on one fresh registry.
struct Scenario {
    const char* name;
    std::vector<Step> steps;
};
// GoogleTest finds this by overload lookup and prints the scenario's name instead of the raw bytes
// of the struct.
void PrintTo(const Scenario& c, std::ostream* os) { *os << c.name; }


class Registry : public ::testing::TestWithParam<Scenario> {};

TEST_P(Registry, Replies) {
    DirectoryRegistry registry;
    for (const Step& s : GetParam().steps) {
        const RequestOutcome out = registry.handle(s.request, s.connection);
        EXPECT_EQ(out.reply, s.reply) << s.request;
        // PushLine has no equality operator, so the pushes are copied into pairs that EXPECT_EQ
        // can compare and print.
        std::vector<std::pair<std::uint64_t, std::string>> pushes;
        for (const auto& p : out.pushes) pushes.emplace_back(p.connectionId, p.line);
        EXPECT_EQ(pushes, s.pushes) << s.request;
    }
}

// Longer than MAX_ECHO, so the 404 reply must keep 128 of the 300 bytes.
const std::string longName(300, 'n');

// The last step of bad_requests looks up dev and expects 404, which proves that none of the
// refused REGISTER lines stored anything. In the call scenario dev registers on connection 4 and
// then on 5, so only 5 gets the push; the first POLL returns the same call and the second finds
// the queue empty. call_unknown checks that a CALL to an unregistered name leaves nothing to poll.
INSTANTIATE_TEST_SUITE_P(
    Table, Registry,
    ::testing::Values(
        Scenario{"register_then_lookup",
                 {{"REGISTER dev 127.0.0.7 9100 3", 1, "200 OK\n", {}},
                  {"LOOKUP dev", 2, "200 127.0.0.7 9100\n", {}},
                  {"  LOOKUP   dev ", 2, "200 127.0.0.7 9100\n", {}}}},
        Scenario{"reregister_replaces",
                 {{"REGISTER dev 127.0.0.7 9100 3", 1, "200 OK\n", {}},
                  {"REGISTER dev 0.0.0.0 0 0", 1, "200 OK\n", {}},
                  {"LOOKUP dev", 1, "200 0.0.0.0 0\n", {}}}},
        Scenario{"unknown_name", {{"LOOKUP nobody", 1, "404 nobody\n", {}}}},
        Scenario{"long_name_echo_is_cut",
                 {{"LOOKUP " + longName, 1, "404 " + std::string(128, 'n') + "\n", {}}}},
        Scenario{"bad_requests",
                 {{"", 1, "400 empty request\n", {}},
                  {"   ", 1, "400 empty request\n", {}},
                  {"HELLO", 1, "400 unknown request\n", {}},
                  {"register dev 1.2.3.4 1 1", 1, "400 unknown request\n", {}},
                  {"REGISTER dev 127.0.0.1 1", 1, "400 bad REGISTER\n", {}},
                  {"REGISTER dev 127.0.0.1 70000 1", 1, "400 bad REGISTER\n", {}},
                  {"REGISTER dev 127.0.0.1 1 9", 1, "400 bad REGISTER\n", {}},
                  {"REGISTER dev 127.0.0.1 1x 1", 1, "400 bad REGISTER\n", {}},
                  {"REGISTER dev 127.0.0.1 1 1 extra", 1, "400 bad REGISTER\n", {}},
                  {"LOOKUP", 1, "400 bad LOOKUP\n", {}},
                  {"CALL dev me 127.0.0.9", 1, "400 bad CALL\n", {}},
                  {"POLL", 1, "400 bad POLL\n", {}},
                  {"LOOKUP dev", 1, "404 dev\n", {}}}},
        Scenario{"call_pushes_to_latest_registering_connection",
                 {{"REGISTER dev 127.0.0.7 9100 3", 4, "200 OK\n", {}},
                  {"REGISTER dev 127.0.0.7 9100 3", 5, "200 OK\n", {}},
                  {"CALL dev me 127.0.0.9 9001", 6, "200\n",
                   {{5, "CALLED me 127.0.0.9 9001\n"}}},
                  {"POLL dev", 5, "CALLED me 127.0.0.9 9001\n", {}},
                  {"POLL dev", 5, "204\n", {}}}},
        Scenario{"call_unknown", {{"CALL dev me 127.0.0.9 9001", 1, "404 dev\n", {}},
                                  {"POLL dev", 1, "204\n", {}}}}),
    [](const auto& info) { return std::string(info.param.name); });

// A preset registration carries connection id 0, so the CALL succeeds with no push, and the call
// is still there for POLL.
TEST(RegistryPreset, PresetAnswersLookupAndCallWithoutPush) {
    DirectoryRegistry registry;
    registry.preset("dev", Registration{"127.0.0.7", 9100, 3, 0});
    EXPECT_EQ(registry.handle("LOOKUP dev", 1).reply, "200 127.0.0.7 9100\n");
    const RequestOutcome call = registry.handle("CALL dev me 127.0.0.9 1", 1);
    EXPECT_EQ(call.reply, "200\n");
    EXPECT_TRUE(call.pushes.empty());
    EXPECT_EQ(registry.handle("POLL dev", 1).reply, "CALLED me 127.0.0.9 1\n");
}

TEST(RegistryPending, KeepsOnlyTheNewestCalls) {
    DirectoryRegistry registry;
    // Needed first: a CALL to an unregistered name is answered with 404 and not stored.
    registry.handle("REGISTER dev 127.0.0.7 9100 3", 1);
    // Makes 20 calls with ports 0 to 19. The 16 newest, ports 4 to 19, are kept, so the first POLL
    // must return port 4.
    const int calls = DirectoryRegistry::MAX_PENDING_CALLS + 4;
    for (int i = 0; i < calls; ++i) registry.handle("CALL dev me 127.0.0.9 " + std::to_string(i), 2);
    EXPECT_EQ(registry.handle("POLL dev", 1).reply, "CALLED me 127.0.0.9 4\n");
}

}  // namespace
