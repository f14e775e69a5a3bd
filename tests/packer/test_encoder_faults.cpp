// The encoder when memory runs out: on a worker thread, the failure comes
// back to the thread that adds as std::bad_alloc (the packer reports it as
// running out of memory), and a constructor that fails part-way leaves no
// thread behind. A program of its own, since it replaces operator new: an
// allocation fails where a test says so, and nowhere else.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "PayloadEncoder.h"

namespace {

// Every allocation on a thread other than the test's fails.
std::atomic<bool> failOnOtherThreads{false};
thread_local bool onTestThread = false;
// The test thread's allocation that fails, counting down; 0: none.
thread_local long allocationsBeforeFailure = 0;

bool allocationFails() {
    if (!onTestThread) return failOnOtherThreads.load();
    return allocationsBeforeFailure > 0 && --allocationsBeforeFailure == 0;
}

constexpr size_t pieceSize = 4096;

Bytes noise(size_t size) {
    Bytes bytes(size);
    unsigned state = 7;
    for (unsigned char& byte : bytes) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<unsigned char>(state >> 16);
    }
    return bytes;
}

CompressionSettings fourThreads() {
    CompressionSettings settings;
    settings.threads = 4;
    return settings;
}

TEST(EncoderFaults, AWorkerOutOfMemoryIsThrownAgainOnTheThreadThatAdds) {
    onTestThread = true;
    const Bytes package = noise(16 * pieceSize);
    Bytes payload;
    PayloadEncoder encoder(payload, package.size(), fourThreads(), nullptr, pieceSize);
    ASSERT_TRUE(encoder.ready());
    failOnOtherThreads = true;
    EXPECT_THROW(
        {
            for (size_t at = 0; at < package.size(); at += pieceSize)
                if (!encoder.add(package.data() + at, pieceSize)) break;
            encoder.finish();
        },
        std::bad_alloc);
    failOnOtherThreads = false;
}

TEST(EncoderFaults, AConstructorThatRunsOutOfMemoryLeavesNoThreadRunning) {
    onTestThread = true;
    bool everyAllocationTried = false;
    for (long failing = 1; !everyAllocationTried; ++failing) {
        allocationsBeforeFailure = failing;
        try {
            Bytes payload;
            PayloadEncoder encoder(payload, 16 * pieceSize, fourThreads(), nullptr, pieceSize);
            everyAllocationTried = allocationsBeforeFailure != 0;
        } catch (const std::bad_alloc&) {
        }
        allocationsBeforeFailure = 0;
    }
    // It got here: no thread was left joinable, which std::terminate would end.
    SUCCEED();
}

}  // namespace

void* operator new(std::size_t size) {
    if (allocationFails()) throw std::bad_alloc();
    if (void* block = std::malloc(size ? size : 1)) return block;
    throw std::bad_alloc();
}

void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
