// Outcome of an operation that can fail: ok, or the problems it found, each
// about a path (a file or folder; empty when about none) with its text. The
// command line formats them once, as lines or as JSON.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct Problem {
    std::string path;
    std::string text;
};

// "PATH: TEXT", or TEXT when the problem names no path.
std::string describeProblem(const Problem& problem);

// A Status is its problems: ok when there are none.
struct [[nodiscard]] Status {
    std::vector<Problem> problems;

    static Status success() { return Status{}; }
    static Status failure(std::string text) { return failure(std::string(), std::move(text)); }
    static Status failure(std::string path, std::string text) {
        return of({Problem{std::move(path), std::move(text)}});
    }
    static Status of(std::vector<Problem> problems) { return Status{std::move(problems)}; }
    bool ok() const { return problems.empty(); }
    explicit operator bool() const { return ok(); }

    // Every problem described, a line each.
    std::string message() const;
};

// Problems of which the first hundred are kept, then how many more came:
// a hostile file with a million faulty entries gives 101 lines.
class ProblemTally {
public:
    static constexpr size_t kept = 100;

    // `more` names the others: "and N more " + more.
    explicit ProblemTally(std::string more) : more_(std::move(more)) {}
    void add(Problem problem);
    bool empty() const { return problems_.empty(); }
    bool full() const { return problems_.size() == kept; }
    void addTo(std::vector<Problem>& problems) const;

private:
    std::string more_;
    std::vector<Problem> problems_;
    uint64_t beyond_ = 0;
};

// Appends the problems of `status` to `problems`.
void addProblems(const Status& status, std::vector<Problem>& problems);

// `status` with `lead` put before the text of each problem.
Status prefixed(const std::string& lead, Status status);

// `status` with `path` as the path of every problem that names none.
Status aboutPath(const std::string& path, Status status);
