#include "platform/Allocator.h"
#include "session/SessionDriver.h"
#include "ui/qt/app/HalvexApp.h"

int main(int argc, char** argv) {
    halvex::platform::returnLargeBlocksWhenFreed();
    int result = 0;
    {
        halvex::CHalvexApp app(argc, argv);
        result = app.run();
    }
    // The tunnel's threads are joined and UDT cleaned up before main returns.
    halvex::shutdownSession();
    return result;
}
