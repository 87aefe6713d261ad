#pragma once
// A debug tap on the MTCP stream that the device's relay reads from the
// tunnel: with it on, every DATA frame the device receives is logged with its
// payload size ("device: DATA <bytes> on channel <c>"), which shows the read
// size the client's relay chose for it.
namespace halvex::testbed {

void logReceivedDataFrames(bool on);

}  // namespace halvex::testbed
