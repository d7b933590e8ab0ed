// Reading host files whole: only regular files, and only of bounded size, so that a device,
// a pipe or a huge file given as PROGRAM or served from a rom directory cannot stall or
// exhaust vqrun.
#pragma once
#include <cstdint>
#include <string>

namespace Vqsim {

constexpr std::uint64_t max_host_file = std::uint64_t{1} << 30;

// How a bounded read ended. `error` is errno for the failures of open, fstat and read;
// `size` the file's size when it is too large.
struct Host_read {
  enum Status { ok, open_failed, stat_failed, directory, not_regular, too_large, no_memory, read_failed };
  Status status = ok;
  int error = 0;
  std::uint64_t size = 0;
};

// Reads the regular file `path` of at most `max` bytes into `bytes`, opened without waiting
// (a pipe put there must not stall) and, unless `follow_links`, not through a symbolic link.
// A file that shrinks while it is read gives what is there.
Host_read read_bounded(std::string const& path, std::string& bytes, std::uint64_t max, bool follow_links);

// read_bounded of a program: an empty string, or why the file cannot be read.
std::string read_host_file(std::string const& path, std::string& bytes, std::uint64_t max = max_host_file);

}  // namespace Vqsim
