/*
 * Renders a package's header and its entries as they arrive and passes them to the report.
 */
#include "ListingOutput.h"

#include "Rendering.h"

Status ListingOutput::header(const ListedPackage& package) {
    const Status status = report_.showNow(renderListingHeader(package, verbose_));
    // Opened after showNow, so the header's members come before the array.
    report_.openArray("entries");
    return status;
}

Status ListingOutput::entry(const ListedEntry& entry) {
    const RenderedEntry rendered = renderEntry(entry, verbose_);
    if (report_.json) return report_.arrayItem(rendered.json);
    return report_.showNow(Rendered{rendered.text, false, {}});
}
