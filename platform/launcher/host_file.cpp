#include "launcher/host_file.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Vqsim {

std::string read_host_file(std::string const& path, std::string& bytes, std::uint64_t max) {
  // Non-blocking: opening a pipe must not wait for a writer.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0)
    return path + ": " + std::strerror(errno);
  struct stat st;
  std::string err;
  if (::fstat(fd, &st) != 0)
    err = path + ": " + std::strerror(errno);
  else if (S_ISDIR(st.st_mode))
    err = path + " is a directory, not a program";
  else if (!S_ISREG(st.st_mode))
    err = path + " is not a regular file";
  else if (std::uint64_t(st.st_size) > max)
    err = path + " is too large (" + std::to_string(st.st_size) + " bytes; at most " + std::to_string(max) + ")";
  if (!err.empty()) {
    ::close(fd);
    return err;
  }
  bytes.assign(std::size_t(st.st_size), '\0');
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0) {
      err = "cannot read " + path + ": " + std::strerror(errno);
      break;
    }
    if (n == 0)
      break;  // shrank since fstat: what is there
    done += std::size_t(n);
  }
  ::close(fd);
  bytes.resize(done);
  return err;
}

}  // namespace Vqsim
