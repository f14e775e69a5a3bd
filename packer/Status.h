// Outcome of an operation that can fail: ok, or a one-line reason.
#pragma once

#include <string>
#include <utility>

struct Status {
    bool ok = true;
    std::string message;

    static Status success() { return Status{}; }
    static Status failure(std::string reason) { return Status{false, std::move(reason)}; }
    explicit operator bool() const { return ok; }
};
