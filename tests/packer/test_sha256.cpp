// SHA-256 against the FIPS 180-4 examples, and fed in pieces across the
// block and padding boundaries.
#include <gtest/gtest.h>

#include <string>

#include "PackerTestSupport.h"
#include "Sha256.h"

namespace {

// Text goes through its length, not up to a NUL, so the empty message and the long ones take the
// same path.
std::string hexOf(const std::string& text) {
    return Sha256::hex(Sha256::of(reinterpret_cast<const unsigned char*>(text.data()), text.size()));
}

TEST(Sha256, KnownAnswers) {
    const struct {
        // A std::string, since the message of 1000000 characters is built at run time.
        std::string message;
        const char* digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrst"
         "nopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases) EXPECT_EQ(hexOf(c.message), c.digest) << c.message.size() << " bytes";
}

TEST(Sha256, PiecesGiveTheDigestOfTheWhole) {
    const Bytes data = packertest::random(300, 11);
    // Padding adds a 0x80 byte and an 8-byte length: 55 + 9 = 64 fills one block exactly, while 56
    // needs a second. 119 and 120 do the same one block later; 63, 64 and 65 straddle the block
    // edge itself.
    for (size_t length : {55u, 56u, 63u, 64u, 65u, 119u, 120u, 128u, 300u}) {
        const Sha256::Digest whole = Sha256::of(data.data(), length);
        for (size_t piece : {1u, 7u, 63u, 64u, 100u}) {
            Sha256 hash;
            // The last piece is cut to what is left: 300 bytes in pieces of 64 go in as four of 64
            // and one of 44.
            for (size_t at = 0; at < length; at += piece) hash.add(data.data() + at, std::min(piece, length - at));
            EXPECT_EQ(Sha256::hex(hash.finish()), Sha256::hex(whole)) << length << " bytes in pieces of " << piece;
        }
    }
}

}  // namespace
