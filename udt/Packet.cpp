// The UDT4 wire codec: big-endian words in, fields out, and back.
#include "udt/Packet.h"

#include <cstring>

namespace halvex::udt {
namespace {

// One bit serves two layers. In header word 0 it tells control packets from data packets, and in a
// loss report it marks a word that starts a run. Both uses work because sequence numbers have only
// 31 bits.
constexpr uint32_t CONTROL_FLAG = 0x80000000u;
constexpr uint32_t SEQ_MASK = 0x7FFFFFFFu;
constexpr uint32_t MSGNO_MASK = 0x1FFFFFFFu;
constexpr uint32_t RUN_FLAG = 0x80000000u;
// libudt's bare control packets (keep-alive, shutdown, ACK2, warning, peer
// error) carry one zero word.
constexpr size_t BARE_BODY_SIZE = 4;

// Reads the 32-bit word at index word, not at a byte offset, and checks no bounds, so callers test
// the span's size first. Each byte is widened before its shift, since p[0] << 24 as a plain int
// could reach the sign bit.
uint32_t rd(std::span<const uint8_t> b, size_t word) {
    const uint8_t* p = b.data() + word * 4;
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// The counterpart of rd(), equally unchecked: an encoder must know that its whole packet fits
// before its first wr().
void wr(std::span<uint8_t> b, size_t word, uint32_t v) {
    uint8_t* p = b.data() + word * 4;
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// Header of a control packet as libudt writes it: timestamp always 0.
void writeControlHeader(ControlType type, uint16_t ext, uint32_t info, uint32_t destinationId,
                        std::span<uint8_t> out) {
    // The shift binds tighter than the ors, so the masked type lands in bits 16 to 30: an Ack (2)
    // with ext 0 gives 0x80020000.
    wr(out, 0, CONTROL_FLAG | (uint32_t{static_cast<uint16_t>(type)} & 0x7FFFu) << 16 | ext);
    wr(out, 1, info);
    wr(out, 2, 0);
    wr(out, 3, destinationId);
}

}  // namespace

std::optional<Decoded> decode(std::span<const uint8_t> datagram) {
    // Covers the four header words read below, whichever kind the packet is.
    if (datagram.size() < HEADER_SIZE) return std::nullopt;
    Decoded d;
    const uint32_t w0 = rd(datagram, 0);
    const uint32_t w1 = rd(datagram, 1);
    if (w0 & CONTROL_FLAG) {
        d.kind = Decoded::Kind::Control;
        // Unknown types are not rejected: the 15-bit value is kept even if no enumerator matches,
        // so a switch over it needs a default path.
        d.control.type = static_cast<ControlType>((w0 >> 16) & 0x7FFFu);
        d.control.extendedType = static_cast<uint16_t>(w0 & 0xFFFFu);
        d.control.info = w1;
        d.control.timestamp = rd(datagram, 2);
        d.control.destinationId = rd(datagram, 3);
        // A view, not a copy: it is valid only while the datagram's buffer is. A datagram of
        // exactly 16 bytes gives an empty body.
        d.body = datagram.subspan(HEADER_SIZE);
    } else {
        d.kind = Decoded::Kind::Data;
        d.data.seq = w0 & SEQ_MASK;
        // For example, w1 = 0xE0000005 splits into boundary 3 (Solo), inOrder true and message
        // number 5.
        d.data.boundary = static_cast<Boundary>(w1 >> 30);
        d.data.inOrder = ((w1 >> 29) & 1u) != 0;
        d.data.messageNumber = w1 & MSGNO_MASK;
        d.data.timestamp = rd(datagram, 2);
        d.data.destinationId = rd(datagram, 3);
        d.payload = datagram.subspan(HEADER_SIZE);
    }
    return d;
}

std::optional<Handshake> decodeHandshake(std::span<const uint8_t> body) {
    // Only a lower limit: bytes past the 12 words are ignored.
    if (body.size() < HANDSHAKE_BODY_SIZE) return std::nullopt;
    Handshake h;
    h.version = rd(body, 0);
    h.socketType = rd(body, 1);
    h.initialSeq = rd(body, 2);
    h.mss = rd(body, 3);
    h.flowWindow = rd(body, 4);
    // The request type is signed on this side: 0xFFFFFFFF becomes -1, HS_RENDEZVOUS_SECOND.
    h.requestType = static_cast<int32_t>(rd(body, 5));
    h.socketId = rd(body, 6);
    h.cookie = rd(body, 7);
    for (size_t i = 0; i < 4; ++i) h.peerIp[i] = rd(body, 8 + i);
    return h;
}

std::optional<AckBody> decodeAck(std::span<const uint8_t> body, AckForm* form) {
    if (body.size() < 4) return std::nullopt;
    AckBody a;
    a.ackSeq = rd(body, 0);
    AckForm f = AckForm::Light;
    // Fields that a shorter form lacks keep their 0, so only the form tells "not sent" from a
    // reported zero. A 20-byte body counts as Short and its fifth word is dropped.
    if (body.size() >= 16) {
        f = AckForm::Short;
        a.rttUs = rd(body, 1);
        a.rttVarUs = rd(body, 2);
        a.availablePackets = rd(body, 3);
    }
    if (body.size() >= 24) {
        f = AckForm::Full;
        a.arrivalRate = rd(body, 4);
        a.capacity = rd(body, 5);
    }
    if (form) *form = f;
    return a;
}

bool decodeNak(std::span<const uint8_t> body, std::vector<LossRange>& out, size_t maxRanges) {
    if (body.empty() || body.size() % 4 != 0) return false;
    const size_t words = body.size() / 4;
    // The caller's vector may already hold ranges, so a rollback cuts back to this size instead of
    // clearing it.
    const size_t before = out.size();
    size_t appended = 0;
    for (size_t i = 0; i < words; ++i) {
        const uint32_t w = rd(body, i);
        LossRange r{w, w};
        if (w & RUN_FLAG) {
            // The bounds test must come first, as it keeps rd() from reading past the body when a
            // run's start is the last word.
            const bool complete = i + 1 < words && !(rd(body, i + 1) & RUN_FLAG);
            if (!complete) {
                out.resize(before);  // all or nothing
                return false;
            }
            // Advancing i here consumes the end word, which would otherwise be read again as a
            // single loss. The words 0x80000005, 9, 12 give {5, 9} and {12, 12}.
            const uint32_t last = rd(body, ++i);
            r = LossRange{w & SEQ_MASK, last};
        }
        // Counts this call's ranges only, not what out held before. The loop goes on past the
        // limit so that a malformed tail still undoes the whole report.
        if (appended < maxRanges) {
            out.push_back(r);
            ++appended;
        }
    }
    return true;
}

std::optional<LossRange> decodeMessageDrop(std::span<const uint8_t> body) {
    if (body.size() < 8) return std::nullopt;
    return LossRange{rd(body, 0), rd(body, 1)};
}

void encodeDataHeader(const DataHeader& h, std::span<uint8_t, HEADER_SIZE> out) {
    wr(out, 0, h.seq & SEQ_MASK);
    // Masking the message number keeps an oversized value from spilling into the order and
    // boundary bits above it.
    wr(out, 1,
       (uint32_t{static_cast<uint8_t>(h.boundary)} & 3u) << 30 | (h.inOrder ? 1u << 29 : 0u) |
           (h.messageNumber & MSGNO_MASK));
    wr(out, 2, h.timestamp);
    wr(out, 3, h.destinationId);
}

size_t encodeData(const DataHeader& h, std::span<const uint8_t> payload, std::span<uint8_t> out) {
    const size_t n = HEADER_SIZE + payload.size();
    if (out.size() < n) return 0;
    encodeDataHeader(h, out.first<HEADER_SIZE>());
    // The test avoids passing memcpy the null pointer an empty span may hold. The payload must not
    // overlap its destination in out.
    if (!payload.empty()) std::memcpy(out.data() + HEADER_SIZE, payload.data(), payload.size());
    return n;
}

size_t encodeHandshake(uint32_t destinationId, const Handshake& hs, std::span<uint8_t> out) {
    const size_t n = HEADER_SIZE + HANDSHAKE_BODY_SIZE;
    if (out.size() < n) return 0;
    writeControlHeader(ControlType::Handshake, 0, 0, destinationId, out);
    std::span<uint8_t> body = out.subspan(HEADER_SIZE);
    wr(body, 0, hs.version);
    wr(body, 1, hs.socketType);
    wr(body, 2, hs.initialSeq);
    wr(body, 3, hs.mss);
    wr(body, 4, hs.flowWindow);
    wr(body, 5, static_cast<uint32_t>(hs.requestType));
    wr(body, 6, hs.socketId);
    wr(body, 7, hs.cookie);
    for (size_t i = 0; i < 4; ++i) wr(body, 8 + i, hs.peerIp[i]);
    return n;
}

size_t encodeBareControl(ControlType type, uint32_t info, uint32_t destinationId,
                         std::span<uint8_t> out) {
    const size_t n = HEADER_SIZE + BARE_BODY_SIZE;
    if (out.size() < n) return 0;
    writeControlHeader(type, 0, info, destinationId, out);
    // Word 4 is the first one after the 16-byte header, so the packet is 20 bytes.
    wr(out, 4, 0);
    return n;
}

size_t encodeAck(uint32_t ackNumber, const AckBody& ack, AckForm form, uint32_t destinationId,
                 std::span<uint8_t> out) {
    // The body size in words also decides below which fields are written: a light ACK is 20 bytes
    // in all, a short one 32 and a full one 40.
    const size_t words = form == AckForm::Light ? 1 : form == AckForm::Short ? 4 : 6;
    const size_t n = HEADER_SIZE + words * 4;
    if (out.size() < n) return 0;
    writeControlHeader(ControlType::Ack, 0, ackNumber, destinationId, out);
    std::span<uint8_t> body = out.subspan(HEADER_SIZE);
    wr(body, 0, ack.ackSeq);
    if (words >= 4) {
        wr(body, 1, ack.rttUs);
        wr(body, 2, ack.rttVarUs);
        wr(body, 3, ack.availablePackets);
    }
    if (words == 6) {
        wr(body, 4, ack.arrivalRate);
        wr(body, 5, ack.capacity);
    }
    return n;
}

size_t encodeNak(std::span<const LossRange> losses, uint32_t destinationId, std::span<uint8_t> out) {
    if (losses.empty()) return 0;
    size_t words = 0;
    // This test must match the one in the writing loop, because the size check rests on this
    // count. {5, 5} and {8, 10} need 3 words, 28 bytes with the header, written as 5, 0x80000008,
    // 10.
    for (const LossRange& r : losses) words += r.first == r.last ? 1 : 2;
    const size_t n = HEADER_SIZE + words * 4;
    if (out.size() < n) return 0;
    writeControlHeader(ControlType::Nak, 0, 0, destinationId, out);
    std::span<uint8_t> body = out.subspan(HEADER_SIZE);
    size_t w = 0;
    for (const LossRange& r : losses) {
        if (r.first == r.last) {
            wr(body, w++, r.first & SEQ_MASK);
        } else {
            wr(body, w++, (r.first & SEQ_MASK) | RUN_FLAG);
            wr(body, w++, r.last & SEQ_MASK);
        }
    }
    return n;
}

size_t encodeControl(const ControlHeader& h, std::span<const uint8_t> body, std::span<uint8_t> out) {
    const size_t n = HEADER_SIZE + body.size();
    if (out.size() < n) return 0;
    // Built here rather than with writeControlHeader(), which would force the timestamp to 0 where
    // this encoder carries the caller's.
    wr(out, 0, CONTROL_FLAG | (uint32_t{static_cast<uint16_t>(h.type)} & 0x7FFFu) << 16 | h.extendedType);
    wr(out, 1, h.info);
    wr(out, 2, h.timestamp);
    wr(out, 3, h.destinationId);
    if (!body.empty()) std::memcpy(out.data() + HEADER_SIZE, body.data(), body.size());
    return n;
}

}  // namespace halvex::udt
