#pragma once

namespace halvex::platform {

// Large blocks (a connection's buffers, the relay's rings) go back to the
// system when freed. glibc otherwise raises its mmap threshold each time such
// a block is freed, after which the next ones come from the heap and stay
// there: a client that reconnects all evening then holds the high-water mark
// of every buffer it ever had. Call once, at the top of main.
void returnLargeBlocksWhenFreed();

}  // namespace halvex::platform
