// Windows: the new file is written beside the target, flushed, then moved
// in with MoveFileExW (write-through), which replaces the target in one step
// or, without REPLACE_EXISTING, refuses a target that exists.
#include "platform/PlaceFile.h"

#include <windows.h>

#include <string>

#include "platform/Random.h"

namespace halvex {

namespace {
// The temporary file's path, or empty when it could not be written whole.
std::wstring writeBeside(const std::filesystem::path& target, std::string_view bytes) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        wchar_t suffix[16];
        swprintf(suffix, 16, L".%08x", systemRandom().next32());
        std::wstring temp = target.wstring() + suffix;
        HANDLE h = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            if (GetLastError() == ERROR_FILE_EXISTS) continue;
            return {};
        }
        DWORD written = 0;
        const bool ok = (bytes.empty() || (WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                                                     nullptr) &&
                                           written == bytes.size())) &&
                        FlushFileBuffers(h);
        const bool closed = CloseHandle(h);
        if (ok && closed) return temp;
        DeleteFileW(temp.c_str());
        return {};
    }
    return {};
}
}  // namespace

bool replaceFileContents(const std::filesystem::path& target, std::string_view bytes) {
    const std::wstring temp = writeBeside(target, bytes);
    if (temp.empty()) return false;
    if (MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
    DeleteFileW(temp.c_str());
    return false;
}

PlaceResult createFileContents(const std::filesystem::path& target, std::string_view bytes) {
    const std::wstring temp = writeBeside(target, bytes);
    if (temp.empty()) return PlaceResult::Failed;
    if (MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) return PlaceResult::Done;
    const DWORD e = GetLastError();
    DeleteFileW(temp.c_str());
    return e == ERROR_ALREADY_EXISTS || e == ERROR_FILE_EXISTS ? PlaceResult::TargetExists : PlaceResult::Failed;
}

}  // namespace halvex
