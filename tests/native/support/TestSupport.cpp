#include "support/TestSupport.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <zlib.h>

#include "shell/MessageCatalogue.h"

namespace testing_support {

TempDir::TempDir() {
    // An unset and an empty TMPDIR both fall back to /tmp.
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/quendra-test-XXXXXX";
    // mkdtemp replaces the X's in place, so it needs a writable, terminated copy; the final name
    // is read back from that buffer.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data())) throw std::runtime_error("mkdtemp failed");
    path_ = buffer.data();
}

// A failed removal is only reported, as an exception leaving a destructor would end the whole test
// program.
TempDir::~TempDir() {
    const std::string command = "rm -rf '" + path_ + "'";
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", path_.c_str());
}

std::vector<std::string> TempDir::list() const {
    std::vector<std::string> names;
    if (DIR* dir = opendir(path_.c_str())) {
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(dir);
    }
    // readdir gives names in no fixed order; sorting lets tests compare the list with a literal
    // one.
    std::sort(names.begin(), names.end());
    return names;
}

// A file that cannot be opened gives empty bytes, just as an empty file does; fileExists tells the
// two apart.
Bytes readFile(const std::string& path) {
    Bytes bytes;
    if (FILE* file = std::fopen(path.c_str(), "rb")) {
        unsigned char buffer[65536];
        size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
            bytes.insert(bytes.end(), buffer, buffer + got);
        std::fclose(file);
    }
    return bytes;
}

// Replaces earlier content. A file that cannot be opened throws, so that a test does not go on
// with its set-up incomplete.
void writeFile(const std::string& path, const Bytes& bytes) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) throw std::runtime_error("cannot write " + path);
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
}

// access follows symbolic links, so a link whose target is gone counts as absent.
bool fileExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// A xorshift generator: the same size and seed give the same bytes on each run, and they hardly
// compress. The + 1 keeps seed 0 away from state 0, which the shifts could never leave; state 1
// becomes 0x42021, so the first byte for seed 0 is 0x21.
Bytes noise(size_t size, uint32_t seed) {
    Bytes bytes(size);
    uint32_t state = seed * 2654435761u + 1;
    for (auto& byte : bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<unsigned char>(state);
    }
    return bytes;
}

Bytes zlibCompress(const Bytes& data, int level) {
    // `size` goes in as the room available and comes back as the length used, hence the resize at
    // the end.
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    Bytes out(size);
    if (compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), level) != Z_OK)
        throw std::runtime_error("compress2 failed");
    out.resize(size);
    return out;
}

Bytes zlibCompressWithDictionary(const Bytes& data, const Bytes& dictionary) {
    z_stream stream{};
    if (deflateInit(&stream, 9) != Z_OK) throw std::runtime_error("deflateInit failed");
    // The dictionary has to be set after deflateInit and before the first deflate. The stream then
    // carries the dictionary's checksum in its header, and inflate asks for the dictionary before
    // it gives any data.
    deflateSetDictionary(&stream, dictionary.data(), static_cast<uInt>(dictionary.size()));
    // One deflate call must finish the stream, so the buffer has to hold all of it; the extra 64
    // bytes leave room for the dictionary's id in the header.
    Bytes out(compressBound(static_cast<uLong>(data.size())) + 64);
    stream.next_in = const_cast<Bytef*>(data.data());
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    // Checked only after deflateEnd, so that the stream's memory is released on failure too.
    if (result != Z_STREAM_END) throw std::runtime_error("deflate failed");
    return out;
}

PackageBuilder& PackageBuilder::launch(const std::string& name) {
    launchName_ = name;
    return *this;
}

PackageBuilder& PackageBuilder::add(FileSpec file) {
    files_.push_back(std::move(file));
    return *this;
}

PackageBuilder& PackageBuilder::add(const std::string& name, const Bytes& data) {
    FileSpec file;
    file.name = name;
    file.data = data;
    return add(std::move(file));
}

// Changes only the count in the header: with two files added and an override of 5, the header says
// 5 and two entries follow. The separate flag lets 0 be an override as well.
PackageBuilder& PackageBuilder::countOverride(uint32_t fileCount) {
    overrideCount_ = true;
    fileCount_ = fileCount;
    return *this;
}

namespace {

// A longer name is cut, and one of exactly packageNameSize bytes fills the field with no
// terminating zero.
void putName(char* field, const std::string& name) {
    std::memset(field, 0, packageNameSize);
    std::memcpy(field, name.data(), std::min<size_t>(name.size(), packageNameSize));
}

// Copies the record as it lies in memory, padding and host byte order included, so it suits only
// plain structs whose layout is the package's own.
template <typename Record>
void append(Bytes& out, const Record& record) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(&record);
    out.insert(out.end(), bytes, bytes + sizeof record);
}

}  // namespace

// The header comes first, then the entries, then the files' data without gaps, in the order the
// files were added.
Bytes PackageBuilder::build() const {
    Bytes out;
    PackageHeader header{};
    header.fileCount = overrideCount_ ? fileCount_ : static_cast<uint32_t>(files_.size());
    putName(header.launchName, launchName_);
    append(out, header);
    for (size_t i = 0; i < files_.size(); ++i) {
        const FileSpec& file = files_[i];
        PackageEntry entry{};
        // UINT32_MAX stands for the file's own position; another value is written as given, so a
        // test can make an index that does not match.
        entry.entryIndex = file.entryIndex == UINT32_MAX ? static_cast<uint32_t>(i) : file.entryIndex;
        entry.creationTime = file.creation;
        entry.lastAccessTime = file.lastAccess;
        entry.lastWriteTime = file.lastWrite;
        entry.sizeHigh = file.sizeHigh;
        // A negative sizeLow means the true size. Otherwise the entry states the given size
        // whatever the data: sizeLow 10 with 3 bytes of data says 10, and still only 3 bytes
        // follow.
        entry.sizeLow = file.sizeLow < 0 ? static_cast<uint32_t>(file.data.size())
                                         : static_cast<uint32_t>(file.sizeLow);
        putName(entry.fileName, file.name);
        append(out, entry);
    }
    for (const FileSpec& file : files_) out.insert(out.end(), file.data.begin(), file.data.end());
    return out;
}

// An unknown id returns 0 and leaves the buffer untouched. A text too long is cut to fit, and the
// length returned is that of the cut text: "Cancel" in a buffer of 5 gives "Canc" and 4.
int RecordingUserInterface::loadString(platform::InstanceHandle, int id, char* buffer,
                                       int bufferSize) {
    const char* text = catalogueText(id);
    if (!text) return 0;
    std::snprintf(buffer, static_cast<size_t>(bufferSize), "%s", text);
    return static_cast<int>(std::strlen(buffer));
}

void RecordingUserInterface::messageBox(platform::WindowHandle owner, const char* text,
                                        const char* caption, unsigned style) {
    boxes.push_back({owner, text, caption, style});
    log.push_back(std::string("box ") + text);
    // Called after the box is recorded, so the hook finds it in `boxes` and `log`. The reference
    // it gets holds only until `boxes` grows; a hook that brings up another box must copy what it
    // needs first.
    if (onMessageBox) onMessageBox(boxes.back());
}

void RecordingUserInterface::setBarRange(platform::WindowHandle, int control, uint32_t rangeParam) {
    ranges[control] = rangeParam;
    char hex[16];
    std::snprintf(hex, sizeof hex, "%08X", rangeParam);
    log.push_back("range " + std::to_string(control) + " " + hex);
}

void RecordingUserInterface::setBarPosition(platform::WindowHandle, int control, int32_t position) {
    positions[control] = position;
    log.push_back("pos " + std::to_string(control) + " " + std::to_string(position));
}

void RecordingUserInterface::setItemText(platform::WindowHandle, int control, const char* text) {
    texts[control] = text;
    log.push_back("text " + std::to_string(control) + " " + text);
}

// Repaints of items and of the window share one counter and do not appear in the log.
void RecordingUserInterface::repaintItem(platform::WindowHandle, int) { ++repaints; }
void RecordingUserInterface::repaintWindow(platform::WindowHandle) { ++repaints; }

void RecordingUserInterface::setWindowText(platform::WindowHandle, const char* text) {
    caption = text;
    log.push_back(std::string("caption ") + text);
}

void RecordingUserInterface::postDestroy(platform::WindowHandle) {
    ++destroyRequests;
    log.push_back("destroy");
}

std::vector<int32_t> RecordingUserInterface::positionsOf(int control) const {
    // The space after the number keeps control 10 from matching "pos 100 5"; rfind from position 0
    // matches at the line's start only.
    const std::string prefix = "pos " + std::to_string(control) + " ";
    std::vector<int32_t> values;
    for (const auto& line : log)
        if (line.rfind(prefix, 0) == 0) values.push_back(std::stoi(line.substr(prefix.size())));
    return values;
}

std::vector<std::string> RecordingUserInterface::textsOf(int control) const {
    const std::string prefix = "text " + std::to_string(control) + " ";
    std::vector<std::string> values;
    for (const auto& line : log)
        if (line.rfind(prefix, 0) == 0) values.push_back(line.substr(prefix.size()));
    return values;
}

std::vector<std::string> RecordingUserInterface::captions() const {
    std::vector<std::string> values;
    for (const auto& line : log)
        if (line.rfind("caption ", 0) == 0) values.push_back(line.substr(8));
    return values;
}

void RecordingShell::finish(platform::WindowHandle window, const char* launchPath,
                            const char* shortcutName, bool launch, const char* workingFolder) {
    // Recorded before the hook runs, so a call whose hook throws is still counted. The strings are
    // copied from the pointers, none of which may be null.
    calls.push_back({window, launchPath, shortcutName, workingFolder, launch});
    if (onFinish) onFinish();
}

// An empty suffix matches nothing, so a fault left unset does not strike. With ".bin",
// "/tmp/data.bin" matches and "data.bin.old" does not.
bool endsWith(const std::string& text, const std::string& suffix) {
    return !suffix.empty() && text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

uint32_t TestKernel::tickCount() {
    if (ticksGiven < ticks.size()) return ticks[ticksGiven++];
    return 0x1000 + static_cast<uint32_t>(ticksGiven++);
}

platform::WaitResult TestKernel::waitForEvent(platform::EventHandle, uint32_t timeoutMs) {
    ++polls;
    waitTimeouts.push_back(timeoutMs);
    // Polls are counted from 1, so a cancelAtPoll of 0 never matches.
    return polls == cancelAtPoll ? platform::WaitResult::signaled : platform::WaitResult::timeout;
}

// Remembers the path behind a handle, which later calls need to choose their faults. A null
// handle, from a failed open, is neither remembered nor counted.
platform::FileHandle TestKernel::track(platform::FileHandle file, const char* path) {
    if (file) {
        paths_[file] = path;
        ++openFiles;
    }
    return file;
}

platform::FileHandle TestKernel::createFileForWriting(const char* path) {
    // Fails before the real call, so no file appears on disk.
    if (endsWith(path, failCreateSuffix)) return nullptr;
    return track(NativeKernel::createFileForWriting(path), path);
}

platform::FileHandle TestKernel::openFileForReading(const char* path) {
    if (endsWith(path, failOpenSuffix)) return nullptr;
    return track(NativeKernel::openFileForReading(path), path);
}

uint32_t TestKernel::writeFile(platform::FileHandle file, const void* bytes, uint32_t count) {
    // With shortBy 1, a write of 100 bytes puts 99 on disk; a write smaller than shortBy goes
    // through whole, as the subtraction would wrap below zero.
    if (endsWith(paths_[file], shortWriteSuffix) && count >= shortBy)
        return NativeKernel::writeFile(file, bytes, count - shortBy);
    return NativeKernel::writeFile(file, bytes, count);
}

void* TestKernel::allocateZeroed(uint32_t size) {
    return failAllocation ? nullptr : NativeKernel::allocateZeroed(size);
}

void TestKernel::closeFile(platform::FileHandle file) {
    // The handle's value may be given out again for another file, so its old path must not stay
    // behind.
    paths_.erase(file);
    --openFiles;
    NativeKernel::closeFile(file);
}

InstalledPlatform::InstalledPlatform() {
    // The platform is given the addresses of members, so this object must stay where it is until
    // it is destroyed.
    platform::installKernel(&kernel);
    platform::installUserInterface(&ui);
    platform::installShell(&shell);
}

InstalledPlatform::~InstalledPlatform() {
    platform::installKernel(nullptr);
    platform::installUserInterface(nullptr);
    platform::installShell(nullptr);
}

}  // namespace testing_support
