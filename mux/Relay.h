#pragma once
// One tunnel's relay passes: carries every channel between its local TCP
// connection and the tunnel's MTCP stream, on the relay thread alone. A pass
// runs the accept step, pollMTCPChannels and the status scan; between passes
// the thread sleeps in poll() only when no socket has work, and wakes when a
// browser connects or sends, a slow browser can take more, tunnel bytes
// arrive or room frees up, or a stop is asked for. The tunnel stream itself
// is moved by the transport's own thread(s) (StreamTransport), or, for a
// transport without threads, by this thread: its socket joins the poll()
// and its service() runs at both ends of every pass. No step ever blocks on
// the peer.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <poll.h>
#include <span>
#include <vector>

#include "mux/ChannelTable.h"
#include "mux/MtcpFrame.h"
#include "platform/StreamTransport.h"
#include "platform/TcpSocket.h"
#include "platform/Waker.h"

namespace halvex {

// Channel step results.
enum : int {
    STEP_OK = 0,
    STEP_TCP_CLOSED = -1,     // local end closed or failed on read
    STEP_UDT_SEND_FAIL = -2,  // writing an MTCP_DATA frame failed
    STEP_UDT_SELECT_FAIL = -3,
    STEP_UDT_READ_FAIL = -4,  // also: a frame the stream cannot carry
    STEP_TCP_WRITE_FAIL = -5,
};

struct RelayOptions {
    // Data sent while the peer's rendezvous connect is still finishing can be
    // lost, and UDT's congestion control then never recovers; waiting this
    // long after connect before the first frame avoids it.
    int settleDelayMs = 300;
    // Stream bytes buffered each way between the relay and UDT.
    size_t streamBufferBytes = 4u << 20;
    // Payload waiting for slow local readers, per channel and in all. At a
    // bound the relay stops taking frames, so UDT holds the peer back.
    size_t channelQueueBytes = 16u << 20;
    size_t totalQueueBytes = 64u << 20;
    // A local reader that takes nothing for this long loses its channel.
    int stalledReaderMs = 30000;
    // A frame that stays incomplete this long without a byte more ends the
    // relay (read failure). One still arriving, however slowly, is waited for:
    // UDT under heavy loss can trickle for a long time.
    int incompleteFrameMs = 30000;
    // Test aid: sees the header of every frame taken from the peer.
    std::function<void(const MTCPHeader&)> frameTaken;
};
RelayOptions& relayOptions();

// What one tunnel's relay works on. Everything here outlives the relay.
struct RelayContext {
    int udt = -1;                  // names the tunnel's stream in the channel table
    ChannelTable* table = nullptr;
    TCPServer* listener = nullptr;  // null: this side only answers channels
    StreamTransport* stream = nullptr;
    const Waker* waker = nullptr;
    std::atomic<bool>* sleeping = nullptr;  // set while the relay sleeps in poll()
    const std::atomic<bool>* stopRequested = nullptr;
    RelayOptions options;
};

class Relay {
public:
    explicit Relay(const RelayContext& context);

    // Passes until a stop is asked for or a step fails; true when a failure
    // (the error flag) ended it.
    bool run();

    // The steps of a pass, in order.
    void runAcceptStep();
    int pollMTCPChannels();
    int handleDuvoTCPEnd(TCPSocket* connection, int channel, int dataLen);
    int handleDuvoUDPEnd();

    // Closes what the relay still holds besides the table (connections that
    // were finishing their last bytes).
    void closeRemaining();

private:
    static constexpr int HELD = 1;  // a payload waits for queue room: frame not taken

    bool statusScan();
    // handOnFirst: see StreamTransport::service.
    void serviceStream(bool handOnFirst);
    void waitForWork();
    void flushPendingOutputs();
    int deliverPayload(int channel, std::span<const uint8_t> payload);
    int openPeerChannel(int channel);
    void retireChannel(int channel);
    MTCPFrame frontFrame();
    int streamReadFailure(int channel, const char* code, const char* message);
    size_t queuedBytes() const;
    bool roomToRead(int dataLen) const;

    RelayContext c_;
    ByteRing& in_;
    ByteRing& out_;
    std::array<short, MTCP_CHANNELS> tcpEvents_{};  // poll() results of the last wait
    short listenerEvents_ = 0;
    std::vector<uint8_t> scratch_;  // a frame that wraps round the ring's end
    std::vector<pollfd> pollSet_;
    struct Draining {
        std::unique_ptr<TCPSocket> connection;
        PendingOutput pending;
    };
    std::vector<Draining> draining_;  // peer-closed channels still owed bytes
    bool progress_ = false;           // the pass moved something
    bool readThisPass_ = false;       // a full read size was framed in this pass
    bool streamBroken_ = false;
    bool inputHeld_ = false;
    int64_t incompleteSinceMs_ = -1;  // when the front frame last grew
    size_t incompleteBytes_ = 0;      // its bytes then
    size_t incomingSeen_ = 0;  // stream bytes waiting when last looked at
    int lastReadSize_ = 0;
    const int streamSocket_;       // the transport's, when this thread moves it; else -1
    int64_t streamWaitUs_ = -1;    // its next deadline, from the last service()
    bool streamWantsRoom_ = false;
};

}  // namespace halvex
