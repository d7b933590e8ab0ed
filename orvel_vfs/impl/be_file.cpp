// Results of the operations a file does not support. Out of line so that Be_file's dispatch
// tables and thunks exist once, in libloader, for is_be_default to compare against.
#include <vq/orvel_vfs/file.h>

namespace Orvel::Vfs {

// Succeeds because a file that keeps no locks has nothing to release, whereas lock_query and
// lock_set below fail with -Enolck.
int Be_file::unlock_all_locks() { return 0; }
// Failures here are negated error numbers in the return value, so a byte count or offset of 0 or
// more is never mistaken for one.
int Be_file::fstat64(struct stat64 *) const { return -Einval; }
int Be_file::fchmod(mode_t) { return -Einval; }
int Be_file::get_status_flags() const { return 0; }
// The flags are dropped although the call reports success: get_status_flags still returns 0
// afterwards.
int Be_file::set_status_flags(long) { return 0; }
int Be_file::utime(struct utimbuf const *) { return -Erofs; }
int Be_file::utimes(struct timeval const *) { return -Erofs; }
ssize_t Be_file::readlink(char *, size_t) { return -Einval; }
// 0 means not ready, as in Ds_file::check_ready, which returns the result of a comparison.
int Be_file::check_ready(Ready_type) { return 0; }

// The result is a capability selector, not a status, so absence is the invalid selector and not a
// negative error.
vq_cap_idx_t Be_file::backing_ds() const { return VQ_INVALID_CAP; }
// The four vector calls answer as a directory would; a file with contents has to supply its own,
// as Ds_file does.
ssize_t Be_file::readv(struct iovec const *, int) { return -Eisdir; }
ssize_t Be_file::writev(struct iovec const *, int) { return -Eisdir; }
ssize_t Be_file::preadv(struct iovec const *, int, off64_t) { return -Eisdir; }
ssize_t Be_file::pwritev(struct iovec const *, int, off64_t) { return -Eisdir; }
off64_t Be_file::lseek64(off64_t, int) { return -Espipe; }
int Be_file::ftruncate64(off64_t) { return -Einval; }
int Be_file::fsync() const { return -Einval; }
int Be_file::fdatasync() const { return -Einval; }
int Be_file::lock_query(struct flock64 *) { return -Enolck; }
int Be_file::lock_set(struct flock64 const *, bool) { return -Enolck; }

int Be_file::faccessat(char const *, int, int) { return -Enotdir; }
int Be_file::mkdir(char const *, mode_t) { return -Enotdir; }
int Be_file::unlink(char const *) { return -Enotdir; }
int Be_file::rename(char const *, char const *) { return -Enotdir; }
int Be_file::link(char const *, char const *) { return -Enotdir; }
// Differs from its neighbours: EPERM is the usual answer where symbolic links cannot be created.
int Be_file::symlink(char const *, char const *) { return -Eperm; }
int Be_file::rmdir(char const *) { return -Enotdir; }
ssize_t Be_file::getdents(char *, size_t) { return -Enotdir; }
int Be_file::fchmodat(char const *, mode_t, int) { return -Enotdir; }
int Be_file::utimensat(char const *, struct timespec const *, int) { return -Erofs; }
// File::openat compares against this default and returns -Enotdir without calling it, so a
// different error here would not reach openat's callers. The output reference stays untouched.
int Be_file::get_entry(char const *, int, mode_t, cxx::Ref_ptr<File> *) { return -Enotdir; }

int Be_file::ioctl(unsigned long, va_list) { return -Einval; }

// The socket calls fail without looking at their arguments, so address, length and data buffers
// keep what the caller put there.
int Be_file::bind(struct sockaddr const *, socklen_t) { return -Enotsock; }
int Be_file::connect(struct sockaddr const *, socklen_t) { return -Enotsock; }
ssize_t Be_file::send(void const *, size_t, int) { return -Enotsock; }
ssize_t Be_file::recv(void *, size_t, int) { return -Enotsock; }
ssize_t Be_file::sendto(void const *, size_t, int, struct sockaddr const *, socklen_t) { return -Enotsock; }
ssize_t Be_file::recvfrom(void *, size_t, int, struct sockaddr *, socklen_t *) { return -Enotsock; }
ssize_t Be_file::sendmsg(struct msghdr const *, int) { return -Enotsock; }
ssize_t Be_file::recvmsg(struct msghdr *, int) { return -Enotsock; }
int Be_file::getsockopt(int, int, void *, socklen_t *) { return -Enotsock; }
int Be_file::setsockopt(int, int, void const *, socklen_t) { return -Enotsock; }
int Be_file::listen(int) { return -Enotsock; }
int Be_file::accept(struct sockaddr *, socklen_t *) { return -Enotsock; }
int Be_file::shutdown(int) { return -Enotsock; }
int Be_file::getsockname(struct sockaddr *, socklen_t *) { return -Enotsock; }
int Be_file::getpeername(struct sockaddr *, socklen_t *) { return -Enotsock; }

}  // namespace Orvel::Vfs
