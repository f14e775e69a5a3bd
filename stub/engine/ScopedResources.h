// Owners for the worker's open file and memory block, released through the
// installed platform::Kernel.
#pragma once

#include "Platform.h"

namespace platform {

// Closes its file when it goes out of scope. It can't be copied, since two owners would close one
// handle twice. An empty owner never calls kernel(), which aborts when no service is installed.
class ScopedFile {
public:
    ScopedFile() = default;
    ScopedFile(const ScopedFile&) = delete;
    ScopedFile& operator=(const ScopedFile&) = delete;
    ~ScopedFile() { reset(); }

    // Closes the old file first, so passing the handle already held would leave a closed one here.
    void reset(FileHandle file = nullptr) {
        if (file_) kernel().closeFile(file_);
        file_ = file;
    }
    FileHandle get() const { return file_; }
    // Gives the handle up unclosed; the caller must close it.
    FileHandle release() {
        FileHandle file = file_;
        file_ = nullptr;
        return file;
    }
    explicit operator bool() const { return file_ != nullptr; }

private:
    FileHandle file_ = nullptr;
};

class ScopedBlock {
public:
    ScopedBlock() = default;
    ScopedBlock(const ScopedBlock&) = delete;
    ScopedBlock& operator=(const ScopedBlock&) = delete;
    ~ScopedBlock() { reset(); }

    void reset(void* block = nullptr) {
        if (block_) kernel().freeBlock(block_);
        block_ = block;
    }
    unsigned char* get() const { return static_cast<unsigned char*>(block_); }
    // Exchanges the blocks without freeing either.
    void swap(ScopedBlock& other) {
        void* block = block_;
        block_ = other.block_;
        other.block_ = block;
    }

private:
    void* block_ = nullptr;
};

}  // namespace platform
