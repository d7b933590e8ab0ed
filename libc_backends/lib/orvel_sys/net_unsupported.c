/* The C library creates no sockets itself (a socket can only come from a file
   implementation) and has no name service for addresses. */
#include <errno.h>
#include <netdb.h>
#include <stdio.h>
#include <sys/socket.h>

#pragma GCC diagnostic ignored "-Wmissing-attributes"

int socket(int domain, int type, int protocol) {
  printf("Unimplemented: %s(%d, %d, %d)\n", "socket", domain, type, protocol);
  errno = EINVAL;
  return -1;
}
libc_hidden_def(socket)

int socketpair(int domain, int type, int protocol, int fds[2]) {
  printf("Unimplemented: %s(%d, %d, %d, %p)\n", "socketpair", domain, type, protocol, (void *)fds);
  errno = ENOTSUP;
  return -1;
}

int getnameinfo(const struct sockaddr *addr, socklen_t len, char *host, socklen_t hostlen, char *serv,
                socklen_t servlen, unsigned int flags) {
  printf("Unimplemented: %s(%p, %d, %p, %d, %p, %d, %d)\n", "getnameinfo", (const void *)addr, (int)len,
         (void *)host, (int)hostlen, (void *)serv, (int)servlen, (int)flags);
  return EAI_FAIL;
}
libc_hidden_def(getnameinfo)
