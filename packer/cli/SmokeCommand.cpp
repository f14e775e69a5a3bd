// smoke: an installer run under Wine by wine/smoke.py, which drives it with
// the Wine test driver and calls this program back to read the payload.
#include <cstdio>

#include "Commands.h"
#include "Json.h"

std::string smokeRefusalJson(const std::string& installer, const std::string& outcome,
                             const std::vector<Problem>& problems) {
    return jsonObject({{"command", jsonString("smoke")},
                       {"installer", installer.empty() ? "null" : jsonString(installer)},
                       {"outcome", jsonString(outcome)},
                       {"ok", jsonBool(false)},
                       {"warnings", "[]"},
                       {"problems", jsonProblems(problems)}});
}

// smoke.py prints its own report; this program answers only for a smoke.py
// that did not run or did not answer.
int runSmoke(const Arguments& args, const CommandContext& context) {
    SmokeRequest request;
    request.installer = args.positional[0];
    request.outFolder = args.value("out");
    request.driver = args.value("driver");
    request.json = args.given("json");
    const SmokeResult result = smokeInstaller(request, context.files);
    if (result.end == SmokeEnd::passed) return exitSuccess;
    if (result.end == SmokeEnd::failed) return exitFailure;
    const char* outcome = result.end == SmokeEnd::notStarted ? "refused" : "failed";
    if (request.json) std::printf("%s\n", smokeRefusalJson(request.installer, outcome, result.status.problems).c_str());
    printProblems(result.status.problems);
    return exitFailure;
}
