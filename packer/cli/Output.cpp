#include "Output.h"

#include <cstdio>

#include "Json.h"

void printProblems(const std::vector<Problem>& problems) {
    for (const Problem& problem : problems)
        std::fprintf(stderr, "quendra-pack: %s\n", describeProblem(problem).c_str());
}

void printWarnings(const std::vector<Problem>& warnings) {
    for (const Problem& warning : warnings)
        std::fprintf(stderr, "quendra-pack: warning: %s\n", describeProblem(warning).c_str());
}

std::string jsonProblems(const std::vector<Problem>& problems) {
    std::vector<std::string> items;
    for (const Problem& problem : problems)
        items.push_back(jsonObject({{"path", problem.path.empty() ? "null" : jsonString(problem.path)},
                                    {"text", jsonString(problem.text)}}));
    return jsonArray(items);
}

int Report::finish() const {
    printWarnings(warnings);
    printProblems(problems);
    if (!json) return ok() ? exitSuccess : exitFailure;
    JsonMembers all = {{"command", jsonString(command)}, {"ok", jsonBool(ok())}};
    all.insert(all.end(), members.begin(), members.end());
    all.push_back({"warnings", jsonProblems(warnings)});
    all.push_back({"problems", jsonProblems(problems)});
    std::printf("%s\n", jsonObject(all).c_str());
    return ok() ? exitSuccess : exitFailure;
}

std::string jsonUsageError(const std::string& command, const std::string& message) {
    return jsonObject({{"command", jsonString(command)},
                       {"ok", jsonBool(false)},
                       {"outcome", jsonString("usage")},
                       {"warnings", "[]"},
                       {"problems", jsonProblems({Problem{"", message}})}});
}
