// A private folder for a fuzz target's files, on a RAM-backed file system
// where there is one, emptied between inputs and removed at exit.
#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <vector>

namespace fuzzing {

// The folder, made on first use; its path ends in '/'.
const std::string& scratchFolder();

// Writes `size` bytes to `name` in the scratch folder; returns its path.
std::string writeScratchFile(const std::string& name, const unsigned char* data, size_t size);

// The bytes of `name` in the scratch folder; empty when it cannot be read.
std::vector<unsigned char> readScratchFile(const std::string& name);

// The names of the files in the scratch folder.
std::set<std::string> scratchFileNames();

// Deletes every file in the scratch folder.
void emptyScratchFolder();

}  // namespace fuzzing
