#include "platform/Allocator.h"

namespace halvex::platform {

// The process heap already hands blocks above its virtual-alloc threshold
// (512 KB on x64) straight to VirtualAlloc and releases them on free.
void returnLargeBlocksWhenFreed() {}

}  // namespace halvex::platform
