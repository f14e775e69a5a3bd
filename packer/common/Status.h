// Outcome of an operation that can fail: ok, or the problems it found, each
// about a path (a file or folder; empty when about none) with its text. The
// command line formats them once, as lines or as JSON.
#pragma once

#include <string>
#include <utility>
#include <vector>

struct Problem {
    std::string path;
    std::string text;
};

// "PATH: TEXT", or TEXT when the problem names no path.
std::string describeProblem(const Problem& problem);

struct [[nodiscard]] Status {
    bool ok = true;
    std::vector<Problem> problems;

    static Status success() { return Status{}; }
    static Status failure(std::string text) { return failure(std::string(), std::move(text)); }
    static Status failure(std::string path, std::string text) {
        return failure(std::vector<Problem>{Problem{std::move(path), std::move(text)}});
    }
    static Status failure(std::vector<Problem> problems) { return Status{false, std::move(problems)}; }
    // Success when `problems` is empty.
    static Status of(std::vector<Problem> problems) {
        return problems.empty() ? success() : failure(std::move(problems));
    }
    explicit operator bool() const { return ok; }

    // Every problem described, a line each.
    std::string message() const;
};

// Appends the problems of `status` to `problems`.
void addProblems(const Status& status, std::vector<Problem>& problems);

// `status` with `lead` put before the text of each problem.
Status prefixed(const std::string& lead, Status status);

// `status` with `path` as the path of every problem that names none.
Status aboutPath(const std::string& path, Status status);
