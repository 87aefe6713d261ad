#include "ui/qt/app/SystemLanProbe.h"

namespace halvex {

LanProbe systemLanProbe() {
    return [] { return std::optional<std::string>(); };
}

}  // namespace halvex
