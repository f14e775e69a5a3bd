// smoke: an installer run under Wine by wine/smoke.py, which drives it with
// the Wine test driver and calls this program back to read the payload.
#include "Commands.h"
#include "Output.h"
#include "Rendering.h"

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
    Report report("smoke", request.json);
    report.add(result.status);
    report.show(renderSmoke(request, result));
    return report.finish();
}
