// Speed and memory of the inflater and the extraction pipeline over the files
// of a folder, each beside a baseline measured in the same run:
//   inflater  vs one-shot zlib uncompress() into memory plus one write, and
//             vs a plain read of the payload plus a write of the package;
//   pipeline  (payload -> files, polls not waiting) vs the same temporary-file
//             passes done with plain calls: the payload written, inflated at
//             once into the package file, the package read back, the files
//             written.
// Prints rows of "figure | measured | baseline | ratio" for tools/benchmark.sh.

#include <dirent.h>

#include <algorithm>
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

// Every file of `folder`, in name order.
std::vector<FileSpec> folderFiles(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* directory = opendir(folder.c_str())) {
        while (const dirent* item = readdir(directory))
            if (item->d_name[0] != '.') names.push_back(item->d_name);
        closedir(directory);
    }
    std::sort(names.begin(), names.end());
    std::vector<FileSpec> files;
    for (const std::string& name : names) {
        FileSpec file;
        file.name = name;
        file.data = readFile(folder + "/" + name);
        files.push_back(file);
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

void report(const char* what, double measured, const char* baseline, double baselineValue, const char* unit) {
    std::printf("| %s | %.3f %s | %s: %.3f %s | %.2f |\n", what, measured, unit, baseline, baselineValue, unit,
                measured / baselineValue);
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
    if (argc != 2) {
        std::fprintf(stderr, "usage: quendra_bench FOLDER\n");
        return 2;
    }
    selfPath = argv[0];
    TempDir dir;
    PackageBuilder builder;
    const std::vector<FileSpec> files = folderFiles(argv[1]);
    for (const FileSpec& file : files) builder.add(file);
    const Bytes package = builder.build();
    const Bytes stream = zlibCompress(package);
    writeFile(dir.file("payload"), stream);
    std::printf("native: %zu files, package %zu bytes, payload %zu bytes (zlib 9), best of %d runs\n\n",
                files.size(), package.size(), stream.size(), kRepeats);
    std::printf("| figure | measured | baseline | ratio |\n|---|---|---|---|\n");

    const std::string in = dir.file("payload"), out = dir.file("package");
    auto inflater = [&] { inflateOrStop(in.c_str(), out.c_str()); };
    auto oneShot = [&] { inflateWhole(in, out, package.size()); };
    auto readAndWrite = [&] {
        const Bytes compressed = readFile(in);
        writeFile(out, package);
    };
    const double inflaterTime = secondsOf(inflater);
    report("inflater, time", inflaterTime, "one-shot uncompress", secondsOf(oneShot), "s");
    report("inflater, time", inflaterTime, "plain read + write", secondsOf(readAndWrite), "s");
    report("inflater, peak memory", peakKibOf("--inflate", in, out) / 1024.0, "one-shot uncompress",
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
    // The design's I/O floor: the same file passes with plain calls.
    auto ioFloor = [&] {
        writeFile(in, stream);
        inflateWhole(in, out, package.size());
        const Bytes readBack = readFile(out);
        for (const FileSpec& file : files) writeFile(dir.file(file.name), file.data);
    };
    report("pipeline, time (polls not waiting)", secondsOf(pipeline), "I/O floor", secondsOf(ioFloor), "s");
    std::printf("\nA run under Windows adds (8 + n) polls of 100 ms: %.1f s for %zu files.\n",
                (8 + files.size()) * 0.1, files.size());
    return 0;
}
