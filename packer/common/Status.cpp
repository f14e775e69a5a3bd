/*
 * Joins, extends and formats lists of problems, so that a caller can gather failures from several
 * steps and report them together.
 */
#include "Status.h"

std::string describeProblem(const Problem& problem) {
    return problem.path.empty() ? problem.text : problem.path + ": " + problem.text;
}

std::string Status::message() const {
    std::string text;
    // The newline goes before each problem but the first, so the text neither starts nor ends with
    // one.
    for (const Problem& problem : problems) text += (text.empty() ? "" : "\n") + describeProblem(problem);
    return text;
}

void addProblems(const Status& status, std::vector<Problem>& problems) {
    problems.insert(problems.end(), status.problems.begin(), status.problems.end());
}

Status prefixed(const std::string& lead, Status status) {
    for (Problem& problem : status.problems) problem.text = lead + problem.text;
    return status;
}

Status aboutPath(const std::string& path, Status status) {
    // A path set closer to the failure wins over the one given here.
    for (Problem& problem : status.problems)
        if (problem.path.empty()) problem.path = path;
    return status;
}

void ProblemTally::add(Problem problem) {
    if (problems_.size() < kept) problems_.push_back(std::move(problem));
    else ++beyond_;
}

void ProblemTally::addTo(std::vector<Problem>& problems) const {
    problems.insert(problems.end(), problems_.begin(), problems_.end());
    // With 250 problems added, 100 are kept and this line counts the other 150.
    if (beyond_) problems.push_back({"", "and " + std::to_string(beyond_) + " more " + more_});
}
