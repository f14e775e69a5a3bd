#include <gtest/gtest.h>

#include "TestCase.h"

#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "FileInflater.h"
#include "TestFiles.h"

using namespace testing_support;

namespace {

// Records the hooks' calls; can ask for an abort at a given progress report,
// and run `atFirstReport` at the first one, which comes when the first 4 KiB
// of input are used up, with both files open.
class RecordingInflater : public FileInflater {
public:
    void reportProgress(int32_t percent) override {
        if (progress.empty() && atFirstReport) atFirstReport();
        progress.push_back(percent);
        if (abortAtReport != 0 && static_cast<int>(progress.size()) == abortAtReport)
            requestAbort();
    }
    void reportStatus(const char* text) override { statuses.push_back(text); }

    std::vector<int32_t> progress;
    std::vector<std::string> statuses;
    int abortAtReport = 0;
    std::function<void()> atFirstReport;
};

// Closes the descriptor that has `path` open behind its stream's back, so
// that the stream's fclose fails, as a close that reports a late write
// error does. False when no descriptor has it open.
bool closeDescriptorOf(const std::string& path) {
    char* real = realpath(path.c_str(), nullptr);
    if (!real) return false;
    const std::string wanted = real;
    free(real);
    DIR* descriptors = opendir("/proc/self/fd");
    if (!descriptors) return false;
    int found = -1;
    while (const dirent* entry = readdir(descriptors)) {
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        char target[4096] = {};
        const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
        if (length > 0 && wanted == std::string(target, length)) found = std::atoi(entry->d_name);
    }
    closedir(descriptors);
    return found >= 0 && close(found) == 0;
}

const Bytes& sampleData() {
    static const Bytes data = [] {
        Bytes bytes = noise(60000, 7);
        for (int i = 0; i < 3000; ++i) {
            const Bytes line = bytesOf("line " + std::to_string(i) + " of the sample text\n");
            bytes.insert(bytes.end(), line.begin(), line.end());
        }
        return bytes;
    }();
    return data;
}

const Bytes& sampleStream() {
    static const Bytes stream = zlibCompress(sampleData());
    return stream;
}

// A stored-block stream whose length is exactly `target` bytes.
Bytes streamOfExactLength(size_t target, Bytes& data) {
    for (size_t size = target - 11; size > target - 64; --size) {
        data = noise(size, 3);
        Bytes stream = zlibCompress(data, 0);
        if (stream.size() == target) return stream;
    }
    return {};
}

// The stream with its first header byte replaced and the check bits mended.
Bytes withMethodByte(Bytes stream, unsigned char methodByte) {
    stream[0] = methodByte;
    unsigned flags = stream[1] & 0xe0u;
    const unsigned remainder = ((methodByte << 8) | flags) % 31;
    if (remainder != 0) flags += 31 - remainder;
    stream[1] = static_cast<unsigned char>(flags);
    return stream;
}

const Bytes& dictionaryStream() {
    static const Bytes stream = zlibCompressWithDictionary(
        bytesOf("a stream that needs a dictionary to inflate"), bytesOf("dictionary"));
    return stream;
}

// A stream made against a dictionary of zeros, with the dictionary left out:
// its zeros are a match that reaches before the stream's start, within twice
// the bytes inflated so far. inflate() stops there with Z_DATA_ERROR; this
// inflater reads zeros (its window starts zeroed), and the Adler-32 agrees.
Bytes streamReachingBeforeItsStart(Bytes& data) {
    data.clear();
    for (int i = 1; i <= 100; ++i) data.push_back(static_cast<unsigned char>(i));
    data.insert(data.end(), 50, 0);
    Bytes stream = zlibCompressWithDictionary(data, Bytes(1000, 0));
    stream.erase(stream.begin() + 2, stream.begin() + 6);  // the dictionary's id
    stream[1] &= 0xc0;
    return withMethodByte(stream, 0x78);
}

enum class Output { whole, empty, prefix };

struct StreamCase : testcases::Labelled {
    Bytes input;
    Bytes expected;  // the inflated content the output is compared with
    int32_t result;  // kNonZero: any value but 0
    Output output;
    int32_t lastProgress;  // the percent of the input consumed at the end
};

constexpr int32_t kNonZero = 1000;

Bytes cut(const Bytes& bytes, size_t length) { return Bytes(bytes.begin(), bytes.begin() + length); }

Bytes flipped(Bytes bytes, size_t index, unsigned char mask) {
    bytes[index] ^= mask;
    return bytes;
}

std::vector<StreamCase> streamCases() {
    const Bytes& data = sampleData();
    const Bytes& stream = sampleStream();
    Bytes withGarbage = stream;
    withGarbage.insert(withGarbage.end(), {'g', 'a', 'r', 'b', 'a', 'g', 'e'});
    Bytes exactData;
    const Bytes exact = streamOfExactLength(2 * FileInflater::bufferSize, exactData);
    const size_t n = stream.size();
    const size_t nd = dictionaryStream().size();
    Bytes reachingData;
    const Bytes reaching = streamReachingBeforeItsStart(reachingData);
    return {
        {"valid", stream, data, 0, Output::whole, 100},
        {"exact_multiple_of_4096", exact, exactData, 0, Output::whole, 100},
        {"trailing_garbage", withGarbage, data, 0, Output::whole,
         static_cast<int32_t>(n * 100 / withGarbage.size())},
        {"empty_input", {}, {}, Z_BUF_ERROR, Output::empty, 100},
        {"cut_after_header", cut(stream, 2), data, Z_BUF_ERROR, Output::prefix, 100},
        {"cut_in_first_block", cut(stream, 4096 + 17), data, Z_BUF_ERROR, Output::prefix, 100},
        {"cut_in_middle", cut(stream, n / 2), data, Z_BUF_ERROR, Output::prefix, 100},
        {"cut_before_adler", cut(stream, n - 4), data, kNonZero, Output::prefix, 100},
        {"cut_inside_adler", cut(stream, n - 2), data, kNonZero, Output::prefix, 100},
        {"cut_last_byte", cut(stream, n - 1), data, kNonZero, Output::prefix, 100},
        // zlib stops at the header: 2 of n bytes consumed.
        {"flipped_header_bit_0", flipped(stream, 0, 0x01), {}, Z_DATA_ERROR, Output::empty,
         static_cast<int32_t>(2 * 100 / n)},
        {"flipped_header_bit_1", flipped(stream, 1, 0x40), {}, Z_DATA_ERROR, Output::empty,
         static_cast<int32_t>(2 * 100 / n)},
        {"wrong_adler32", flipped(stream, n - 1, 0x01), data, Z_DATA_ERROR, Output::whole, 100},
        {"window_above_32k", withMethodByte(stream, 0x88), {}, Z_DATA_ERROR, Output::empty,
         static_cast<int32_t>(2 * 100 / n)},
        {"method_not_deflate", withMethodByte(stream, 0x77), {}, Z_DATA_ERROR, Output::empty,
         static_cast<int32_t>(2 * 100 / n)},
        {"smallest_window_declared", withMethodByte(stream, 0x08), data, 0, Output::whole, 100},
        // Asks for a dictionary: inflate() stops after the dictionary's id.
        {"needs_dictionary", dictionaryStream(), {}, Z_NEED_DICT, Output::empty,
         static_cast<int32_t>(6 * 100 / nd)},
        {"cut_inside_dictionary_id", cut(dictionaryStream(), 4), {}, Z_BUF_ERROR, Output::empty, 100},
        {"distance_before_the_start", reaching, reachingData, 0, Output::whole, 100},
    };
}

class InflateStream : public ::testing::TestWithParam<StreamCase> {};

TEST_P(InflateStream, ResultOutputAndLastProgress) {
    const StreamCase& c = GetParam();
    ASSERT_FALSE(c.input.empty() && std::string(c.label) != "empty_input") << "fixture failed";
    TempDir dir;
    writeFile(dir.file("in"), c.input);
    RecordingInflater inflater;
    const int32_t result = inflater.expand(dir.file("in").c_str(), dir.file("out").c_str());

    if (c.result == kNonZero) {
        EXPECT_NE(result, 0);
    } else {
        EXPECT_EQ(result, c.result);
    }
    const Bytes out = readFile(dir.file("out"));
    ASSERT_TRUE(fileExists(dir.file("out")));
    switch (c.output) {
    case Output::whole:
        EXPECT_EQ(out, c.expected);
        break;
    case Output::empty:
        EXPECT_TRUE(out.empty());
        break;
    case Output::prefix:
        ASSERT_LE(out.size(), c.expected.size());
        EXPECT_TRUE(std::equal(out.begin(), out.end(), c.expected.begin()));
        break;
    }
    ASSERT_FALSE(inflater.progress.empty());
    EXPECT_EQ(inflater.progress.back(), c.lastProgress);
    ASSERT_EQ(inflater.statuses.size(), 1u);
    EXPECT_EQ(inflater.statuses[0], result == 0 ? "Success" : "Zlib Error");
    EXPECT_FALSE(inflater.hasOpenFile());
}

INSTANTIATE_TEST_SUITE_P(Streams, InflateStream, ::testing::ValuesIn(streamCases()),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(InflateFile, InflatesAndLeavesBothFiles) {
    TempDir dir;
    writeFile(dir.file("in"), sampleStream());
    EXPECT_EQ(inflateFile(dir.file("in").c_str(), dir.file("out").c_str()), 0);
    EXPECT_EQ(readFile(dir.file("out")), sampleData());
    EXPECT_EQ(readFile(dir.file("in")), sampleStream());
}

TEST(InflateFile, ProgressRisesToHundred) {
    TempDir dir;
    writeFile(dir.file("in"), sampleStream());
    RecordingInflater inflater;
    ASSERT_EQ(inflater.expand(dir.file("in").c_str(), dir.file("out").c_str()), 0);
    ASSERT_GT(inflater.progress.size(), 2u);
    EXPECT_TRUE(std::is_sorted(inflater.progress.begin(), inflater.progress.end()));
    EXPECT_LT(inflater.progress.front(), 100);
}

TEST(InflateFile, MissingInputGivesFailureAndEmptyOutput) {
    TempDir dir;
    EXPECT_EQ(inflateFile(dir.file("absent").c_str(), dir.file("out").c_str()), Z_ERRNO);
    ASSERT_TRUE(fileExists(dir.file("out")));
    EXPECT_TRUE(readFile(dir.file("out")).empty());
}

TEST(InflateFile, OutputThatCannotBeOpenedFails) {
    TempDir dir;
    writeFile(dir.file("in"), sampleStream());
    EXPECT_EQ(inflateFile(dir.file("in").c_str(), dir.file("no/such/folder/out").c_str()), Z_ERRNO);
}

// /dev/full fails every write that reaches it. The sample's 32 KiB pieces
// are larger than stdio's buffer and fail in fwrite; a small output fits
// the buffer, every fwrite succeeds, and only the last flush fails.
TEST(InflateFile, FullDiskGivesWriteFailure) {
    ASSERT_TRUE(fileExists("/dev/full"));
    const struct {
        const char* where;
        Bytes stream;
    } cases[] = {
        {"in a write", sampleStream()},
        {"at the last flush", zlibCompress(bytesOf(std::string(1000, 'q')))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where);
        TempDir dir;
        writeFile(dir.file("in"), c.stream);
        RecordingInflater inflater;
        EXPECT_EQ(inflater.expand(dir.file("in").c_str(), "/dev/full"), inflateWriteFailed);
        EXPECT_EQ(inflater.statuses, std::vector<std::string>{"Zlib Error"});
    }
}

// A zlib stream of `count` empty stored blocks and a final one: input of
// any length that inflates to nothing.
Bytes streamOfEmptyBlocks(int count) {
    Bytes stream = {0x78, 0x01};
    for (int i = 0; i < count; ++i) stream.insert(stream.end(), {0x00, 0x00, 0x00, 0xff, 0xff});
    stream.insert(stream.end(), {0x01, 0x00, 0x00, 0xff, 0xff});
    stream.insert(stream.end(), {0x00, 0x00, 0x00, 0x01});  // the Adler-32 of nothing
    return stream;
}

// Nothing ever waits in the output's buffer, so the flush succeeds and only
// the close can fail.
TEST(InflateFile, FailedCloseOfOutputGivesWriteFailure) {
    TempDir dir;
    writeFile(dir.file("in"), streamOfEmptyBlocks(1000));
    RecordingInflater inflater;
    bool closed = false;
    inflater.atFirstReport = [&] { closed = closeDescriptorOf(dir.file("out")); };
    EXPECT_EQ(inflater.expand(dir.file("in").c_str(), dir.file("out").c_str()), inflateWriteFailed);
    ASSERT_TRUE(closed) << "the output's descriptor was not found";
    EXPECT_EQ(inflater.statuses, std::vector<std::string>{"Zlib Error"});
}

// A pipe cannot seek. It holds the whole stream and its writing end is
// closed: an inflater that read it anyway would inflate it all.
TEST(InflateFile, InputWhoseLengthCannotBeTakenFailsLikeOneNotOpened) {
    const Bytes stream = zlibCompress(bytesOf("a stream small enough for a pipe's buffer"));
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    ASSERT_EQ(write(ends[1], stream.data(), stream.size()), static_cast<ssize_t>(stream.size()));
    close(ends[1]);
    TempDir dir;
    const std::string pipePath = "/proc/self/fd/" + std::to_string(ends[0]);
    EXPECT_EQ(inflateFile(pipePath.c_str(), dir.file("out").c_str()), Z_ERRNO);
    EXPECT_TRUE(fileExists(dir.file("out")));
    EXPECT_TRUE(readFile(dir.file("out")).empty());
    close(ends[0]);
}

TEST(InflateFile, AbortFromProgressHookStopsWithUserAbort) {
    TempDir dir;
    writeFile(dir.file("in"), sampleStream());
    RecordingInflater inflater;
    inflater.abortAtReport = 1;
    EXPECT_EQ(inflater.expand(dir.file("in").c_str(), dir.file("out").c_str()), inflateUserAbort);
    EXPECT_EQ(inflater.statuses, std::vector<std::string>{"User Abort"});
    // One main-phase report, then the final one; no finishing phase.
    EXPECT_EQ(inflater.progress.size(), 2u);
    EXPECT_LT(readFile(dir.file("out")).size(), sampleData().size());
}

TEST(ProgressPercent, ProductFormUpToTenMillionQuotientAbove) {
    struct Case {
        uint32_t totalIn;
        int32_t inputLength;
        int32_t percent;
    } cases[] = {
        {0, 0, 100},
        {0, 1, 0},
        {1, 3, 33},
        {9999999, 10000000, 99},   // product form
        {10000000, 10000000, 100},
        {100000, 10000001, 1},     // quotient: 100000 / 100000; the product gives 0
        {10000001, 10000001, 100},
        {4000000000u, 2000000000, 200},  // no 32-bit overflow in the quotient form
    };
    for (const Case& c : cases)
        EXPECT_EQ(progressPercentOf(c.totalIn, c.inputLength), c.percent)
            << c.totalIn << " of " << c.inputLength;
}

}  // namespace
