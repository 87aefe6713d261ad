// Fuzz entry for the UDT4 codec: any datagram decodes or is refused without
// reading outside it, every typed body decodes within its bounds, and what
// decodes encodes back to the same bytes wherever the form is canonical.
#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "udt/Packet.h"

using namespace halvex::udt;

namespace {

// Shared by all the encoders here, so each result must be compared or decoded before the next
// encode overwrites it.
std::array<uint8_t, 1 << 16> g_out;

// Aborts instead of using assert, so the checks also hold in builds that define NDEBUG.
void require(bool ok) {
    if (!ok) std::abort();
}

bool same(std::span<const uint8_t> a, size_t n) {
    return n == a.size() && std::memcmp(a.data(), g_out.data(), n) == 0;
}

// Fields libudt always writes as 0; only then is the typed form canonical.
bool plainHeader(const ControlHeader& h) { return h.extendedType == 0 && h.timestamp == 0; }

void checkNak(const ControlHeader& h, std::span<const uint8_t> body, std::span<const uint8_t> all) {
    std::vector<LossRange> ranges;
    // A range takes at least one 4-byte word, so this cap leaves one to spare: a 12-byte body
    // holds at most 3 ranges and the cap is 4.
    const bool ok = decodeNak(body, ranges, body.size() / 4 + 1);
    require(ok || ranges.empty());
    if (!ok) return;
    require(!ranges.empty() && ranges.size() <= body.size() / 4);
    std::vector<LossRange> capped;
    // Reaching the cap must cut the list short and still succeed, not fail the decode.
    require(decodeNak(body, capped, 1) && capped.size() == 1);
    // encodeNak() is given only the ranges and the destination, so any other header field that is
    // set could not come back.
    if (!plainHeader(h) || h.info != 0) return;
    const size_t n = encodeNak(ranges, h.destinationId, g_out);
    require(n >= HEADER_SIZE + 4 && n <= all.size());
    // A run whose ends are equal is re-encoded as a single, so shorter.
    if (n == all.size()) require(same(all, n));
    std::vector<LossRange> again;
    // The ranges must survive a second decode even when the shorter encoding rules out comparing
    // bytes.
    require(decodeNak(std::span<const uint8_t>(g_out.data() + HEADER_SIZE, n - HEADER_SIZE), again,
                      ranges.size()));
    require(again.size() == ranges.size());
    for (size_t i = 0; i < again.size(); ++i)
        require(again[i].first == ranges[i].first && again[i].last == ranges[i].last);
}

void checkControl(const Decoded& d, std::span<const uint8_t> all) {
    const ControlHeader& h = d.control;
    // The generic encoder must reproduce the input for every control type, including those that
    // reach the default case below.
    require(same(all, encodeControl(h, d.body, g_out)));
    const bool zeroWord = d.body.size() == 4 && d.body[0] == 0 && d.body[1] == 0 && d.body[2] == 0 && d.body[3] == 0;
    switch (h.type) {
    case ControlType::Handshake: {
        const auto hs = decodeHandshake(d.body);
        require(hs.has_value() == (d.body.size() >= HANDSHAKE_BODY_SIZE));
        if (hs && plainHeader(h) && h.info == 0 && d.body.size() == HANDSHAKE_BODY_SIZE)
            require(same(all, encodeHandshake(h.destinationId, *hs, g_out)));
        break;
    }
    case ControlType::Ack: {
        AckForm form{};
        const auto ack = decodeAck(d.body, &form);
        require(ack.has_value() == (d.body.size() >= 4));
        const size_t formSize = form == AckForm::Light ? 4 : form == AckForm::Short ? 16 : 24;
        // Bytes are compared only when the body is exactly as long as its form; a 20-byte body
        // matches none of 4, 16 and 24, so only its decoding is checked.
        if (ack && plainHeader(h) && d.body.size() == formSize)
            require(same(all, encodeAck(h.info, *ack, form, h.destinationId, g_out)));
        break;
    }
    case ControlType::Nak:
        checkNak(h, d.body, all);
        break;
    case ControlType::MessageDrop:
        require(decodeMessageDrop(d.body).has_value() == (d.body.size() >= 8));
        break;
    case ControlType::KeepAlive:
    case ControlType::Shutdown:
    case ControlType::Ack2:
    case ControlType::CongestionWarning:
    case ControlType::PeerError:
        // The bare encoder takes no body, so the round trip is checked only for a body of one zero
        // word.
        if (plainHeader(h) && zeroWord)
            require(same(all, encodeBareControl(h.type, h.info, h.destinationId, g_out)));
        break;
    default:
        break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Keeps a re-encoded input within g_out, with a header's length to spare.
    if (size > g_out.size() - HEADER_SIZE) return 0;
    const std::span<const uint8_t> all(data, size);
    const auto d = decode(all);
    // Size alone decides: anything that holds a full header must decode, even with an unknown
    // control type.
    require(d.has_value() == (size >= HEADER_SIZE));
    if (!d) return 0;
    if (d->kind == Decoded::Kind::Data) {
        require(d->payload.size() == size - HEADER_SIZE);
        require(same(all, encodeData(d->data, d->payload, g_out)));
    } else {
        require(d->body.size() == size - HEADER_SIZE);
        checkControl(*d, all);
    }
    return 0;
}
