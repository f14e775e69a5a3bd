// Outcome of an operation that can fail: ok, or its reasons, a line each.
#pragma once

#include <string>
#include <utility>
#include <vector>

struct [[nodiscard]] Status {
    bool ok = true;
    std::string message;

    static Status success() { return Status{}; }
    static Status failure(std::string reason) { return Status{false, std::move(reason)}; }
    static Status failure(const std::vector<std::string>& reasons) {
        std::string text;
        for (const std::string& reason : reasons) text += (text.empty() ? "" : "\n") + reason;
        return failure(text);
    }
    explicit operator bool() const { return ok; }
};
