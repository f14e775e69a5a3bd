// What verify checks of an installer's executable beyond its payload: that
// it is a Quendra stub (the progress dialog and the catalogue's strings),
// that its PE checksum holds, and its Authenticode signature.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ByteIo.h"
#include "Packer.h"
#include "Status.h"

// Reads the executable's resources, checksum and certificate table; from a
// source, piece by piece.
Status inspectStub(const ByteSource& executable, StubReport& report);
Status inspectStub(const Bytes& executable, StubReport& report);

// What is wrong with a stub so reported, a line each (empty when nothing).
std::vector<std::string> stubProblems(const StubReport& report);
// Its lines that say it is no Quendra stub (no dialog, catalogue texts missing).
std::vector<std::string> foreignStubProblems(const StubReport& report);

// Fails, a line each naming `stubName`, unless `stub` is a Quendra stub.
Status checkQuendraStub(const Bytes& stub, const std::string& stubName);

// The Authenticode digest (SHA-256) of a PE image: every byte before the
// certificate table except the checksum and the certificate table's entry.
Bytes authenticodeDigest(const ByteSource& executable);
Bytes authenticodeDigest(const Bytes& executable);
