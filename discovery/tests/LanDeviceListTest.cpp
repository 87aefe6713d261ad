// The listener's handling of each datagram: the lines it prints and what it
// records in the LanDeviceList. No sockets: datagrams are handed in directly.
#include "discovery/LanDeviceList.h"
#include "discovery/LanReply.h"
#include "testbed/lanresponder/LanResponder.h"
#include "tests/support/FailuresToStderr.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace halvex;
using testbed::buildLanReply;

namespace {

using Bytes = std::vector<uint8_t>;

// What one call of record() gave: an outcome for each datagram, in order, and the printed lines of
// the whole call as one text.
struct Recorded {
    std::vector<LanDatagramOutcome> outcomes;
    std::string out;
};

// The address a reply names, as its true sender would have it; 0 for other
// datagrams.
uint32_t namedAddress(const Bytes& d) {
    const ParsedLanReply p = parseLanReply(d);
    return p.status == LanReplyStatus::Accepted ? p.ipv4 : 0;
}

// Each datagram comes from `sender`, or from the address it names when
// sender is 0.
Recorded record(const std::vector<Bytes>& datagrams, uint32_t sender = 0) {
    Recorded r;
    testing::internal::CaptureStdout();
    for (const Bytes& d : datagrams) r.outcomes.push_back(recordLanDatagram(d, sender ? sender : namedAddress(d)));
    // Lines may still sit in the stdio buffer; they have to reach the capture before it is read.
    std::fflush(stdout);
    r.out = testing::internal::GetCapturedStdout();
    return r;
}

// The device list and the tally are global and outlive a test. Clearing them on both sides lets a
// test count from 0 and leaves nothing behind for the next one.
class LanDeviceListTest : public ::testing::Test {
protected:
    void SetUp() override { resetLanDeviceList(); }
    void TearDown() override { resetLanDeviceList(); }
};

TEST_F(LanDeviceListTest, RecordsNewDevicesAndDropsEverythingElse) {
    const Bytes probe = {'g', 'e', 't', '_', 'l', 'a', 'n', '_', 'e', 'n', 'v', ':', ':'};
    const Recorded r = record({
        buildLanReply("nas-one", "192.0.2.2"),
        probe,
        buildLanReply("nas-one", "192.0.2.2"),
        buildLanReply("other-name", "192.0.2.2", 76),
        buildLanReply("nas-two", "192.0.2.3", 75),
        buildLanReply("nas-two", "192.0.2.3", 76, "qk_5816_nas_platform#"),
        buildLanReply("nas-two", "192.0.2.03"),
        Bytes{},
        buildLanReply("nas-two", "192.0.2.3", 76),
    });
    // A datagram that is no reply prints its length and nothing more. A reply adds the host line,
    // then a reason if it was not taken.
    EXPECT_EQ(r.out,
              "Read 128\n"
              "host: nas-one address: 192.0.2.2\n"
              "Read 13\n"
              "Read 128\n"
              "host: nas-one address: 192.0.2.2\n"
              "Already discovered\n"
              "Read 76\n"
              "host: other-name address: 192.0.2.2\n"
              "Already discovered\n"
              "Read 75\n"
              "Read 76\n"
              "Read 128\n"
              "host: nas-two address: 192.0.2.03\n"
              "Not a dotted IPv4 address\n"
              "Read 0\n"
              "Read 76\n"
              "host: nas-two address: 192.0.2.3\n");
    using O = LanDatagramOutcome;
    EXPECT_EQ(r.outcomes, (std::vector<O>{O::Added, O::NotAReply, O::AlreadyKnown, O::AlreadyKnown,
                                          O::NotAReply, O::NotAReply, O::InvalidAddress,
                                          O::NotAReply, O::Added}));
    const LanDeviceList& list = lanDeviceList();
    ASSERT_EQ(list.count, 2);
    EXPECT_STREQ(list.hosts[0], "nas-one");
    EXPECT_STREQ(list.addresses[0], "192.0.2.2");
    EXPECT_STREQ(list.hosts[1], "nas-two");
    EXPECT_STREQ(list.addresses[1], "192.0.2.3");
    EXPECT_STREQ(list.addresses[2], "");
    // The tally counts devices taken and replies refused, not repeats or
    // datagrams that are no reply.
    EXPECT_EQ(lanReplyTally().added, 2);
    EXPECT_EQ(lanReplyTally().refused, 1);
    resetLanDeviceList();
    EXPECT_EQ(lanReplyTally().added, 0);
    EXPECT_EQ(lanReplyTally().refused, 0);
}

// A forged reply, sent from one host and naming another address, is not
// taken; the real device is found afterwards.
TEST_F(LanDeviceListTest, ReplyNamingAnotherAddressThanItsSenderIsDropped) {
    const uint32_t stranger = 0xC0000209;  // 192.0.2.9
    // Both replies come from 192.0.2.9. The second names the real device's address and is still
    // dropped, because the sender is what has to match.
    Recorded r = record({buildLanReply("nas-one", "203.0.113.66"), buildLanReply("nas-one", "192.0.2.2")}, stranger);
    r.outcomes.push_back(record({buildLanReply("nas-one", "192.0.2.2")}).outcomes[0]);
    EXPECT_EQ(r.out,
              "Read 128\n"
              "host: nas-one address: 203.0.113.66\n"
              "Address does not match sender 192.0.2.9\n"
              "Read 128\n"
              "host: nas-one address: 192.0.2.2\n"
              "Address does not match sender 192.0.2.9\n");
    using O = LanDatagramOutcome;
    EXPECT_EQ(r.outcomes, (std::vector<O>{O::NotFromItsAddress, O::NotFromItsAddress, O::Added}));
    ASSERT_EQ(lanDeviceList().count, 1);
    EXPECT_STREQ(lanDeviceList().addresses[0], "192.0.2.2");
    EXPECT_EQ(lanReplyTally().refused, 2);
    EXPECT_EQ(lanReplyTally().added, 1);
}

// Host names and address texts reach the log only as printable text.
TEST_F(LanDeviceListTest, ReplyBytesAreEscapedInTheLog) {
    // The second address does not parse, so namedAddress() gives sender 0. The outcome is still an
    // invalid address and not a mismatch: the text is judged before the sender is compared.
    const Recorded r = record({buildLanReply("\x1b]0;x\x07nas\xff", "192.0.2.2"),
                               buildLanReply("nas", "192.0.2.2\r\x1b[K")});
    EXPECT_EQ(r.out,
              "Read 128\n"
              "host: \\x1B]0;x\\x07nas\\xFF address: 192.0.2.2\n"
              "Read 128\n"
              "host: nas address: 192.0.2.2\\x0D\\x1B[K\n"
              "Not a dotted IPv4 address\n");
    EXPECT_STREQ(lanDeviceList().hosts[0], "\x1b]0;x\x07nas\xff");  // kept as received
}

// Twenty devices for sixteen places: 1 to 16 are stored in the order they came, and 17 to 20 are
// answered with ListFull.
TEST_F(LanDeviceListTest, SeventeenthDistinctDeviceIsNotWrittenPastTheList) {
    std::vector<Bytes> datagrams;
    for (int i = 1; i <= 20; ++i)
        datagrams.push_back(buildLanReply("nas-" + std::to_string(i), "192.0.2." + std::to_string(i)));
    const Recorded r = record(datagrams);

    const LanDeviceList& list = lanDeviceList();
    ASSERT_EQ(list.count, 16);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(list.addresses[i], "192.0.2." + std::to_string(i + 1));
        EXPECT_EQ(list.hosts[i], "nas-" + std::to_string(i + 1));
    }
    for (int i = 16; i < 20; ++i) EXPECT_EQ(r.outcomes[i], LanDatagramOutcome::ListFull);
    // The host line is printed even when there is no room, so the log still names a device that
    // the list could not take.
    const std::string tail =
        "Read 128\nhost: nas-20 address: 192.0.2.20\nDevice list full\n";
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
    // A device already listed is still recognised when the list is full.
    const Recorded again = record({buildLanReply("nas-1", "192.0.2.1")});
    EXPECT_EQ(again.outcomes[0], LanDatagramOutcome::AlreadyKnown);
}

TEST_F(LanDeviceListTest, KnownAddressesAreExactTextsAmongTheFirstCount) {
    record({buildLanReply("a", "192.0.2.1"), buildLanReply("b", "192.0.2.10")});
    const struct {
        const char* address;
        bool known;
    } cases[] = {
        {"192.0.2.1", true},  {"192.0.2.10", true}, {"192.0.2.100", false},
        {"192.0.2.", false},  {"192.0.2.1 ", false}, {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isKnownLanAddress(c.address), c.known) << c.address;
    EXPECT_FALSE(isKnownLanAddress(nullptr));

    // Entries past count do not count, even when their text is still there.
    lanDeviceList().count = 1;
    EXPECT_FALSE(isKnownLanAddress("192.0.2.10"));

    // Count is 1 at this point while the second entry still holds its text, so the check of
    // hosts[1] shows that a reset also clears entries past count.
    resetLanDeviceList();
    EXPECT_EQ(lanDeviceList().count, 0);
    EXPECT_FALSE(isKnownLanAddress("192.0.2.1"));
    EXPECT_STREQ(lanDeviceList().addresses[0], "");
    EXPECT_STREQ(lanDeviceList().hosts[1], "");
}

// Texts too long for their field are cut without a closing zero: 24 of the 26 letters fill bytes
// 36 to 59, and 17 of the 20 address characters fill bytes 60 to 76. The bytes between the marker
// and the host, and those after the address, are zero.
TEST(BuildLanReply, LaysOutTheFields) {
    const Bytes d = buildLanReply("abcdefghijklmnopqrstuvwxyz", "192.0.2.123456789012", 80);
    ASSERT_EQ(d.size(), 80u);
    EXPECT_EQ(std::string(d.begin(), d.begin() + 21), "QK_5816_NAS_Platform#");
    EXPECT_EQ(Bytes(d.begin() + 21, d.begin() + 36), Bytes(15, 0));
    EXPECT_EQ(std::string(d.begin() + 36, d.begin() + 60), "abcdefghijklmnopqrstuvwx");
    EXPECT_EQ(std::string(d.begin() + 60, d.begin() + 77), "192.0.2.123456789");
    EXPECT_EQ(Bytes(d.begin() + 77, d.end()), Bytes(3, 0));
    // A size that ends inside the host field still gives a datagram of exactly that size.
    EXPECT_EQ(buildLanReply("h", "192.0.2.1", 40).size(), 40u);
}

}  // namespace
