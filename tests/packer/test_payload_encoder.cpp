// The payload made in pieces: one zlib stream that zlib's inflate() and the
// stub's own inflater read back to the package, the same bytes for any number
// of threads, and the progress it reports as the pieces come in.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "FileInflater.h"
#include "PackerTestSupport.h"
#include "PayloadEncoder.h"
#include "TestCase.h"

namespace {

using packertest::TempFolder;

// Small enough that packages of a few hundred KB span several pieces: 300000 bytes make five, the
// last one short.
constexpr size_t smallPiece = 64 * 1024;

// Numbered lines compress well without being identical. Whole lines are added until there is
// enough, then the last is cut to give exactly size bytes.
Bytes text(size_t size) {
    std::string lines;
    for (int n = 0; lines.size() < size; ++n) lines += std::to_string(n) + " a line of a log file\n";
    return Bytes(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(size));
}

// Runs of noise and of text, 10 KB each.
Bytes mixed(size_t size) {
    const Bytes noise = packertest::random(size, 3), lines = text(size);
    Bytes out(size);
    // Both sources are read at the same index, so bytes 0 to 9999 are noise, 10000 to 19999 text,
    // and so on. A size up to 10000 gives noise alone.
    for (size_t i = 0; i < size; ++i) out[i] = (i / 10000) % 2 ? lines[i] : noise[i];
    return out;
}

// A function makes the package, so the data is built when its test runs and not while the table is
// set up.
struct EncoderCase : testcases::Labelled {
    Bytes (*make)();
    size_t pieceSize;
};

// The sizes sit around the piece borders: 4 * 65536 leaves no short last piece, 65537 leaves one
// of a single byte, and 300000 in pieces of 997 makes 301.
const EncoderCase encoderCases[] = {
    {{"text over several pieces"}, [] { return text(300000); }, smallPiece},
    {{"noise: a stored block ends each piece"}, [] { return packertest::random(300000, 5); }, smallPiece},
    {{"zeros"}, [] { return Bytes(400000, 0); }, smallPiece},
    {{"exactly four pieces"}, [] { return mixed(4 * smallPiece); }, smallPiece},
    {{"one byte past a piece"}, [] { return mixed(smallPiece + 1); }, smallPiece},
    {{"less than a piece"}, [] { return text(1000); }, smallPiece},
    {{"hundreds of small pieces"}, [] { return mixed(300000); }, 997},
};

struct Encoded {
    Bytes payload;
    std::vector<uint64_t> progress;  // each report's bytes done
};

// Drives the encoder in its order of calls: ready(), add() until the announced size is reached,
// then finish(). The payload is looked at only after that.
Encoded encode(const Bytes& package, size_t pieceSize, unsigned threads, int level = strongestCompressionLevel) {
    Encoded result;
    CompressionSettings settings;
    settings.level = level;
    settings.threads = threads;
    // Appends without a lock, so it needs the reports to come one at a time, even with several
    // threads.
    const auto report = [&](uint64_t done, uint64_t total) {
        EXPECT_EQ(total, package.size());
        result.progress.push_back(done);
    };
    PayloadEncoder encoder(result.payload, package.size(), settings, report, pieceSize);
    EXPECT_TRUE(encoder.ready());
    // In uneven parts, as files come.
    constexpr size_t part = 7919;
    // 7919 does not divide the piece sizes, so piece borders fall inside the parts: a piece of 64
    // KB takes more than eight parts, while one part covers almost eight pieces of 997 bytes.
    for (size_t at = 0; at < package.size(); at += part)
        EXPECT_TRUE(encoder.add(package.data() + at, std::min(part, package.size() - at)));
    EXPECT_TRUE(encoder.finish());
    return result;
}

// zlib's inflate(), which must end the stream exactly at the payload's end.
Bytes inflateWithZlib(const Bytes& payload, int windowBits = MAX_WBITS) {
    // A positive windowBits expects the zlib header and checksum, a negative one a raw deflate
    // stream with neither.
    z_stream stream{};
    EXPECT_EQ(inflateInit2(&stream, windowBits), Z_OK);
    stream.next_in = const_cast<Bytef*>(payload.data());
    stream.avail_in = static_cast<uInt>(payload.size());
    Bytes out;
    unsigned char buffer[1 << 16];
    int result = Z_OK;
    // Ends at Z_STREAM_END or at the first error. A payload that stops short makes inflate()
    // return Z_BUF_ERROR once it can get no further, so the loop cannot spin.
    while (result == Z_OK) {
        stream.next_out = buffer;
        stream.avail_out = sizeof buffer;
        result = inflate(&stream, Z_NO_FLUSH);
        out.insert(out.end(), buffer, buffer + (sizeof buffer - stream.avail_out));
    }
    EXPECT_EQ(result, Z_STREAM_END) << (stream.msg ? stream.msg : "");
    EXPECT_EQ(stream.avail_in, 0u) << "bytes after the stream";
    inflateEnd(&stream);
    return out;
}

// Goes through files because inflateFile() takes paths; it returns 0 on success.
Bytes inflateWithStubInflater(const Bytes& payload) {
    TempFolder folder;
    packertest::writeBytes(folder.file("payload"), payload);
    EXPECT_EQ(inflateFile(folder.file("payload").c_str(), folder.file("package").c_str()), 0);
    return packertest::readBytes(folder.file("package"));
}

class PayloadEncoderCase : public testing::TestWithParam<EncoderCase> {};

// The payload from one thread is checked against both inflaters and then serves as the reference
// for 2, 3 and 8 threads. Eight is more than some cases have pieces. Comparing inside EXPECT_TRUE
// keeps a failure from printing whole payloads.
TEST_P(PayloadEncoderCase, OneStreamThatZlibAndTheStubReadBackTheSameForAnyThreadCount) {
    const Bytes package = GetParam().make();
    const Encoded one = encode(package, GetParam().pieceSize, 1);
    EXPECT_TRUE(inflateWithZlib(one.payload) == package) << "zlib's inflate()";
    EXPECT_TRUE(inflateWithStubInflater(one.payload) == package) << "the stub's inflater";
    EXPECT_LE(one.payload.size(), payloadSizeBound(package.size(), GetParam().pieceSize));
    for (unsigned threads : {2u, 3u, 8u})
        EXPECT_TRUE(encode(package, GetParam().pieceSize, threads).payload == one.payload) << threads << " threads";
}

TEST_P(PayloadEncoderCase, ProgressComesPieceByPieceToTheWholePackage) {
    const Bytes package = GetParam().make();
    const size_t pieceSize = GetParam().pieceSize;
    std::vector<uint64_t> expected;
    // Strictly below the size, so that a package of exactly four pieces expects 65536, 131072,
    // 196608 and then 262144 once, not twice. A package smaller than a piece expects a single
    // report.
    for (uint64_t done = pieceSize; done < package.size(); done += pieceSize) expected.push_back(done);
    expected.push_back(package.size());
    EXPECT_EQ(encode(package, pieceSize, 3).progress, expected);
}

// These labels hold spaces and colons, which test names may not, so the cases go by their index.
INSTANTIATE_TEST_SUITE_P(Packages, PayloadEncoderCase, testing::ValuesIn(encoderCases));

TEST(PayloadEncoder, EveryLevelGivesAStreamThatReadsBack) {
    const Bytes package = mixed(200000);
    size_t fastest = 0, strongest = 0;
    for (int level = fastestCompressionLevel; level <= strongestCompressionLevel; ++level) {
        const Bytes payload = encode(package, smallPiece, 2, level).payload;
        EXPECT_TRUE(inflateWithZlib(payload) == package) << "level " << level;
        if (level == fastestCompressionLevel) fastest = payload.size();
        if (level == strongestCompressionLevel) strongest = payload.size();
    }
    // Only the two ends are compared, as a level in between need not beat the one before it on
    // every input.
    EXPECT_LT(strongest, fastest) << "the strongest level gives the smaller payload";
}

// A raw deflate stream that zlib ends with a final block, at every level (0
// ends it with a stored block).
Bytes rawDeflate(const Bytes& input, int level) {
    z_stream stream{};
    EXPECT_EQ(deflateInit2(&stream, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // deflateBound() gives room for the worst case, so a single deflate() call with Z_FINISH
    // reaches the end of the stream.
    Bytes out(deflateBound(&stream, input.size()));
    stream.next_in = const_cast<Bytef*>(input.data());
    stream.avail_in = static_cast<uInt>(input.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    out.resize(out.size() - stream.avail_out);
    deflateEnd(&stream);
    return out;
}

// After makeJoinable() the piece no longer ends the stream, so the test adds a final empty block
// and inflates both as one raw stream. The many sizes and levels make the last block end at
// different bits of its byte.
TEST(MakeJoinable, APieceThatFollowsIsReadOnWhereverTheFinalBlockEnds) {
    const Bytes finalEmptyBlock = {0x03, 0x00};  // BFINAL, fixed codes, end of block
    std::set<size_t> growths;
    for (int level = 0; level <= 9; ++level) {
        for (size_t size : {1, 2, 3, 5, 8, 13, 21, 34, 55, 89, 144, 1000, 70000}) {
            const Bytes input = mixed(size);
            Bytes piece = rawDeflate(input, level);
            const size_t before = piece.size();
            ASSERT_TRUE(makeJoinable(piece)) << "level " << level << ", " << size << " bytes";
            growths.insert(piece.size() - before);
            piece.insert(piece.end(), finalEmptyBlock.begin(), finalEmptyBlock.end());
            EXPECT_TRUE(inflateWithZlib(piece, -MAX_WBITS) == input) << "level " << level << ", " << size << " bytes";
        }
    }
    // An empty stored block is a 3-bit header, padding to the byte border and 4 bytes of lengths.
    // If the last byte has 3 or more bits free, the header fits there and the piece grows by 4;
    // with fewer it grows by 5. Both must have occurred.
    EXPECT_EQ(growths, (std::set<size_t>{4, 5})) << "the empty stored block's header in the padding, and past it";
}

TEST(MakeJoinable, RefusesWhatIsNotOneWholeRawDeflateStream) {
    const Bytes whole = rawDeflate(text(5000), 9);
    // Three inputs that must be refused: a stream without its last byte, one with a byte after its
    // end, and no bytes at all.
    Bytes cut(whole.begin(), whole.end() - 1), followed = whole, empty;
    followed.push_back(0);
    for (Bytes* bad : {&cut, &followed, &empty}) EXPECT_FALSE(makeJoinable(*bad)) << bad->size() << " bytes";
}

}  // namespace
