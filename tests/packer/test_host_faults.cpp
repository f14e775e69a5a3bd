// runProgram and a stop signal that comes while the child starts: it is
// held back until the child is known, then goes on to it, so the child ends
// and the caller is not left waiting. A program of its own, since it puts a
// fork of its own before the C library's: it sends the signal in the one
// place that races, right after the child is made.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>

#include "HostFiles.h"

namespace {

std::atomic<bool> stopRightAfterFork{false};

TEST(RunProgram, AStopSignalThatComesBeforeTheChildIsKnownStillReachesIt) {
    stopRightAfterFork = true;
    int exitStatus = 0;
    // Left alone, the child would sleep for 20 s and end with status 0.
    ASSERT_TRUE(host::runProgram({"sleep", "20"}, exitStatus).ok());
    EXPECT_EQ(exitStatus, 128 + SIGTERM) << "the child ended by the forwarded SIGTERM";
    EXPECT_FALSE(stopRightAfterFork) << "the signal was sent";
}

TEST(RunProgram, ASignalAfterTheRunActsAsBefore) {
    int exitStatus = -1;
    ASSERT_TRUE(host::runProgram({"true"}, exitStatus).ok());
    EXPECT_EQ(exitStatus, 0);
    sigset_t blocked;
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, nullptr, &blocked), 0);
    EXPECT_FALSE(sigismember(&blocked, SIGTERM)) << "the stop signals are not left blocked";
    struct sigaction now {};
    ASSERT_EQ(sigaction(SIGTERM, nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, SIG_DFL) << "the forwarding handler is gone";
}

}  // namespace

extern "C" pid_t fork() {
    static const auto realFork = reinterpret_cast<pid_t (*)()>(dlsym(RTLD_NEXT, "fork"));
    const pid_t child = realFork();
    if (child > 0 && stopRightAfterFork.exchange(false)) kill(getpid(), SIGTERM);
    return child;
}
