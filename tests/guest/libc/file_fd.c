/* Descriptor calls on the console (descriptors 0 to 2), a rom file of ten bytes
   ("0123456789"), the root directory and descriptors that are not open. */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include "file_check.h"

/* Puts descriptor calls through ordinary, limiting and refused cases and prints each outcome,
   mostly through CHECK, which clears errno before the call. The groups cover the descriptor table,
   fcntl commands, unopened descriptors, the console, a small file, bulk reads and directories. A
   run performs one group named by its argument, or the whole table in one process, where changes
   to the descriptor table carry over to later groups. Several expected numbers depend on the order
   of earlier calls, because a new descriptor takes the lowest free number and a read moves the
   file position. */
#define DATA "/rom/tests/libc/file_data.txt"

static void descriptors(void) {
  char msg[] = "written through 9\n";
  CHECK("fcntl(1, F_DUPFD, 10)", fcntl(1, F_DUPFD, 10));
  /* The minimum is 0, but 0 to 2 are in use, so the lowest free number is 3; the close below
     relies on that. */
  CHECK("fcntl(1, F_DUPFD_CLOEXEC, 0)", fcntl(1, F_DUPFD_CLOEXEC, 0));
  CHECK("close(3)", close(3));
  CHECK("close(3) again", close(3));
  CHECK("close(4)", close(4));
  CHECK("close(4) again", close(4));
  CHECK("close(40) never open", close(40));
  CHECK("close(-1)", close(-1));
  CHECK("dup2(1, 60)", dup2(1, 60));
  CHECK("dup2(1, -1)", dup2(1, -1));
  /* The source is not open, so the call must fail without opening 4. */
  CHECK("dup2(7, 4) from a free descriptor", dup2(7, 4));
  /* Equal descriptors are returned as they are; nothing may be closed, or the console output would
     end here. */
  CHECK("dup2(1, 1)", dup2(1, 1));
  CHECK("dup2(1, 9)", dup2(1, 9));
  CHECK("write(9)", write(9, msg, strlen(msg)));
  CHECK("dup(1) takes the lowest free", dup(1));
  CHECK("close(9)", close(9));
  CHECK("close(3)", close(3));
  /* Frees the lowest number, so the dup that follows must take 0 and not 3. */
  CHECK("close(0)", close(0));
  CHECK("dup(2) reuses 0", dup(2));

  /* Duplicates until the table is full. The dup that fails is not counted, and its errno is the
     one printed. */
  int n = 0;
  while (dup(1) >= 0) ++n;
  printf("dups until full: %d, then %s\n", n, file_check_errno_name(errno));
  for (int fd = 3; fd < 3 + n; ++fd) close(fd);
  CHECK("dup(1) after closing them", dup(1));
  close(3);
}

static void control(void) {
  static const struct { const char *name; int cmd; } cmds[] = {
    {"F_GETFD", F_GETFD}, {"F_SETFD", F_SETFD}, {"F_GETFL", F_GETFL},
    {"F_SETFL", F_SETFL}, {"F_GETOWN", F_GETOWN}, {"F_GETSIG", F_GETSIG},
    {"F_GETLK", F_GETLK}, {"F_SETLK", F_SETLK}, {"F_SETLKW", F_SETLKW},
    {"F_SETOWN", F_SETOWN}, {"1234", 1234},
  };
  char what[64];
  for (unsigned i = 0; i < sizeof cmds / sizeof cmds[0]; ++i) {
    snprintf(what, sizeof what, "fcntl(1, %s)", cmds[i].name);
    /* Every command gets the argument 0, which for the lock commands is a null lock pointer; 1234
       stands in the table as a number with no name. */
    CHECK(what, fcntl(1, cmds[i].cmd, 0));
  }
  CHECK("fcntl(45, F_GETFD)", fcntl(45, F_GETFD));
  CHECK("lockf(1, F_LOCK, 0)", lockf(1, F_LOCK, 0));
  CHECK("lockf(-5, F_TEST, 0)", lockf(-5, F_TEST, 0));
}

static void bad_descriptors(void) {
  char buf[4];
  struct stat st;
  /* Buffers and lengths are valid throughout, so the descriptor is the only reason for a call to
     fail. */
  struct iovec iov = {buf, sizeof buf};
  int fd = 20;
  CHECK("read(20)", read(fd, buf, sizeof buf));
  CHECK("write(20)", write(fd, buf, sizeof buf));
  CHECK("readv(20)", readv(fd, &iov, 1));
  CHECK("pread(20)", pread(fd, buf, sizeof buf, 0));
  CHECK("pwrite64(20)", pwrite64(fd, buf, sizeof buf, 0));
  CHECK("lseek(20)", lseek(fd, 0, SEEK_SET));
  CHECK("ftruncate(20)", ftruncate(fd, 0));
  CHECK("fsync(20)", fsync(fd));
  CHECK("fstat(20)", fstat(fd, &st));
  CHECK("fchmod(20)", fchmod(fd, 0600));
  CHECK("ioctl(20)", ioctl(fd, FIONREAD, buf));
  CHECK("fchdir(20)", fchdir(fd));
  CHECK("dup(20)", dup(fd));
}

static void console(void) {
  struct stat st;
  CHECK("lseek(1, 0, SEEK_CUR)", lseek(1, 0, SEEK_CUR));
  CHECK("fsync(1)", fsync(1));
  CHECK("fdatasync(1)", fdatasync(1));
  CHECK("ftruncate(1, 0)", ftruncate(1, 0));
  CHECK("fchmod(1, 0600)", fchmod(1, 0600));
  if (CHECK("fstat(1)", fstat(1, &st)) == 0) printf("  mode %o\n", st.st_mode);
}

static void data_file(void) {
  char buf[16], a[3], b[2];
  struct iovec iov[2] = {{a, sizeof a}, {b, sizeof b}};
  struct stat st;
  struct stat64 st64;
  int fd = CHECK("open(" DATA ")", open(DATA, O_RDONLY));

  /* read adds no terminator; clearing the buffer first makes the bytes printable as a string. */
  memset(buf, 0, sizeof buf);
  CHECK("read 4", read(fd, buf, 4));
  printf("  \"%s\"\n", buf);
  /* Continues at offset 4: a receives "456" and b "78", leaving the position at 9. */
  CHECK("readv 3+2", readv(fd, iov, 2));
  /* Neither array has room for a terminator, hence the precision in the format. */
  printf("  \"%.3s\" \"%.2s\"\n", a, b);
  memset(buf, 0, sizeof buf);
  /* Reads "2345" from its own offset and must not move the position. */
  CHECK("pread 4 at 2", pread(fd, buf, 4, 2));
  printf("  \"%s\"\n", buf);
  memset(buf, 0, sizeof buf);
  /* One byte is left after offset 9, so this gives 1 and "9"; had pread moved the position to 6,
     it would give "6789". */
  CHECK("read 4 after pread", read(fd, buf, 4));
  printf("  \"%s\"\n", buf);
  CHECK("read at the end", read(fd, buf, 4));
  /* Only two bytes remain from offset 8, so a is filled in part and the result is 2. */
  CHECK("preadv 3+2 at 8", preadv(fd, iov, 2, 8));
  CHECK("lseek(0, SEEK_END)", lseek(fd, 0, SEEK_END));
  /* 10 - 11 would be offset -1, which must be refused. */
  CHECK("lseek64(-11, SEEK_END)", lseek64(fd, -11, SEEK_END));
  CHECK("lseek(4, SEEK_SET)", lseek(fd, 4, SEEK_SET));
  /* Starts at -1 so that a call that stores nothing can be told from a count of 0. From offset 4
     of ten bytes the count is 6. */
  int left = -1;
  CHECK("ioctl(FIONREAD)", ioctl(fd, FIONREAD, &left));
  printf("  %d left\n", left);
  CHECK("ioctl(TCGETS)", ioctl(fd, TCGETS, buf));
  /* The file was opened read-only, so the writing calls from here to ftruncate are refusals to be
     reported. */
  CHECK("write", write(fd, "x", 1));
  CHECK("writev", writev(fd, iov, 2));
  CHECK("pwrite", pwrite(fd, "x", 1, 0));
  CHECK("ftruncate", ftruncate(fd, 0));
  if (CHECK("fstat", fstat(fd, &st)) == 0)
    printf("  mode %o size %lld blksize %d blocks %lld nlink %u\n", st.st_mode,
           (long long)st.st_size, (int)st.st_blksize, (long long)st.st_blocks,
           (unsigned)st.st_nlink);
  if (CHECK("fstat64", fstat64(fd, &st64)) == 0)
    printf("  mode %o size %lld\n", st64.st_mode, (long long)st64.st_size);
  CHECK("close", close(fd));
}

/* Reads of a large dataspace file against its shared mapping: lengths around the copy's
   block sizes, from offsets and into buffers of every alignment, and across the file's end.
   The bytes beside each buffer stay untouched. */
static void bulk_reads(void) {
  static const char lib[] = "/rom/libc.so";
  /* The first pass expects full reads at these offsets, so the file must hold at least 5 + 8191 =
     8196 bytes. */
  static const struct { long offset; size_t len; } reads[] = {
      {0, 4096}, {0, 1}, {1, 127}, {3, 128}, {8, 129}, {13, 255}, {64, 256}, {100, 1000},
      {4095, 4097}, {7, 31}, {9, 33}, {16, 7}, {5, 8191},
  };
  /* The furthest read ends at 16 + 15 + 8191 = 8222, which leaves 34 guard bytes even then. */
  static unsigned char buf[8192 + 64];
  int fd = CHECK("open(libc.so)", open(lib, O_RDONLY));
  struct stat st;
  fstat(fd, &st);
  /* The mapping is the reference that every read is compared with, so it stays until the loops are
     done. */
  const unsigned char *map = mmap(NULL, (size_t)st.st_size, PROT_READ, MAP_SHARED, fd, 0);
  int bad = 0, cases = 0;
  for (unsigned i = 0; i < sizeof reads / sizeof reads[0]; i++)
    for (unsigned shift = 0; shift < 16; shift++) {
      /* The same reads once more at the end of the file: only what is there is read. */
      for (int at_end = 0; at_end < 2; at_end++) {
        /* Starts half a length before the end: a read of 127 begins 63 bytes before it and must
           return 63. A length of 1 begins exactly at the end and must return 0. */
        long off = at_end ? (long)st.st_size - (long)reads[i].len / 2 : reads[i].offset;
        size_t want = at_end ? (size_t)st.st_size - (size_t)off : reads[i].len;
        /* The fill pattern is renewed for each read, so a stray write is found by the read that
           made it. */
        memset(buf, 0xa5, sizeof buf);
        ssize_t n = pread(fd, buf + 16 + shift, reads[i].len, off);
        cases++;
        int ok = n == (ssize_t)want && !memcmp(buf + 16 + shift, map + off, want);
        /* Checks the 16 + shift bytes in front of the destination; the next loop checks from the
           last byte expected to the end of the buffer, including the part a short read must leave
           alone. */
        for (size_t k = 0; k < 16 + shift; k++) ok &= buf[k] == 0xa5;
        for (size_t k = 16 + shift + want; k < sizeof buf; k++) ok &= buf[k] == 0xa5;
        /* bad counts every wrong read, but only the first three are described. */
        if (!ok && bad++ < 3)
          printf("  pread %zu at %ld into +%u: %zd\n", reads[i].len, off, shift, n);
      }
    }
  /* 13 reads, 16 shifts and two places make 416 cases. */
  printf("  %d reads, %d wrong\n", cases, bad);
  munmap((void *)map, (size_t)st.st_size);
  CHECK("close", close(fd));
}

static void directory(void) {
  char buf[4];
  struct stat st;
  int fd = CHECK("open(/)", open("/", O_RDONLY));
  CHECK("read(/)", read(fd, buf, sizeof buf));
  CHECK("write(/)", write(fd, buf, sizeof buf));
  CHECK("lseek(/)", lseek(fd, 0, SEEK_SET));
  CHECK("ioctl(/, FIONREAD)", ioctl(fd, FIONREAD, buf));
  if (CHECK("fstat(/)", fstat(fd, &st)) == 0) printf("  mode %o\n", st.st_mode);
  CHECK("close(/)", close(fd));

  /* readdir gets its records from __getdents. */
  static const char *const dirs[] = {"/", "/rom/tests/libc"};
  /* Matched to dirs by index: each directory is searched for one name. */
  static const char *const wanted[] = {"rom", "file_data.txt"};
  for (int i = 0; i < 2; ++i) {
    DIR *d = opendir(dirs[i]);
    if (!d) {
      printf("opendir(%s): %s\n", dirs[i], file_check_errno_name(errno));
      continue;
    }
    /* -1 means the name was not seen; a type of 0 is still a listed entry, hence the >= 0 below. */
    int entries = 0, type = -1;
    struct dirent *e;
    while ((e = readdir(d)) != NULL) {
      ++entries;
      if (strcmp(e->d_name, wanted[i]) == 0) type = e->d_type;
    }
    printf("readdir(%s): %s %s, type %d\n", dirs[i], wanted[i],
           entries > 0 && type >= 0 ? "listed" : "missing", type);
    closedir(d);
  }
}

FILE_SECTIONS({"descriptors", descriptors}, {"control", control}, {"bad", bad_descriptors},
              {"console", console}, {"data", data_file}, {"bulk", bulk_reads},
              {"directory", directory})
