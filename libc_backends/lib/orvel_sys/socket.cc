// Socket calls on existing descriptors: each forwards to the socket part of the descriptor's
// file. Files that leave an operation at its default are not sockets (ENOTSOCK) and are not
// called at all.

#include <errno.h>
#include <sys/socket.h>

#include <orvel_libc/backend.h>

#pragma GCC diagnostic ignored "-Wmissing-attributes"

namespace {

using Orvel::Vfs::File;
using Orvel::Vfs::Sock_file;

// Turns a descriptor and a Sock_file member pointer into one call on the open file, so the public
// functions below differ only in the operation and arguments they name. The look-up comes first,
// then the test for a default operation, then the call itself, and a failure at either test
// returns before the file is touched. R and P are deduced from the member pointer and A from the
// arguments as given, so an argument only has to convert to its parameter, not match it exactly.
template <class R, class... P, class... A>
R sock_call(int fd, R (Sock_file::*op)(P...), A... args) {
  // s below is a bare pointer borrowed from f, so f has to stay in scope until the operation has
  // returned.
  cxx::Ref_ptr<File> f = Orvel::Libc::vfs()->file_at(fd);
  if (!f) return R(Orvel::Libc::set_errno(EBADF));
  Sock_file *s = f.get();
  // The test is made for the one operation asked for, not for the file as a whole: a file that
  // implements some operations still gives ENOTSOCK for those it leaves alone.
  if (Orvel::Vfs::is_be_default(s, op)) return R(Orvel::Libc::set_errno(ENOTSOCK));
  return Orvel::Libc::result<R>((s->*op)(args...));
}

}  // namespace

extern "C" {

int bind(int fd, struct sockaddr const *addr, socklen_t len) {
  return sock_call(fd, &Sock_file::bind, addr, len);
}
// Adds the internal __GI_ name for callers inside the library; it has to follow the definition it
// refers to.
libc_hidden_def(bind)

int connect(int fd, struct sockaddr const *addr, socklen_t len) {
  return sock_call(fd, &Sock_file::connect, addr, len);
}
libc_hidden_def(connect)

ssize_t send(int fd, void const *buf, size_t len, int flags) {
  return sock_call(fd, &Sock_file::send, buf, len, flags);
}
libc_hidden_def(send)

ssize_t recv(int fd, void *buf, size_t len, int flags) {
  return sock_call(fd, &Sock_file::recv, buf, len, flags);
}
libc_hidden_def(recv)

ssize_t sendto(int fd, void const *buf, size_t len, int flags, struct sockaddr const *to, socklen_t to_len) {
  return sock_call(fd, &Sock_file::sendto, buf, len, flags, to, to_len);
}
libc_hidden_def(sendto)

ssize_t recvfrom(int fd, void *__restrict buf, size_t len, int flags, struct sockaddr *__restrict from,
                 socklen_t *__restrict from_len) {
  // The casts pass plain pointers without the __restrict of the parameters. from and from_len go
  // on unchecked, null included, so the file's recvfrom has to deal with them.
  return sock_call(fd, &Sock_file::recvfrom, static_cast<void *>(buf), len, flags,
                   static_cast<struct sockaddr *>(from), static_cast<socklen_t *>(from_len));
}
libc_hidden_def(recvfrom)

ssize_t sendmsg(int fd, struct msghdr const *msg, int flags) {
  return sock_call(fd, &Sock_file::sendmsg, msg, flags);
}
libc_hidden_def(sendmsg)

ssize_t recvmsg(int fd, struct msghdr *msg, int flags) {
  return sock_call(fd, &Sock_file::recvmsg, msg, flags);
}
libc_hidden_def(recvmsg)

int getsockopt(int fd, int level, int name, void *__restrict value, socklen_t *__restrict len) {
  return sock_call(fd, &Sock_file::getsockopt, level, name, static_cast<void *>(value),
                   static_cast<socklen_t *>(len));
}

int setsockopt(int fd, int level, int name, void const *value, socklen_t len) {
  return sock_call(fd, &Sock_file::setsockopt, level, name, value, len);
}
libc_hidden_def(setsockopt)

int listen(int fd, int backlog) { return sock_call(fd, &Sock_file::listen, backlog); }
libc_hidden_def(listen)

// The file allocates the new descriptor itself and answers its number.
int accept(int fd, struct sockaddr *__restrict addr, socklen_t *__restrict len) {
  return sock_call(fd, &Sock_file::accept, static_cast<struct sockaddr *>(addr), static_cast<socklen_t *>(len));
}
libc_hidden_def(accept)

int shutdown(int fd, int how) { return sock_call(fd, &Sock_file::shutdown, how); }

int getsockname(int fd, struct sockaddr *__restrict addr, socklen_t *__restrict len) {
  return sock_call(fd, &Sock_file::getsockname, static_cast<struct sockaddr *>(addr),
                   static_cast<socklen_t *>(len));
}
libc_hidden_def(getsockname)

int getpeername(int fd, struct sockaddr *__restrict addr, socklen_t *__restrict len) {
  return sock_call(fd, &Sock_file::getpeername, static_cast<struct sockaddr *>(addr),
                   static_cast<socklen_t *>(len));
}

}  // extern "C"
