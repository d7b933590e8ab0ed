// Reading a program named by a host path: only regular files, and only of bounded size, so
// that a device, a pipe or a huge file given as PROGRAM cannot stall or exhaust vqrun.
#pragma once
#include <cstdint>
#include <string>

namespace Vqsim {

constexpr std::uint64_t max_host_file = std::uint64_t{1} << 30;

// Reads `path` into `bytes`; returns an empty string, or why the file cannot be read.
std::string read_host_file(std::string const& path, std::string& bytes, std::uint64_t max = max_host_file);

}  // namespace Vqsim
