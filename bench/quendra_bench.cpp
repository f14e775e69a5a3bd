// Speed and memory of the inflater and the extraction pipeline, each as a
// ratio against a baseline measured in the same run:
//   inflater  vs one-shot zlib uncompress() into memory plus one write;
//   pipeline  (payload -> files, polls not waiting) vs a one-shot inflate
//             plus writing the same files.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <zlib.h>

#include "ExtractionWorker.h"
#include "FileInflater.h"
#include "RunState.h"
#include "EngineDoubles.h"
#include "PackageBuilder.h"

using namespace testing_support;

namespace {

constexpr int kRepeats = 5;

// A package like the carried one: 24 files, about 28 MB, mixed text and noise.
std::vector<FileSpec> sampleFiles() {
    std::vector<FileSpec> files(24);
    for (size_t i = 0; i < files.size(); ++i) {
        files[i].name = "file" + std::to_string(i) + ".dat";
        if (i % 2 == 0) {
            files[i].data = noise(400000 + i * 10000, static_cast<uint32_t>(i));
        } else {
            std::string text;
            while (text.size() < 1600000) text += "line " + std::to_string(text.size()) + " of a text file\n";
            files[i].data = bytesOf(text);
        }
    }
    return files;
}

double secondsOf(const std::function<void()>& work) {
    double best = 1e9;
    for (int i = 0; i < kRepeats; ++i) {
        const auto start = std::chrono::steady_clock::now();
        work();
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        best = std::min(best, elapsed.count());
    }
    return best;
}

std::string selfPath;

// This process's peak resident memory in KiB (VmHWM, fresh after exec).
long ownPeakKib() {
    long kib = -1;
    if (FILE* status = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, status))
            if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1) break;
        std::fclose(status);
    }
    return kib;
}

// Peak resident memory, in KiB, of this program run as `mode in out`.
long peakKibOf(const char* mode, const std::string& in, const std::string& out) {
    const std::string command = selfPath + " " + mode + " '" + in + "' '" + out + "'";
    long kib = -1;
    if (FILE* child = popen(command.c_str(), "r")) {
        if (std::fscanf(child, "%ld", &kib) != 1) kib = -1;
        pclose(child);
    }
    return kib;
}

void inflateWhole(const std::string& in, const std::string& out, size_t size) {
    const Bytes compressed = readFile(in);
    Bytes inflated(size);
    uLongf length = static_cast<uLongf>(inflated.size());
    uncompress(inflated.data(), &length, compressed.data(), static_cast<uLong>(compressed.size()));
    inflated.resize(length);
    writeFile(out, inflated);
}

void report(const char* what, double measured, double baseline, const char* unit) {
    std::printf("%-34s %10.3f %s  baseline %10.3f %s  ratio %.2f\n", what, measured, unit, baseline,
                unit, measured / baseline);
}

class QuietUserInterface : public platform::NativeUserInterface {
public:
    void messageBox(platform::WindowHandle, const char* text, const char*, unsigned) override {
        std::fprintf(stderr, "unexpected failure: %s\n", text);
    }
};

}  // namespace

// inflateFile, stopping the benchmark if it fails: its time would mean nothing.
void inflateOrStop(const char* in, const char* out) {
    if (inflateFile(in, out) != 0) {
        std::fprintf(stderr, "inflateFile failed on %s\n", in);
        std::exit(1);
    }
}

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--inflate") == 0) {
        inflateOrStop(argv[2], argv[3]);
        std::printf("%ld\n", ownPeakKib());
        return 0;
    }
    if (argc == 4 && std::strcmp(argv[1], "--one-shot") == 0) {
        inflateWhole(argv[2], argv[3], 32u << 20);
        std::printf("%ld\n", ownPeakKib());
        return 0;
    }
    selfPath = argv[0];
    TempDir dir;
    PackageBuilder builder;
    const std::vector<FileSpec> files = sampleFiles();
    for (const FileSpec& file : files) builder.add(file);
    const Bytes package = builder.build();
    const Bytes stream = zlibCompress(package);
    writeFile(dir.file("payload"), stream);
    std::printf("package %zu bytes, payload %zu bytes, best of %d runs\n\n", package.size(),
                stream.size(), kRepeats);

    const std::string in = dir.file("payload"), out = dir.file("package");
    auto inflater = [&] { inflateOrStop(in.c_str(), out.c_str()); };
    auto oneShot = [&] { inflateWhole(in, out, package.size()); };
    report("inflateFile time", secondsOf(inflater), secondsOf(oneShot), "s");
    report("inflateFile peak memory", peakKibOf("--inflate", in, out) / 1024.0,
           peakKibOf("--one-shot", in, out) / 1024.0, "MiB");

    // The pipeline, with polls that return at once.
    TestKernel kernel;
    kernel.payload = stream;
    QuietUserInterface ui;
    platform::NativeShell shell;
    platform::installKernel(&kernel);
    platform::installUserInterface(&ui);
    platform::installShell(&shell);
    platform::NativeEvent event;
    auto pipeline = [&] {
        RunConfig().resetRunState();
        std::snprintf(runState.extractionFolder, sizeof runState.extractionFolder, "%s/",
                      dir.path().c_str());
        runState.cancelEvent = &event;
        runExtractionWorker(nullptr);
    };
    // Baseline: inflate in memory at once, then write each file.
    auto plainWrites = [&] {
        inflateWhole(in, out, package.size());
        for (const FileSpec& file : files) writeFile(dir.file(file.name), file.data);
    };
    report("extraction pipeline time", secondsOf(pipeline), secondsOf(plainWrites), "s");
    std::printf("\nA run under Windows adds (8 + n) polls of 100 ms: %.1f s for %zu files.\n",
                (8 + files.size()) * 0.1, files.size());
    return 0;
}
