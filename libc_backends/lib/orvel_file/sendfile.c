/* sendfile: copies between two descriptors through a buffer (no file here can hand its data
   to another directly). With an offset, the input is read there and its position is left
   alone, as on Linux; the count copied is returned, or -1 when nothing could be copied. */
#include <errno.h>
#include <sys/sendfile.h>
#include <unistd.h>

ssize_t sendfile(int out, int in, off_t *offset, size_t count) {
  char buf[4096];
  size_t done = 0;
  off_t at = offset ? *offset : 0;
  while (done < count) {
    size_t want = count - done < sizeof buf ? count - done : sizeof buf;
    ssize_t got = offset ? pread(in, buf, want, at) : read(in, buf, want);
    if (got <= 0) {
      if (got < 0 && done == 0) return -1;
      break;
    }
    ssize_t put = 0;
    while (put < got) {
      ssize_t w = write(out, buf + put, (size_t)(got - put));
      if (w < 0) {
        if (done + (size_t)put == 0) return -1;
        got = put; /* stop after what was written */
        break;
      }
      put += w;
    }
    done += (size_t)put;
    at += put;
    if (put < (ssize_t)want) break;
  }
  if (offset) *offset = at;
  return (ssize_t)done;
}

ssize_t sendfile64(int out, int in, off64_t *offset, size_t count) __attribute__((alias("sendfile")));
