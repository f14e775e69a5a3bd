// The packer's name handling over any name: the first byte picks a code page,
// the rest is the UTF-8 name. A name it accepts is one the stub accepts, it
// decodes back to itself, and `verify` folds its letter case as `build` does.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "NameEncoding.h"
#include "PackageEncoder.h"
#include "PackageInspector.h"
#include "PackageWriter.h"

namespace {

const int codePages[] = {asciiCodePage, 1252, 1250, 1251, 1253, 437, 850, utf8CodePage};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const int codePage = codePages[data[0] % (sizeof codePages / sizeof codePages[0])];
    const std::string name(reinterpret_cast<const char*>(data + 1), size - 1);

    std::string stored;
    if (!storableName(name, codePage, stored)) return 0;

    const PackageEntry entry = makePackageEntry(0, {}, {}, {}, 1, stored);
    if (!isPlainFileName(entry.fileName)) std::abort();
    const std::string inField = fieldText(entry.fileName);
    std::string decoded;
    if (inField != stored || !decodeName(inField, codePage, decoded) || decoded != name) std::abort();
    if (storedNameKey(inField, codePage) != caseFoldKey(name)) std::abort();
    return 0;
}
