#pragma once
// A real rendezvous between two libudt 4.11 sockets on loopback (MSS 1400,
// stream), every UDP payload as captured. Side A: socket 0x3439b256, ISN
// 0x1b9d6c83; side B: socket 0x0576cdb7, ISN 0x32b203ae. The same datagrams
// seed the packet fuzzer (udt/fuzz-corpus/packet/row*).
#include <cstdint>
#include <string>
#include <vector>

namespace halvex::udt::test {

inline constexpr uint32_t SOCKET_A = 0x3439b256;
inline constexpr uint32_t SOCKET_B = 0x0576cdb7;
inline constexpr uint32_t ISN_A = 0x1b9d6c83;
inline constexpr uint32_t ISN_B = 0x32b203ae;

// "80000000 0000..." -> bytes; spaces are ignored.
inline std::vector<uint8_t> hexBytes(const std::string& hex) {
    std::vector<uint8_t> out;
    int hi = -1;
    for (char c : hex) {
        int v;
        if (c >= '0' && c <= '9') v = c - '0';
        else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        else continue;
        if (hi < 0) {
            hi = v;
        } else {
            out.push_back(static_cast<uint8_t>(hi << 4 | v));
            hi = -1;
        }
    }
    return out;
}

// Rows 1-4 and 6 of the exchange (row 5 repeats row 4).
inline const char* const HS1_B_REQ0 =
    "80000000 00000000 00000000 00000000 00000004 00000001 32b203ae 00000578 "
    "00002000 00000000 0576cdb7 00000000 0100007f 00000000 00000000 00000000";
inline const char* const HS2_A_REQ0 =
    "80000000 00000000 00000000 00000000 00000004 00000001 1b9d6c83 00000578 "
    "00002000 00000000 3439b256 00000000 0100007f 00000000 00000000 00000000";
inline const char* const HS3_B_REQ1 =
    "80000000 00000000 00000000 3439b256 00000004 00000001 32b203ae 00000578 "
    "00002000 ffffffff 0576cdb7 00000000 0100007f 00000000 00000000 00000000";
inline const char* const HS4_A_REQ1 =
    "80000000 00000000 00000000 0576cdb7 00000004 00000001 1b9d6c83 00000578 "
    "00002000 ffffffff 3439b256 00000000 0100007f 00000000 00000000 00000000";
inline const char* const HS6_B_REPLY =
    "80000000 00000000 00000000 3439b256 00000000 00000000 32b203ae 00000578 "
    "00006400 fffffffe 0576cdb7 00000000 00000000 00000000 00000000 00000000";
// Rows 7 and 14-21 (keep-alives both ways), 11 and 13 (ACK2), 22 (shutdown).
inline const char* const KEEPALIVE_TO_B = "80010000 00000000 00000000 0576cdb7 00000000";
inline const char* const KEEPALIVE_TO_A = "80010000 00000000 00000000 3439b256 00000000";
inline const char* const ACK2_TO_B = "80060000 00000001 00000000 0576cdb7 00000000";
inline const char* const ACK2_TO_A = "80060000 00000001 00000000 3439b256 00000000";
inline const char* const SHUTDOWN_TO_B = "80050000 00000000 00000000 0576cdb7 00000000";
// Rows 8 and 10: the first data each way.
inline const char* const DATA_A_HELLO = "1b9d6c83 c0000001 00089f19 0576cdb7 68656c6c6f";
inline const char* const DATA_B_WORLD = "32b203ae c0000001 0008b203 3439b256 776f726c6421";
// Rows 9 and 12: the full ACKs.
inline const char* const ACK_TO_A =
    "80020000 00000001 00000000 3439b256 1b9d6c84 000186a0 0000c350 00001ffe 00000002 000003e8";
inline const char* const ACK_TO_B =
    "80020000 00000001 00000000 0576cdb7 32b203af 000186a0 0000927c 00001ffe 00000002 000003e8";

}  // namespace halvex::udt::test
