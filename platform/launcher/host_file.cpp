/*
 * Reads whole host files into a string under a size limit. read_bounded opens the path, checks the
 * type and size of what it opened, sizes the string and fills it, and reports how that ended as a
 * Host_read. read_host_file calls it with links followed and turns the status into message text,
 * where an empty string means success.
 */
#include "launcher/host_file.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace Vqsim {

namespace {

// Closes the descriptor when the read ends, whichever way.
struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0)
      ::close(fd);
  }
};

}  // namespace

Host_read read_bounded(std::string const& path, std::string& bytes, std::uint64_t max, bool follow_links) {
  Host_read r;
  Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (follow_links ? 0 : O_NOFOLLOW))};
  if (f.fd < 0)
    return {Host_read::open_failed, errno};
  // The checks look at the open descriptor, not the path, so replacing the path afterwards cannot
  // swap in a different file for the read.
  struct stat st;
  if (::fstat(f.fd, &st) != 0)
    return {Host_read::stat_failed, errno};
  if (S_ISDIR(st.st_mode))
    return {Host_read::directory};
  if (!S_ISREG(st.st_mode))
    return {Host_read::not_regular};
  if (std::uint64_t(st.st_size) > max)
    return {Host_read::too_large, 0, std::uint64_t(st.st_size)};
  try {
    bytes.assign(std::size_t(st.st_size), '\0');
  } catch (std::bad_alloc const&) {
    return {Host_read::no_memory};
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::read(f.fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR)
      continue;
    // A failure part way still leaves the bytes read so far in the string, cut to done by the
    // resize below.
    if (n < 0) {
      r = {Host_read::read_failed, errno};
      break;
    }
    if (n == 0)
      break;  // shrank since fstat
    done += std::size_t(n);
  }
  bytes.resize(done);
  return r;
}

std::string read_host_file(std::string const& path, std::string& bytes, std::uint64_t max) {
  Host_read r = read_bounded(path, bytes, max, true);
  switch (r.status) {
  case Host_read::ok: return {};
  case Host_read::open_failed:
  case Host_read::stat_failed: return path + ": " + std::strerror(r.error);
  case Host_read::directory: return path + " is a directory, not a program";
  case Host_read::not_regular: return path + " is not a regular file";
  case Host_read::too_large:
    return path + " is too large (" + std::to_string(r.size) + " bytes; at most " + std::to_string(max) + ")";
  // Lack of memory becomes an exception again, while the other failures become text.
  case Host_read::no_memory: throw std::bad_alloc();
  case Host_read::read_failed: return "cannot read " + path + ": " + std::strerror(r.error);
  }
  return {};
}

}  // namespace Vqsim
