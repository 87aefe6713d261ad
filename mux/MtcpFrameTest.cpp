/*
 * Checks the framing functions against literal wire bytes: encoding and parsing in both
 * directions, the kind chosen for each header, and the splitting of a stream. The stream tests
 * advance a span by consumed after each frame, as a receiver would, so a wrong size for one frame
 * also upsets the checks on the next.
 */
#include "mux/MtcpFrame.h"

#include <gtest/gtest.h>

#include <vector>

using namespace halvex;

namespace {

// Copies the array into a vector so that EXPECT_EQ can compare it with the expected wire bytes.
std::vector<uint8_t> bytes(const MTCPHeaderBytes& h) { return {h.begin(), h.end()}; }

TEST(MtcpFrame, KnownHeaders) {
    struct {
        uint8_t type, channel;
        uint32_t length;
        std::vector<uint8_t> wire;
    } cases[] = {
        // type  chan  length (big-endian)
        {1, 0, 0, {0x01, 0x00, 0x00, 0x00, 0x00, 0x00}},      // CONNECT ch 0
        {2, 5, 0, {0x02, 0x05, 0x00, 0x00, 0x00, 0x00}},      // TERMINATE ch 5
        {3, 7, 1000, {0x03, 0x07, 0x00, 0x00, 0x03, 0xE8}},   // DATA ch 7, 1000 bytes
        {3, 63, 51200, {0x03, 0x3F, 0x00, 0x00, 0xC8, 0x00}}, // DATA ch 63, 51200 bytes
        {9, 1, 0x01020304, {0x09, 0x01, 0x01, 0x02, 0x03, 0x04}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(bytes(encodeMTCPHeader(c.type, c.channel, c.length)), c.wire);
        MTCPHeaderBytes raw;
        // Each wire entry must hold exactly six bytes: fewer would leave part of raw unset, more
        // would write past its end.
        std::copy(c.wire.begin(), c.wire.end(), raw.begin());
        const MTCPHeader h = parseMTCPHeader(raw);
        EXPECT_EQ(h.type, c.type);
        EXPECT_EQ(h.channel, c.channel);
        EXPECT_EQ(h.length, c.length);
    }
}

TEST(MtcpFrame, Classify) {
    // The length of 77 shows that a control frame's kind does not depend on its length field.
    EXPECT_EQ(classifyMTCPHeader({1, 0, 77}), MTCPFrameKind::Connect);
    EXPECT_EQ(classifyMTCPHeader({2, 0, 77}), MTCPFrameKind::Terminate);
    EXPECT_EQ(classifyMTCPHeader({3, 0, 51200}), MTCPFrameKind::Data);
    EXPECT_EQ(classifyMTCPHeader({3, 0, 51201}), MTCPFrameKind::Oversized);
    EXPECT_EQ(classifyMTCPHeader({0, 0, 0}), MTCPFrameKind::Unknown);
    EXPECT_EQ(classifyMTCPHeader({9, 0, 100}), MTCPFrameKind::Unknown);
}

TEST(MtcpFrame, StreamSplitsBackToBackFrames) {
    std::vector<uint8_t> s = {
        0x03, 0x07, 0x00, 0x00, 0x00, 0x03, 'a', 'b', 'c',  // DATA ch 7 "abc"
        0x09, 0x01, 0x00, 0x00, 0x00, 0x64,                 // type 9, length 100: 6 bytes only
        0x02, 0x05, 0x00, 0x00, 0x00, 0x10,                 // TERMINATE ch 5, length ignored
        0x01, 0x00, 0x00,                                   // half a CONNECT
    };
    std::span<const uint8_t> rest(s);
    MTCPFrame f = nextMTCPFrame(rest);
    ASSERT_EQ(f.status, MTCPFrame::Complete);
    EXPECT_EQ(f.kind, MTCPFrameKind::Data);
    EXPECT_EQ(f.consumed, 9u);
    // The payload is a view into s, not a copy.
    EXPECT_EQ(std::string(f.payload.begin(), f.payload.end()), "abc");
    rest = rest.subspan(f.consumed);

    f = nextMTCPFrame(rest);
    ASSERT_EQ(f.status, MTCPFrame::Complete);
    EXPECT_EQ(f.kind, MTCPFrameKind::Unknown);
    // Were the length of 100 honoured, the frame would need 106 bytes with only 15 left, and the
    // TERMINATE behind it would never be reached.
    EXPECT_EQ(f.consumed, 6u);
    rest = rest.subspan(f.consumed);

    f = nextMTCPFrame(rest);
    ASSERT_EQ(f.status, MTCPFrame::Complete);
    EXPECT_EQ(f.kind, MTCPFrameKind::Terminate);
    EXPECT_EQ(f.header.channel, 5);
    EXPECT_EQ(f.consumed, 6u);
    rest = rest.subspan(f.consumed);

    EXPECT_EQ(nextMTCPFrame(rest).status, MTCPFrame::NeedMore);
}

TEST(MtcpFrame, DataWaitsForWholePayloadAndOversizeBreaks) {
    // The header announces 4 payload bytes, so 10 are needed and 8 are present.
    std::vector<uint8_t> partial = {0x03, 0x00, 0x00, 0x00, 0x00, 0x04, 'x', 'y'};
    EXPECT_EQ(nextMTCPFrame(partial).status, MTCPFrame::NeedMore);
    std::vector<uint8_t> huge = {0x03, 0x00, 0x00, 0x00, 0xC8, 0x01};  // 51201
    EXPECT_EQ(nextMTCPFrame(huge).status, MTCPFrame::Broken);
}

}  // namespace
