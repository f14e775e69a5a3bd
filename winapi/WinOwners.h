// Owners for Win32 handles and COM objects, for every Windows program of the
// project: each releases what it holds when it goes, and never releases the
// value that means "none".
#pragma once

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

#include <utility>

namespace winapi {

// A kernel handle (file, event, thread, process). CreateFile fails with
// INVALID_HANDLE_VALUE, most other calls with NULL: neither is closed.
class UniqueHandle {
public:
    explicit UniqueHandle(HANDLE handle = nullptr) : handle_(handle) {}
    UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.release()) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        reset(other.release());
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    ~UniqueHandle() { reset(); }

    void reset(HANDLE handle = nullptr) {
        if (valid()) CloseHandle(handle_);
        handle_ = handle;
    }
    HANDLE release() { return std::exchange(handle_, nullptr); }
    HANDLE get() const { return handle_; }
    bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
    explicit operator bool() const { return valid(); }

private:
    HANDLE handle_;
};

// A FindFirstFile search, closed with FindClose.
class UniqueFindHandle {
public:
    explicit UniqueFindHandle(HANDLE handle) : handle_(handle) {}
    UniqueFindHandle(const UniqueFindHandle&) = delete;
    UniqueFindHandle& operator=(const UniqueFindHandle&) = delete;
    ~UniqueFindHandle() {
        if (valid()) FindClose(handle_);
    }
    HANDLE get() const { return handle_; }
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }

private:
    HANDLE handle_;
};

// A COM interface pointer, released when it goes.
template <typename Interface>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    ~ComPtr() { reset(); }

    void reset() {
        if (pointer_) pointer_->Release();
        pointer_ = nullptr;
    }
    // For the out parameter of CoCreateInstance or QueryInterface.
    void** put() {
        reset();
        return reinterpret_cast<void**>(&pointer_);
    }
    Interface* get() const { return pointer_; }
    Interface* operator->() const { return pointer_; }
    explicit operator bool() const { return pointer_ != nullptr; }

private:
    Interface* pointer_ = nullptr;
};

// COM on the calling thread for the owner's lifetime: CoInitialize, balanced
// by CoUninitialize when it succeeded (S_OK, or S_FALSE when the thread was
// initialised already). RPC_E_CHANGED_MODE means the thread is in the
// multithreaded apartment: COM is usable there as it is (an apartment-bound
// object is made in an apartment of its own), and the failed call is not
// balanced.
class ComApartment {
public:
    ComApartment() : result_(CoInitialize(nullptr)) {}
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;
    ~ComApartment() {
        if (SUCCEEDED(result_)) CoUninitialize();
    }
    bool usable() const { return SUCCEEDED(result_) || result_ == RPC_E_CHANGED_MODE; }

private:
    HRESULT result_;
};

// A shell item id list, freed with the shell's allocator (SHGetMalloc).
class UniqueIdList {
public:
    UniqueIdList() = default;
    UniqueIdList(const UniqueIdList&) = delete;
    UniqueIdList& operator=(const UniqueIdList&) = delete;
    ~UniqueIdList() { free(); }

    LPITEMIDLIST* put() {
        free();
        return &idList_;
    }
    LPCITEMIDLIST get() const { return idList_; }

    // Frees the list now; false when the shell's allocator cannot be had.
    bool free() {
        if (!idList_) return true;
        ComPtr<IMalloc> allocator;
        if (FAILED(SHGetMalloc(reinterpret_cast<IMalloc**>(allocator.put())))) return false;
        allocator->Free(idList_);
        idList_ = nullptr;
        return true;
    }

private:
    LPITEMIDLIST idList_ = nullptr;
};

}  // namespace winapi
