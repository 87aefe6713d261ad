#include "ui/qt/app/SystemLanProbe.h"

namespace halvex {

LanProbe systemLanProbe() {
    return [](std::stop_token) { return std::optional<std::string>(); };
}

}  // namespace halvex
