#include "ui/qt/app/HalvexApp.h"

int main(int argc, char** argv) {
    halvex::CHalvexApp app(argc, argv);
    return app.run();
}
