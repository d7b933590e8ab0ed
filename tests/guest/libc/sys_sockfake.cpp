// A socket file for the socket-call and readiness tests: accept fails with a negative error
// number, send and recv answer their length and log the call, and check_ready answers from
// a switch the C side sets. The object is static and keeps one reference for good.
#include <stdio.h>
#include <stdlib.h>

#include <vq/orvel_vfs/vfs.h>

using namespace Orvel::Vfs;

extern "C" int sockfake_install(void);
extern "C" int sockfake_ready;  // bit 0 read, bit 1 write, bit 2 except

// Freestanding C++: no library supplies these.
extern "C" void __cxa_pure_virtual() { abort(); }
void operator delete(void *) noexcept {}
void operator delete(void *, size_t) noexcept {}
inline void *operator new(size_t, void *p) noexcept { return p; }

int sockfake_ready = 0;

namespace {

class Sock final : public Be_file
{
public:
  static void operator delete(void *) noexcept {}

  int check_ready(Ready_type type) override { return (sockfake_ready >> type) & 1; }

  ssize_t send(void const *, size_t len, int flags) override
  {
    printf("sock: send %zu %d\n", len, flags);
    return ssize_t(len);
  }

  ssize_t recv(void *, size_t len, int flags) override
  {
    printf("sock: recv %zu %d\n", len, flags);
    return ssize_t(len);
  }

  int accept(struct sockaddr *, socklen_t *) override { return -11; }

  int listen(int backlog) override { return backlog > 0 ? 0 : -22; }
};

alignas(Sock) unsigned char sock_store[sizeof(Sock)];

}  // namespace

// The new descriptor, or a negative error.
int sockfake_install(void)
{
  File *s = new (sock_store) Sock;
  s->add_ref();
  return orvel_env_posix_vfs_ops->fd_alloc(cxx::Ref_ptr<File>(s));
}
