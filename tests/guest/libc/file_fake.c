/* The file calls against a file system that reports what it receives (file_fakefs.cpp):
   mount, the flags and modes that reach the directory, the rest of each path, results and
   errors passed through, locks given up on close and dup2, and the working directory. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include "file_check.h"

/* Registers the types fakefs and denyfs; their mounts report themselves when verbose. */
void fakefs_setup(int verbose);

/* The order is the point: auto is tried once with no types registered and again after fakefs and
   denyfs exist. */
static void mounting(void) {
  CHECK("mount auto, no types", mount("src", "fake", "auto", 0, NULL));
  fakefs_setup(1);
  /* denyfs returns -13 from its mount, which should reach the caller as -1 with EACCES. */
  CHECK("mount denyfs", mount("src", "deny", "denyfs", 0, NULL));
  /* The nonzero flags serve to show in the type's report that they arrive unchanged. */
  CHECK("mount fakefs", mount("src", "fake", "fakefs", 7, NULL));
  CHECK("mount fakefs again", mount("src", "fake", "fakefs", 0, NULL));
  /* Verbose reports show which registered types an automatic mount asks, and in what order. */
  CHECK("mount auto", mount("src2", "auto", "auto", 0, NULL));
}

static void opening(void) {
  int fd;
  /* A mode without O_CREAT; the mode in the directory's report shows what is passed on, for
     comparison with the O_CREAT call below. */
  fd = CHECK("open(fake/x, O_RDONLY, 0777)", open("fake/x", O_RDONLY, 0777));
  close(fd);
  fd = CHECK("open(fake/x, O_CREAT|O_WRONLY, 0777)", open("fake/x", O_CREAT | O_WRONLY, 0777));
  close(fd);
  fd = CHECK("open64(auto/y, O_CREAT|O_RDWR, 0640)", open64("auto/y", O_CREAT | O_RDWR, 0640));
  close(fd);
  /* The report shows how much of the doubled slashes is left in the path the directory receives. */
  fd = CHECK("open(//fake//y)", open("//fake//y", O_RDONLY));
  close(fd);
  /* The directory answers -2 for this name, to be seen here as -1 ENOENT. */
  CHECK("open(fake/missing)", open("fake/missing", O_RDONLY));
  /* Opens the mount point itself; the descriptor is the base for the relative calls that follow. */
  int dir = CHECK("open(/fake)", open("/fake", O_RDONLY | O_DIRECTORY));
  fd = CHECK("openat(fake, z, O_CREAT, 0600)", openat(dir, "z", O_CREAT, 0600));
  close(fd);
  fd = CHECK("openat(fake, z, O_RDONLY, 0600)", openat(dir, "z", O_RDONLY, 0600));
  close(fd);
  CHECK("faccessat(fake, q)", faccessat(dir, "q", R_OK, 0));
  close(dir);
}

static void status(void) {
  struct stat st;
  struct stat64 st64;
  char buf[16];
  /* plain overrides no operation, so this shows the library's default answer beside that of x. */
  CHECK("stat(fake/plain)", stat("fake/plain", &st));
  /* st is printed only when the call filled it. The time appears as 11.7, meaning 11 seconds and 7
     nanoseconds, not a decimal fraction. */
  if (CHECK("stat(fake/x)", stat("fake/x", &st)) == 0)
    printf("  mode %o size %lld nlink %u mtime %ld.%ld\n", st.st_mode, (long long)st.st_size,
           (unsigned)st.st_nlink, (long)st.st_mtim.tv_sec, (long)st.st_mtim.tv_nsec);
  if (CHECK("stat64(fake/x)", stat64("fake/x", &st64)) == 0)
    printf("  nlink %u mtime %ld.%ld\n", (unsigned)st64.st_nlink, (long)st64.st_mtim.tv_sec,
           (long)st64.st_mtim.tv_nsec);
  /* readlink adds no terminator; the zeroed buffer turns the six bytes of "target" into a string. */
  memset(buf, 0, sizeof buf);
  CHECK("readlink(fake/x)", readlink("fake/x", buf, sizeof buf));
  printf("  \"%s\"\n", buf);
  CHECK("readlink(fake/plain)", readlink("fake/plain", buf, sizeof buf));
  /* x refuses any length with -27, so a truncate that reaches it ends as -1 EFBIG. */
  CHECK("truncate(fake/x, 9)", truncate("fake/x", 9));
  CHECK("chmod(fake/x)", chmod("fake/x", 0600));
  CHECK("utime(fake/x)", utime("fake/x", NULL));
}

static void directory_calls(void) {
  CHECK("unlink(fake/u)", unlink("fake/u"));
  CHECK("mkdir(/fake/m, 0750)", mkdir("/fake/m", 0750));
  /* The directory returns -16 here, the one removal it refuses, to arrive as EBUSY. */
  CHECK("rmdir(fake/r)", rmdir("fake/r"));
  /* One path is relative and one absolute; both lead into the same mount, and the report shows
     what remains of each. */
  CHECK("rename(fake/a, /fake/b)", rename("fake/a", "/fake/b"));
  /* The new name lies outside the fake mount, so the directory cannot serve both ends. */
  CHECK("rename(fake/a, rom/b)", rename("fake/a", "rom/b"));
  CHECK("link(fake/a, fake/c)", link("fake/a", "fake/c"));
  /* The first argument is only the link's text, so it should reach the directory whole, while the
     second is resolved to a path inside the mount. */
  CHECK("symlink(/t/x, fake/l)", symlink("/t/x", "fake/l"));
  CHECK("fchmodat(fake/q, 0600)", fchmodat(AT_FDCWD, "fake/q", 0600, 0));
  CHECK("utimensat(fake/q)", utimensat(AT_FDCWD, "./fake/q", NULL, 0));
  CHECK("unlink(fake)", unlink("fake"));
  CHECK("unlink(auto/v)", unlink("auto/v"));
}

static void descriptor_calls(void) {
  char buf[8];
  int fd = CHECK("open(fake/x)", open("fake/x", O_RDWR));
  /* x returns the length of the first buffer without writing to it, so 8 means the count went
     through and back. */
  CHECK("pread(8 at 1234)", pread(fd, buf, sizeof buf, 1234));
  CHECK("pwrite", pwrite(fd, buf, sizeof buf, 0));
  CHECK("read", read(fd, buf, sizeof buf));
  /* x returns the offset plus one, so 6 proves that the result is the file's own and not the
     argument. */
  CHECK("lseek(5, SEEK_CUR)", lseek(fd, 5, SEEK_CUR));
  CHECK("ftruncate(9)", ftruncate(fd, 9));
  CHECK("fsync", fsync(fd));
  CHECK("fdatasync", fdatasync(fd));
  CHECK("ioctl(0x1234, 77)", ioctl(fd, 0x1234, 77));
  /* x reports 0x802, which file_check prints in decimal as 2050. */
  CHECK("fcntl(F_GETFL)", fcntl(fd, F_GETFL));
  CHECK("fcntl(F_SETFL, O_NONBLOCK)", fcntl(fd, F_SETFL, O_NONBLOCK));
  CHECK("fchmod", fchmod(fd, 0600));

  /* Locks are given up when the last use of a descriptor goes, never for the same file. */
  CHECK("dup2(fd, fd)", dup2(fd, fd));
  int second = CHECK("dup(fd)", dup(fd));
  CHECK("dup2(fd, second)", dup2(fd, second));
  /* second gives up x for the console while fd still holds x; a line from unlock_all_locks, if
     printed, comes from this step. */
  CHECK("dup2(1, second)", dup2(1, second));
  CHECK("close(second)", close(second));
  CHECK("close(fd)", close(fd));
  CHECK("close(fd) again", close(fd));

  /* The same kinds of call on a file that keeps every default. */
  int plain = CHECK("open(fake/plain)", open("fake/plain", O_RDONLY));
  CHECK("lseek(plain)", lseek(plain, 0, SEEK_SET));
  CHECK("read(plain)", read(plain, buf, sizeof buf));
  CHECK("ioctl(plain)", ioctl(plain, 0x1234, 0));
  CHECK("fcntl(plain, F_GETFL)", fcntl(plain, F_GETFL));
  CHECK("fcntl(plain, F_SETFL)", fcntl(plain, F_SETFL, 0));
  CHECK("close(plain)", close(plain));
}

/* With a null buffer getcwd allocates the text, which is freed here; on failure text is null, and
   free accepts that. */
static void show_cwd(const char *what) {
  char *text = getcwd(NULL, 0);
  printf("%s: getcwd \"%s\"\n", what, text ? text : "(null)");
  free(text);
}

static void working_directory(void) {
  /* Opened before the directory changes, to be the way back for fchdir below. */
  int rom = open("/rom", O_RDONLY);
  CHECK("chdir(fake)", chdir("fake"));
  /* The fake directory answers any name it does not know with itself, so b can be entered like a
     directory. */
  CHECK("chdir(b)", chdir("b"));
  CHECK("chdir(..)", chdir(".."));
  show_cwd("a, b, ..");
  int fd = CHECK("open(w) in the fake directory", open("w", O_RDONLY));
  close(fd);
  CHECK("fchdir(rom)", fchdir(rom));
  show_cwd("fchdir");
  CHECK("access(tests) in rom", access("tests", R_OK));
  close(rom);
}

/* A type nobody registered: the VFS object's search for a plugin finds none. */
static void unknown_type(void) {
  /* Types are registered but silent, so the search has candidates and still finds no match. */
  fakefs_setup(0);
  CHECK("mount nosuchfs", mount("src", "fake", "nosuchfs", 0, NULL));
}

/* The fake directory mounted at fake and at auto, without reports. */
static void quiet_setup(void) {
  /* Types must be registered before the mounts. The results are not checked here; a failed mount
     shows in the group's own lines. Silence covers only registration and mounting, as the
     directory still reports its calls. */
  fakefs_setup(0);
  mount("src", "fake", "fakefs", 0, NULL);
  mount("src2", "auto", "auto", 0, NULL);
}

/* Makes the void(void) function that the section table needs, with the mounts in place before the
   group runs. The mounting and unknown-type groups do their own setup and are not wrapped. */
#define WITH_SETUP(fn) \
  static void fn##_mounted(void) { quiet_setup(); fn(); }

WITH_SETUP(opening)
WITH_SETUP(status)
WITH_SETUP(directory_calls)
WITH_SETUP(descriptor_calls)
WITH_SETUP(working_directory)

FILE_SECTIONS({"mount", mounting}, {"open", opening_mounted}, {"status", status_mounted},
              {"dir", directory_calls_mounted}, {"fd", descriptor_calls_mounted},
              {"cwd", working_directory_mounted}, {"unknown-type", unknown_type})
