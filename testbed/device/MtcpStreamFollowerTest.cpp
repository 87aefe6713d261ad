/*
 * Checks that the follower reports the same DATA headers however the stream is cut up, and that it
 * stays stopped after an oversized one.
 */
#include "testbed/device/MtcpStreamFollower.h"

#include <gtest/gtest.h>

#include <vector>

namespace halvex::testbed {
namespace {

// length goes into the header while payload is the number of filler bytes really added, so a test
// can build a header whose length field does not match what follows it.
void append(std::vector<uint8_t>& stream, uint8_t type, uint8_t channel, uint32_t length, size_t payload) {
    const MTCPHeaderBytes h = encodeMTCPHeader(type, channel, length);
    stream.insert(stream.end(), h.begin(), h.end());
    stream.insert(stream.end(), payload, static_cast<uint8_t>(0xA5));
}

// CONNECT 3, DATA 5000 on 3, DATA 1 on 3, TERMINATE 3 (whose length field
// says 9 but carries nothing), DATA 51200 on 63, DATA 4096 on 0.
std::vector<uint8_t> sampleStream() {
    std::vector<uint8_t> s;
    append(s, MTCP_CONNECT, 3, 0, 0);
    append(s, MTCP_DATA, 3, 5000, 5000);
    append(s, MTCP_DATA, 3, 1, 1);
    append(s, MTCP_TERMINATE, 3, 9, 0);
    append(s, MTCP_DATA, 63, 51200, 51200);
    append(s, MTCP_DATA, 0, 4096, 4096);
    return s;
}

TEST(MtcpStreamFollower, FindsEveryDataFrameWhateverThePieces) {
    const std::vector<uint8_t> stream = sampleStream();
    const std::vector<std::pair<int, uint32_t>> want = {{3, 5000}, {3, 1}, {63, 51200}, {0, 4096}};
    // A fresh follower is used per size. Pieces of one byte split every header and payload across
    // calls, so this covers the state kept between them.
    for (size_t piece : {size_t{1}, size_t{5}, size_t{6}, size_t{7}, size_t{4096}, size_t{65536}}) {
        MtcpStreamFollower f;
        std::vector<std::pair<int, uint32_t>> got;
        for (size_t at = 0; at < stream.size(); at += piece) {
            const size_t n = std::min(piece, stream.size() - at);
            ASSERT_TRUE(f.feed(std::span<const uint8_t>(stream.data() + at, n),
                               [&](const MTCPHeader& h) { got.emplace_back(h.channel, h.length); }));
        }
        EXPECT_EQ(got, want) << "pieces of " << piece;
    }
}

TEST(MtcpStreamFollower, StopsAtAFrameBeyondTheLimit) {
    std::vector<uint8_t> s;
    append(s, MTCP_DATA, 1, 10, 10);
    // One byte over the limit, with no payload added: the follower must give up on the header
    // alone.
    append(s, MTCP_DATA, 1, MTCP_MAX_PAYLOAD + 1, 0);
    append(s, MTCP_DATA, 1, 20, 20);
    MtcpStreamFollower f;
    std::vector<uint32_t> sizes;
    EXPECT_FALSE(f.feed(s, [&](const MTCPHeader& h) { sizes.push_back(h.length); }));
    EXPECT_EQ(sizes, std::vector<uint32_t>{10});
    // The second feed starts with a valid 10-byte frame, yet nothing is reported, because the lost
    // state lasts for the life of the object.
    EXPECT_FALSE(f.feed(s, [&](const MTCPHeader& h) { sizes.push_back(h.length); }));
    EXPECT_EQ(sizes.size(), 1u);
}

}  // namespace
}  // namespace halvex::testbed
