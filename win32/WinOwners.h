// Owners for Win32 kernel handles. File handles fail as INVALID_HANDLE_VALUE,
// most others as NULL; each owner knows which value means "none".
#pragma once

#include <windows.h>

namespace platform {

template <HANDLE (*invalidValue)()>
class UniqueHandle {
public:
    UniqueHandle() = default;
    explicit UniqueHandle(HANDLE handle) : handle_(handle) {}
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    ~UniqueHandle() { reset(); }

    void reset(HANDLE handle = invalidValue()) {
        if (valid()) CloseHandle(handle_);
        handle_ = handle;
    }
    HANDLE release() {
        HANDLE handle = handle_;
        handle_ = invalidValue();
        return handle;
    }
    HANDLE get() const { return handle_; }
    bool valid() const { return handle_ != invalidValue() && handle_ != nullptr; }

private:
    HANDLE handle_ = invalidValue();
};

inline HANDLE nullHandleValue() { return nullptr; }
inline HANDLE invalidHandleValue() { return INVALID_HANDLE_VALUE; }

using UniqueFileHandle = UniqueHandle<invalidHandleValue>;  // CreateFile
using UniqueKernelHandle = UniqueHandle<nullHandleValue>;   // events, threads

}  // namespace platform
