/* Path calls over the built-in directories (the root of named capabilities and the rom
   namespace), the working-directory text, and the calls without file-system support. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <unistd.h>
#include <utime.h>

#include "file_check.h"

/* Runs path calls against the built-in directories and prints each result through CHECK, which
   hands the call's value back so that it can be tested or used as a descriptor. The functions are
   entered in the FILE_SECTIONS table at the end under section names. They share no variables, but
   they do share the process's working directory, which relative names such as DATA are looked up
   from. Only working_directory changes it, and it finishes with chdir("/"). */
#define DATA "rom/tests/libc/file_data.txt"

/* The mode and size are printed only after a successful stat, because st holds nothing meaningful
   otherwise. */
static void show_mode(const char *path) {
  struct stat st;
  if (CHECK(path, stat(path, &st)) == 0)
    printf("  mode %o size %lld\n", st.st_mode, (long long)st.st_size);
}

static void opening(void) {
  struct stat st;
  int fd = CHECK("open(/)", open("/", O_RDONLY));
  if (fd >= 0 && fstat(fd, &st) == 0) printf("  mode %o\n", st.st_mode);
  close(fd);
  fd = CHECK("open(//rom)", open("//rom", O_RDONLY));
  if (fd >= 0 && fstat(fd, &st) == 0) printf("  mode %o\n", st.st_mode);
  close(fd);
  CHECK("open(rom/nosuch)", open("rom/nosuch", O_RDONLY));
  CHECK("open(nosuch)", open("nosuch", O_RDONLY));

  /* 30 is not open: consulted for relative paths only. */
  CHECK("openat(30, rom)", openat(30, "rom", O_RDONLY));
  /* An absolute path makes openat ignore the directory descriptor, so 30 does no harm here. The
     result then serves as the directory for the next openat and must stay open until that call is
     done. */
  fd = CHECK("openat(30, /rom)", openat(30, "/rom", O_RDONLY));
  int file = CHECK("openat(rom, tests/libc/file_data.txt)",
                   openat(fd, "tests/libc/file_data.txt", O_RDONLY));
  if (file >= 0 && fstat(file, &st) == 0) printf("  size %lld\n", (long long)st.st_size);
  close(file);
  close(fd);
  /* AT_FDCWD makes openat resolve the name from the working directory, like a plain open("rom"). */
  fd = CHECK("openat(AT_FDCWD, rom)", openat(AT_FDCWD, "rom", O_RDONLY));
  close(fd);
}

static void status(void) {
  struct stat st;
  struct stat64 st64;
  show_mode("/");
  show_mode("rom");
  show_mode(DATA);
  /* The two literals join into one absolute path with three leading slashes, which should name the
     same file as the relative form above. */
  show_mode("///" DATA);
  if (CHECK("stat64", stat64(DATA, &st64)) == 0)
    printf("  mode %o size %lld\n", st64.st_mode, (long long)st64.st_size);
  if (CHECK("lstat", lstat(DATA, &st)) == 0) printf("  size %lld\n", (long long)st.st_size);
  CHECK("stat(nosuch)", stat("nosuch", &st));

  /* Kept open as the directory for the faccessat of "tests" below. With descriptor 30 the relative
     and absolute names are a pair: only the relative one needs the descriptor. */
  int rom = open("/rom", O_RDONLY);
  CHECK("access(rom, R_OK)", access("rom", R_OK));
  CHECK("access(rom, W_OK)", access("rom", W_OK));
  CHECK("access(nosuch, F_OK)", access("nosuch", F_OK));
  CHECK("faccessat(30, rom)", faccessat(30, "rom", R_OK, 0));
  CHECK("faccessat(30, /rom)", faccessat(30, "/rom", R_OK, 0));
  CHECK("faccessat(rom, tests)", faccessat(rom, "tests", R_OK, 0));
  close(rom);
}

/* None of the built-in directories and files supports these. */
static void unsupported(void) {
  char buf[8];
  struct timeval tv[2] = {{0, 0}, {0, 0}};
  CHECK("chmod", chmod("rom", 0700));
  CHECK("readlink", readlink("rom", buf, sizeof buf));
  /* A null times argument asks for the current time, while the utimes call below passes explicit
     zero times. */
  CHECK("utime", utime("rom", NULL));
  CHECK("utimes", utimes("rom", tv));
  CHECK("truncate", truncate(DATA, 0));
  /* Pairs with the call above to show whether a missing file gives a different error from an
     existing one. */
  CHECK("truncate(nosuch)", truncate("nosuch", 0));
  CHECK("unlink", unlink("rom/x"));
  CHECK("mkdir", mkdir("rom/d", 0755));
  CHECK("rmdir", rmdir("rom/d"));
  CHECK("rename", rename("rom/a", "rom/b"));
  CHECK("link", link("rom/a", "rom/b"));
  CHECK("symlink", symlink("a", "rom/l"));
  CHECK("fchmodat", fchmodat(AT_FDCWD, "rom", 0700, 0));
  CHECK("utimensat", utimensat(AT_FDCWD, "rom", NULL, 0));
  CHECK("utimensat(30, rom)", utimensat(30, "rom", NULL, 0));
  CHECK("chroot", chroot("/"));
  CHECK("mkfifo", mkfifo("rom/f", 0600));
  CHECK("mknod", mknod("rom/n", 0600, 0));
  CHECK("chown", chown("rom", 0, 0));
  CHECK("fchown", fchown(1, 0, 0));
  CHECK("lchown", lchown("rom", 0, 0));
}

/* With a null buffer and size 0, getcwd allocates as much as the text needs, and the caller has to
   free it. A null result is printed as "(null)", and free accepts it. */
static void show_cwd(const char *what) {
  char *text = getcwd(NULL, 0);
  printf("%s: getcwd \"%s\"\n", what, text ? text : "(null)");
  free(text);
}

/* The steps build on one another: the relative chdir calls and opens resolve only if the earlier
   changes took effect. */
static void working_directory(void) {
  char buf[32];
  /* getcwd returns a pointer, so it is mapped to 0 or -1 for CHECK. For the root directory the
     text is "/" plus a terminator: size 1 is too small and size 2 fits exactly. */
  CHECK("getcwd(buf, 0)", getcwd(buf, 0) ? 0 : -1);
  CHECK("getcwd(buf, 1)", getcwd(buf, 1) ? 0 : -1);
  CHECK("getcwd(NULL, 1)", getcwd(NULL, 1) ? 0 : -1);
  if (CHECK("getcwd(buf, 2)", getcwd(buf, 2) == buf ? 0 : -1) == 0) printf("  \"%s\"\n", buf);
  show_cwd("start");

  CHECK("chdir(nosuch)", chdir("nosuch"));
  show_cwd("after a failed chdir");
  CHECK("chdir(rom)", chdir("rom"));
  /* Found only from /rom, so this shows that the first chdir changed where names are looked up. */
  CHECK("chdir(tests)", chdir("tests"));
  show_cwd("relative twice");
  int fd = CHECK("open(libc/file_data.txt) from there", open("libc/file_data.txt", O_RDONLY));
  close(fd);
  CHECK("chdir(/rom/tests/libc)", chdir("/rom/tests/libc"));
  show_cwd("absolute");
  /* "/rom/tests/libc" has 15 characters, so 15 bytes lack room for the terminator and 16 are just
     enough. */
  CHECK("getcwd(buf, 15)", getcwd(buf, 15) ? 0 : -1);
  if (CHECK("getcwd(buf, 16)", getcwd(buf, 16) == buf ? 0 : -1) == 0) printf("  \"%s\"\n", buf);
  char *big = getcwd(NULL, 64);
  printf("getcwd(NULL, 64): \"%s\"\n", big ? big : "(null)");
  free(big);
  CHECK("access(file_data.txt) from there", access("file_data.txt", R_OK));

  int root = open("/", O_RDONLY);
  /* The label below expects getcwd to go on reporting the earlier text, while the access call
     tests that lookups now start at the root. */
  CHECK("fchdir(/)", fchdir(root));
  show_cwd("fchdir keeps the text");
  CHECK("access(rom) after fchdir", access("rom", R_OK));
  close(root);
  /* Brings the text and the lookup directory together again at the root. */
  CHECK("chdir(/)", chdir("/"));
  show_cwd("back");
}

static void statistics(void) {
  struct statfs sf;
  struct statfs64 sf64;
  struct statvfs sv;
  struct statvfs64 sv64;
  /* The 0xaa pattern makes fields that the call leaves unset show up in the output, which is why a
     spare word is printed too. */
  memset(&sf, 0xaa, sizeof sf);
  CHECK("statfs", statfs("/any/where", &sf));
  printf("  type %lx bsize %ld blocks %ld bfree %ld files %ld namelen %ld frsize %ld"
         " flags %ld spare %lx\n",
         (long)sf.f_type, (long)sf.f_bsize, (long)sf.f_blocks, (long)sf.f_bfree,
         (long)sf.f_files, (long)sf.f_namelen, (long)sf.f_frsize, (long)sf.f_flags,
         (unsigned long)sf.f_spare[0]);
  CHECK("statfs64", statfs64("rom", &sf64));
  printf("  bsize %ld\n", (long)sf64.f_bsize);
  memset(&sv, 0xaa, sizeof sv);
  /* The name does not exist in the other sections' checks either, so this shows whether statvfs
     looks at its path at all. */
  CHECK("statvfs", statvfs("nosuch", &sv));
  printf("  bsize %lu frsize %lu blocks %lu files %lu favail %lu fsid %lu flag %lu namemax %lu\n",
         sv.f_bsize, sv.f_frsize, (unsigned long)sv.f_blocks, (unsigned long)sv.f_files,
         (unsigned long)sv.f_favail, sv.f_fsid, sv.f_flag, sv.f_namemax);
  CHECK("statvfs64", statvfs64("/", &sv64));
  CHECK("fstatvfs", fstatvfs(7, &sv));
  CHECK("fstatvfs64", fstatvfs64(1, &sv64));
  /* sv64 was filled by two calls, so a successful fstatvfs64 on descriptor 1 is what is shown
     here. */
  printf("  namemax %lu\n", sv64.f_namemax);
}

FILE_SECTIONS({"open", opening}, {"status", status}, {"unsupported", unsupported},
              {"cwd", working_directory}, {"statfs", statistics})
