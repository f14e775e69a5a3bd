// What verify reads of an Authenticode signature: the digest that its
// SpcIndirectDataContent signs, not any SHA-256 digest among its bytes (an
// RFC 3161 time-stamp holds one too). The signatures are DER made here and
// laid into an installer packed from the real stub.
#include <gtest/gtest.h>

#include <algorithm>

#include "PeImage.h"
#include "ResourceInjector.h"
#include "StubCheck.h"
#include "PackerTestSupport.h"

namespace {

Bytes der(unsigned char tag, const Bytes& content) {
    Bytes out = {tag};
    const size_t size = content.size();
    if (size < 0x80) {
        out.push_back(static_cast<unsigned char>(size));
    } else {
        out.push_back(0x82);
        out.push_back(static_cast<unsigned char>(size >> 8));
        out.push_back(static_cast<unsigned char>(size));
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

Bytes concatenated(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

Bytes sequence(std::initializer_list<Bytes> parts) { return der(0x30, concatenated(parts)); }
Bytes set(std::initializer_list<Bytes> parts) { return der(0x31, concatenated(parts)); }
Bytes explicit0(std::initializer_list<Bytes> parts) { return der(0xA0, concatenated(parts)); }
Bytes integer(unsigned char value) { return der(0x02, {value}); }
Bytes octets(const Bytes& content) { return der(0x04, content); }

const Bytes oidSignedData = der(0x06, {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02});
const Bytes oidSpcIndirectData = der(0x06, {0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x02, 0x01, 0x04});
const Bytes oidSpcPeImageData = der(0x06, {0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x02, 0x01, 0x0F});
const Bytes oidTimeStampToken = der(0x06, {0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x03, 0x03, 0x01});
const Bytes oidTstInfo = der(0x06, {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x10, 0x01, 0x04});
const Bytes oidRsa = der(0x06, {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01});
const Bytes oidSha256 = der(0x06, {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01});
const Bytes oidSha1 = der(0x06, {0x2B, 0x0E, 0x03, 0x02, 0x1A});

Bytes algorithm(const Bytes& oid) { return sequence({oid, der(0x05, {})}); }
Bytes digestInfo(const Bytes& oid, const Bytes& digest) { return sequence({algorithm(oid), octets(digest)}); }

// An RFC 3161 time-stamp token whose message imprint is a SHA-256 digest.
Bytes timeStampToken(const Bytes& imprint) {
    const Bytes tstInfo = sequence({integer(1), der(0x06, {0x2A, 0x03}), digestInfo(oidSha256, imprint), integer(7),
                                    der(0x18, {'2', '0', '2', '6', '0', '1', '0', '1', '0', '0', '0', '0', '0', '0', 'Z'})});
    return sequence({oidSignedData,
                     explicit0({sequence({integer(3), set({algorithm(oidSha256)}),
                                          sequence({oidTstInfo, explicit0({octets(tstInfo)})}), set({})})})});
}

// A PKCS #7 SignedData as Authenticode lays it out: the SpcIndirectDataContent
// with the signed digest, then one signer whose unsigned attributes hold a
// time-stamp.
Bytes signature(const Bytes& digestOid, const Bytes& digest, const Bytes& timeStampImprint) {
    const Bytes indirectData = sequence({sequence({oidSpcPeImageData, sequence({})}), digestInfo(digestOid, digest)});
    const Bytes unsignedAttributes =
        der(0xA1, sequence({oidTimeStampToken, set({timeStampToken(timeStampImprint)})}));
    const Bytes signer = concatenated({integer(1), sequence({sequence({}), integer(9)}), algorithm(digestOid),
                                       algorithm(oidRsa), octets(Bytes(64, 0x5A)), unsignedAttributes});
    return sequence({oidSignedData,
                     explicit0({sequence({integer(1), set({algorithm(digestOid)}),
                                          sequence({oidSpcIndirectData, explicit0({indirectData})}),
                                          explicit0({sequence({integer(2)})}), set({der(0x30, signer)})})})});
}

// `installer` with `table` as its certificate table, after padding to 8 bytes.
Bytes withCertificateTable(Bytes installer, const Bytes& table) {
    installer.resize((installer.size() + 7) / 8 * 8, 0);
    pe::Image image;
    EXPECT_TRUE(pe::parseImage(ByteView(installer), image).ok());
    const uint32_t entry = image.directoryOffset(pe::directorySecurity);
    put32(&installer[entry], static_cast<uint32_t>(installer.size()));
    put32(&installer[entry + 4], static_cast<uint32_t>(table.size()));
    installer.insert(installer.end(), table.begin(), table.end());
    return installer;
}

// A WIN_CERTIFICATE of PKCS #7 signed data, padded to 8 bytes.
Bytes certificateEntry(const Bytes& signature) {
    Bytes entry;
    append32(entry, static_cast<uint32_t>(8 + signature.size()));
    append16(entry, 0x0200);
    append16(entry, 2);
    entry.insert(entry.end(), signature.begin(), signature.end());
    entry.resize((entry.size() + 7) / 8 * 8, 0);
    return entry;
}

enum class Digest { file, other };

struct SignatureCase {
    const char* label;
    bool sha1;            // the signature's digest algorithm: SHA-1, else SHA-256
    Digest signedDigest;  // what the SpcIndirectDataContent holds
    Digest imprint;       // what the time-stamp's SHA-256 message imprint holds
    SignedHash expected;
    const char* reason;   // for notChecked
};

std::ostream& operator<<(std::ostream& out, const SignatureCase& c) { return out << c.label; }

const SignatureCase signatureCases[] = {
    {"Sha256SignatureOfTheFile", false, Digest::file, Digest::other, SignedHash::matches, ""},
    {"Sha256SignatureOfOtherBytesTimeStampedOverTheFilesDigest", false, Digest::other, Digest::file,
     SignedHash::differs, ""},
    {"Sha1SignatureWithSha256TimeStamp", true, Digest::other, Digest::other, SignedHash::notChecked,
     "digest algorithm SHA-1 not supported"},
    {"Sha1SignatureTimeStampedOverTheFilesDigest", true, Digest::other, Digest::file, SignedHash::notChecked,
     "digest algorithm SHA-1 not supported"},
};

class SignedHashOf : public ::testing::TestWithParam<SignatureCase> {};

TEST_P(SignedHashOf, IsTheSpcIndirectDataContentsDigest) {
    LOAD_STUB_OR_SKIP(stub, QUENDRA_TEST_STUB_I686);
    const InjectionResult installer = injectPayload(stub, Bytes(300, 7), "stub");
    ASSERT_TRUE(installer.status.ok()) << installer.status.message();
    const SignatureCase& c = GetParam();
    const Bytes oid = c.sha1 ? oidSha1 : oidSha256;
    const Bytes other(c.sha1 ? 20 : 32, 0xC3), otherImprint(32, 0x3C);
    // The digest excludes the certificate table, so a stand-in of the same size gives it.
    const Bytes standIn = withCertificateTable(installer.image, certificateEntry(signature(oid, other, otherImprint)));
    const Bytes fileDigest = authenticodeDigest(standIn);
    const Bytes signedDigest = c.signedDigest == Digest::file ? fileDigest : other;
    const Bytes imprint = c.imprint == Digest::file ? fileDigest : otherImprint;
    const Bytes signedFile =
        withCertificateTable(installer.image, certificateEntry(signature(oid, signedDigest, imprint)));
    ASSERT_EQ(authenticodeDigest(signedFile), fileDigest);

    StubReport report;
    const Status status = inspectStub(signedFile, report);
    ASSERT_TRUE(status.ok()) << status.message();
    EXPECT_TRUE(report.signaturePresent);
    EXPECT_EQ(report.signedHash, c.expected);
    EXPECT_EQ(report.notCheckedReason, c.reason);
}

INSTANTIATE_TEST_SUITE_P(Cases, SignedHashOf, ::testing::ValuesIn(signatureCases),
                         [](const ::testing::TestParamInfo<SignatureCase>& info) { return info.param.label; });

// Damaged signatures are not understood, and so not checked; a SHA-256
// DigestInfo of the file's digest among their bytes does not make them match.
TEST(SignedHashOfDamagedSignature, IsNotChecked) {
    LOAD_STUB_OR_SKIP(stub, QUENDRA_TEST_STUB_I686);
    const InjectionResult installer = injectPayload(stub, Bytes(300, 7), "stub");
    ASSERT_TRUE(installer.status.ok()) << installer.status.message();
    const Bytes intact = signature(oidSha256, Bytes(32, 0), Bytes(32, 0));
    const Bytes fileDigest = authenticodeDigest(withCertificateTable(installer.image, certificateEntry(intact)));
    const Bytes good = signature(oidSha256, fileDigest, fileDigest);

    Bytes indefinite = good;
    indefinite[1] = 0x80;  // an indefinite length, which DER does not use
    Bytes overrunning = good;
    const Bytes signedOctets = concatenated({{0x04, 0x20}, fileDigest});
    overrunning[std::search(good.begin(), good.end(), signedOctets.begin(), signedOctets.end()) - good.begin() + 1] =
        0x7F;  // the signed digest's length, past the DigestInfo that holds it
    Bytes notSignedData = good;
    notSignedData[4 + 2 + 8] = 0x01;  // the content type's last arc
    Bytes tableEntry = certificateEntry(good);
    put32(&tableEntry[0], static_cast<uint32_t>(tableEntry.size() + 8));  // dwLength past the table
    Bytes otherType = certificateEntry(good);
    put16(&otherType[6], 1);  // an X.509 certificate, not PKCS #7 signed data

    for (const Bytes& table : {certificateEntry(indefinite), certificateEntry(overrunning),
                               certificateEntry(notSignedData), tableEntry, otherType,
                               certificateEntry(Bytes(good.begin(), good.begin() + good.size() / 2))}) {
        const Bytes signedFile = withCertificateTable(installer.image, table);
        ASSERT_EQ(authenticodeDigest(signedFile), fileDigest);
        StubReport report;
        const Status status = inspectStub(signedFile, report);
        ASSERT_TRUE(status.ok()) << status.message();
        EXPECT_EQ(report.signedHash, SignedHash::notChecked);
        EXPECT_EQ(report.notCheckedReason, "its signed digest could not be read");
    }
}

}  // namespace
