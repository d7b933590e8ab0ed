/* Directory positions, the shared root cursor, fixed reservations, remapping what is not
   mapped, complete status records, empty paths, shared writable mappings of read-only files
   and path rests too long for one namespace query: one section per run. Before each step
   that the host test reads from the IPC trace, a line "== <step>" goes to the console. */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

/* Runs the single section named by the first argument and prints what each call returned, with no
   verdict of its own: the exit status is 0 whatever the calls did. Calls go through CHECK or
   CHECK_MAP, which clear errno, make the call, print its result and hand it back so that a section
   can go on using it. Step markers bypass stdio and land between those lines in the order of
   execution. The sections share only these helpers, and the one on fixed reservations ends by
   reading a page it has just made inaccessible. */
#define DATA "/rom/tests/libc/file_data.txt"
#define PAGE 4096UL

static const char *errno_name(int e) {
  /* A code that is not listed prints as "?", and so does 0, so an error a new check should show by
     name needs an entry here. */
  static const struct { int e; const char *name; } names[] = {
    {ENOENT, "ENOENT"}, {EBADF, "EBADF"},   {ENOMEM, "ENOMEM"}, {EACCES, "EACCES"},
    {EFAULT, "EFAULT"}, {ENOTDIR, "ENOTDIR"}, {EINVAL, "EINVAL"}, {ESPIPE, "ESPIPE"},
    {ENAMETOOLONG, "ENAMETOOLONG"},
  };
  for (unsigned i = 0; i < sizeof names / sizeof names[0]; ++i)
    if (names[i].e == e) return names[i].name;
  return "?";
}

/* "what: r", or "what: -1 ENAME" for a failure; errno is cleared before the call. */
static long report(const char *what, long r) {
  if (r == -1)
    printf("%s: -1 %s\n", what, errno_name(errno));
  else
    printf("%s: %ld\n", what, r);
  return r;
}
/* The comma operator makes errno zero before the call is evaluated, so a name printed for -1 comes
   from this call and not from an earlier one. */
#define CHECK(what, call) (errno = 0, report(what, (long)(call)))

/* A mapping call: "what: ok" when it returned `want` (or any address for want 0),
   "what: -1 ENAME" on failure, "what: elsewhere" otherwise. */
static void *check_map(const char *what, void *r, void *want) {
  /* mmap and mremap signal failure with MAP_FAILED, not with a null pointer. The result is
     returned even then, so callers must compare it before touching the memory. */
  if (r == MAP_FAILED)
    printf("%s: -1 %s\n", what, errno_name(errno));
  else
    printf("%s: %s\n", what, !want || r == want ? "ok" : "elsewhere");
  return r;
}
#define CHECK_MAP(what, call, want) (errno = 0, check_map(what, (call), (void *)(want)))

/* Step markers for the IPC trace: one console write each, after what stdio holds. */
static void step(const char *name) {
  /* Prefix, newline and terminator take 5 of the 64 bytes, so a name may have up to 59 characters.
     snprintf returns the untruncated length, and that is what write uses. */
  char line[64];
  fflush(stdout);
  int n = snprintf(line, sizeof line, "== %s\n", name);
  write(1, line, (size_t)n);
}

/* ------------------------------------------------------------------ directory positions */

static int count_rest(DIR *d) {
  /* Counts from the current position, not from the beginning, and leaves the stream at its end. */
  int n = 0;
  while (readdir(d)) ++n;
  return n;
}

/* telldir after each of the first entries, seekdir back to each, rewinddir, for the root
   (positions are entry indices) and a namespace of 60 entries (byte offsets). */
static void positions(void) {
  static const char *const dirs[] = {"/", "/rom/tests/libc/vfs_dir"};
  for (int i = 0; i < 2; ++i) {
    DIR *d = opendir(dirs[i]);
    if (!d) {
      printf("opendir(%s): -1 %s\n", dirs[i], errno_name(errno));
      continue;
    }
    int total = count_rest(d);
    rewinddir(d);
    long start = telldir(d);
    /* The names are copied because a later readdir on the same stream may overwrite the entry it
       returned. */
    char first[64], third[64];
    struct dirent *e = readdir(d);
    snprintf(first, sizeof first, "%s", e ? e->d_name : "(none)");
    readdir(d);
    long after_two = telldir(d);
    e = readdir(d);
    snprintf(third, sizeof third, "%s", e ? e->d_name : "(none)");
    /* rewinddir returns nothing, so errno is the only sign of a failure inside it; it is read
       before any other call can change it. */
    errno = 0;
    rewinddir(d);
    int rewound_errno = errno;
    int again = count_rest(d);
    /* The count above left the stream at its end, so this has to move backwards. */
    seekdir(d, after_two);
    e = readdir(d);
    int third_again = e && strcmp(e->d_name, third) == 0;
    /* Should be the total less three if the seek really landed on the third entry: 57 for a total
       of 60. */
    int after_third = count_rest(d);
    seekdir(d, start);
    e = readdir(d);
    int first_again = e && strcmp(e->d_name, first) == 0;
    printf("%s: %d entries, first %s, telldir at start %ld, errno after rewinddir %d,"
           " %d after rewinddir, seekdir to the third: %s, %d after it, seekdir to the start: %s\n",
           dirs[i], total, first, start, rewound_errno, again, third_again ? "same" : "different",
           after_third, first_again ? "same" : "different");
    closedir(d);
  }

  /* lseek on a directory descriptor moves the listing cursor. */
  int fd = open("/rom/tests/libc/vfs_dir", O_RDONLY | O_DIRECTORY);
  CHECK("lseek(vfs_dir, 0, SEEK_CUR)", lseek(fd, 0, SEEK_CUR));
  CHECK("lseek(vfs_dir, 12, SEEK_SET)", lseek(fd, 12, SEEK_SET));
  CHECK("lseek(vfs_dir, 6, SEEK_CUR)", lseek(fd, 6, SEEK_CUR));
  /* The two calls before lead to 12 and then 12 + 6 = 18, so this asks for 18 - 19 = -1, one
     before the start. */
  CHECK("lseek(vfs_dir, -19, SEEK_CUR)", lseek(fd, -19, SEEK_CUR));
  CHECK("lseek(vfs_dir, 0, SEEK_END)", lseek(fd, 0, SEEK_END));
  CHECK("lseek(vfs_dir, -1, SEEK_SET)", lseek(fd, -1, SEEK_SET));
  close(fd);
  fd = open("/", O_RDONLY);
  CHECK("lseek(/, 1, SEEK_SET)", lseek(fd, 1, SEEK_SET));
  CHECK("lseek(/, 1000, SEEK_SET)", lseek(fd, 1000, SEEK_SET));
  CHECK("lseek(/, 0, SEEK_END)", lseek(fd, 0, SEEK_END));
  CHECK("lseek(/, 0, SEEK_SET)", lseek(fd, 0, SEEK_SET));
  close(fd);
}

/* ------------------------------------------------------------------ the root's one cursor */

static void root_cursor(void) {
  DIR *d = opendir("/");
  /* Reading to the end before closing leaves the cursor there, so a later opendir that did not
     rewind would find nothing. The next round closes after one entry and tests the same from the
     middle. */
  int total = d ? count_rest(d) : -1;
  if (d) closedir(d);
  printf("opendir(/): %d entries\n", total);

  d = opendir("/");
  struct dirent *e = d ? readdir(d) : NULL;
  printf("opendir(/), one entry: %s\n", e ? e->d_name : "(none)");
  if (d) closedir(d);
  d = opendir("/");
  printf("opendir(/) again: %d entries\n", d ? count_rest(d) : -1);
  if (d) closedir(d);
  d = opendir(".");
  printf("opendir(.) (the root): %d entries\n", d ? count_rest(d) : -1);
  if (d) closedir(d);

  /* What rewinds and what does not: descriptors share the root's one cursor. */
  struct stat st;
  int a = open("/", O_RDONLY);
  /* Moves the cursor off 0, so that in the checks below a rewind shows as 0 and an untouched
     cursor as 1. They all ask through this first descriptor, whichever call might have moved it. */
  CHECK("lseek(/, 1, SEEK_SET)", lseek(a, 1, SEEK_SET));
  CHECK("stat(/)", stat("/", &st));
  CHECK("after stat: lseek(/, 0, SEEK_CUR)", lseek(a, 0, SEEK_CUR));
  int b = open("/", O_RDONLY);
  CHECK("after a plain open: lseek(/, 0, SEEK_CUR)", lseek(a, 0, SEEK_CUR));
  close(b);
  b = open("/", O_RDONLY | O_DIRECTORY);
  CHECK("after open with O_DIRECTORY: lseek(/, 0, SEEK_CUR)", lseek(a, 0, SEEK_CUR));
  close(b);
  close(a);
}

/* ------------------------------------------------------------------ fixed reservations */

static volatile char sink;

/* Looks at the first and last byte of the page only. */
static int readable_as(char *p, char c) { return p[0] == c && p[PAGE - 1] == c; }

static void fixed_none(void) {
  const int anon = MAP_PRIVATE | MAP_ANONYMOUS;
  char *free_at = (char *)0x50000000;

  step("fixed_free");
  CHECK_MAP("PROT_NONE|MAP_FIXED at 0x50000000",
            mmap(free_at, 2 * PAGE, PROT_NONE, anon | MAP_FIXED, -1, 0), free_at);
  step("fixed_again");
  CHECK_MAP("again at 0x50000000", mmap(free_at, 2 * PAGE, PROT_NONE, anon | MAP_FIXED, -1, 0),
            free_at);
  step("fixed_over_area");
  /* Covers the two pages already reserved and one free page after them, so the request is partly
     an overlap. */
  CHECK_MAP("3 pages over it", mmap(free_at, 3 * PAGE, PROT_NONE, anon | MAP_FIXED, -1, 0),
            free_at);
  step("fixed_in_area");
  CHECK_MAP("its middle page", mmap(free_at + PAGE, PAGE, PROT_NONE, anon | MAP_FIXED, -1, 0),
            free_at + PAGE);
  step("fixed_munmap");
  /* One call gives back a range that several overlapping reservations built up. */
  CHECK("munmap of the 3 pages", munmap(free_at, 3 * PAGE));
  step("fixed_end");

  /* A guard page in the middle of a mapping: its neighbours stay, it goes. */
  char *p = mmap(NULL, 3 * PAGE, PROT_READ | PROT_WRITE, anon, -1, 0);
  /* Each page gets its own letter, so a neighbour that was lost, cleared or swapped shows up in
     the check after the guard page is set. */
  memset(p, 'a', PAGE);
  memset(p + PAGE, 'b', PAGE);
  memset(p + 2 * PAGE, 'c', PAGE);
  printf("guard base %lx\n", (unsigned long)p);
  step("guard");
  CHECK_MAP("guard page", mmap(p + PAGE, PAGE, PROT_NONE, anon | MAP_FIXED, -1, 0), p + PAGE);
  step("guard_end");
  printf("neighbours: %d %d\n", readable_as(p, 'a'), readable_as(p + 2 * PAGE, 'c'));
  printf("touching the guard page\n");
  /* The read below should end the program, and lines still held by stdio would be lost with it.
     The printf after it runs only if the guard did not work. */
  fflush(stdout);
  sink = p[PAGE];
  printf("the guard page was readable: %c\n", sink);
}

/* ------------------------------------------------------------------ remapping */

static void remap(void) {
  const int anon = MAP_PRIVATE | MAP_ANONYMOUS;
  /* A free range: reserved and given back. */
  char *none = mmap(NULL, 8 * PAGE, PROT_NONE, anon, -1, 0);
  munmap(none, 8 * PAGE);

  step("remap_unmapped");
  CHECK_MAP("grow an unmapped page", mremap(none, PAGE, 2 * PAGE, 0), 0);
  CHECK_MAP("grow it, may move", mremap(none, PAGE, 2 * PAGE, MREMAP_MAYMOVE), 0);
  /* The target is pages 4 and 5 of the freed range, clear of the source at its start. MREMAP_FIXED
     is valid only together with MREMAP_MAYMOVE. */
  CHECK_MAP("move it to a fixed place",
            mremap(none, PAGE, 2 * PAGE, MREMAP_MAYMOVE | MREMAP_FIXED, none + 4 * PAGE), 0);
  step("remap_map");
  char *p = mmap(none, PAGE, PROT_READ | PROT_WRITE, anon | MAP_FIXED, -1, 0);
  memset(p, 'x', PAGE);
  step("remap_half");
  /* Only the first of the two pages named as the old size is mapped, so the old range has a hole
     at its end. */
  CHECK_MAP("grow one mapped page of two", mremap(p, 2 * PAGE, 3 * PAGE, MREMAP_MAYMOVE), 0);
  step("remap_shrink");
  CHECK_MAP("shrink an unmapped tail", mremap(p, 2 * PAGE, PAGE, 0), p);
  step("remap_grow");
  /* Without MREMAP_MAYMOVE the mapping can grow only where it is, which needs the page after it to
     be still free. */
  char *q = CHECK_MAP("grow the mapped page", mremap(p, PAGE, 2 * PAGE, 0), p);
  if (q != MAP_FAILED) {
    q[2 * PAGE - 1] = 'y';
    printf("kept %d grown %c\n", q[0] == 'x' && q[PAGE - 1] == 'x', q[2 * PAGE - 1]);
  }
  step("remap_end");
}

/* ------------------------------------------------------------------ status records */

/* Leaves a recognisable pattern where the next calls keep their locals. */
__attribute__((noinline)) static void dirty_stack(void) {
  /* volatile keeps the compiler from dropping writes to an array that nobody reads; noinline gives
     it a frame of its own, which the next call then reuses. */
  volatile unsigned char junk[2048];
  for (unsigned i = 0; i < sizeof junk; ++i) junk[i] = 0xa5;
}

static void show_stat(const char *what, int r, const struct stat *st) {
  if (r != 0) {
    printf("%s: -1 %s\n", what, errno_name(errno));
    return;
  }
  printf("%s: mode %o nlink %lu uid %u gid %u rdev %lu blksize %ld blocks %ld"
         " times %ld.%ld %ld.%ld %ld.%ld\n",
         what, st->st_mode, (unsigned long)st->st_nlink, st->st_uid, st->st_gid,
         (unsigned long)st->st_rdev, (long)st->st_blksize, (long)st->st_blocks,
         (long)st->st_atim.tv_sec, st->st_atim.tv_nsec, (long)st->st_mtim.tv_sec,
         st->st_mtim.tv_nsec, (long)st->st_ctim.tv_sec, st->st_ctim.tv_nsec);
}

static void status(void) {
  struct stat st;
  struct stat64 st64;
  int r;
  dirty_stack();
  /* Two patterns tell two faults apart. A uid of 1515870810 (0x5a5a5a5a) is a field the call never
     wrote, while 2779096485 (0xa5a5a5a5) is one copied from an uninitialised local on the stack. */
  memset(&st, 0x5a, sizeof st);
  r = fstat(1, &st);
  show_stat("fstat(1)", r, &st);
  dirty_stack();
  memset(&st64, 0x5a, sizeof st64);
  r = fstat64(1, &st64);
  /* The cast relies on both structures having the same layout. */
  show_stat("fstat64(1)", r, (struct stat *)&st64);
  dirty_stack();
  memset(&st, 0x5a, sizeof st);
  r = stat("/", &st);
  show_stat("stat(/)", r, &st);
  dirty_stack();
  memset(&st64, 0x5a, sizeof st64);
  r = stat64("/rom", &st64);
  show_stat("stat64(/rom)", r, (struct stat *)&st64);
  dirty_stack();
  memset(&st, 0x5a, sizeof st);
  r = fstatat(AT_FDCWD, "rom", &st, 0);
  show_stat("fstatat(rom)", r, &st);
  int fd = open("/", O_RDONLY);
  memset(&st, 0x5a, sizeof st);
  r = fstatat(fd, "", &st, AT_EMPTY_PATH);
  show_stat("fstatat(/, \"\", AT_EMPTY_PATH)", r, &st);
  close(fd);
  /* A failing call leaves the caller's record as it was. */
  memset(&st, 0x5a, sizeof st);
  errno = 0;
  r = fstat(20, &st);
  /* st_uid stands for the whole record: it still holds the fill pattern if nothing was written
     there. */
  printf("fstat(20): %d %s, record kept %d\n", r, errno_name(errno), st.st_uid == 0x5a5a5a5a);
}

/* ------------------------------------------------------------------ empty paths */

static void empty_path(void) {
  struct stat st;
  /* POSIX makes an empty path fail with ENOENT rather than mean the current directory;
     AT_EMPTY_PATH below is the Linux exception, where the descriptor itself is meant. */
  CHECK("open(\"\")", open("", O_RDONLY));
  CHECK("open(\"\", O_DIRECTORY)", open("", O_RDONLY | O_DIRECTORY));
  CHECK("stat(\"\")", stat("", &st));
  CHECK("lstat(\"\")", lstat("", &st));
  CHECK("access(\"\")", access("", R_OK));
  CHECK("chdir(\"\")", chdir(""));
  CHECK("fstatat(AT_FDCWD, \"\", 0)", fstatat(AT_FDCWD, "", &st, 0));
  /* The descriptor number is printed too, so an earlier open that wrongly succeeded would also
     shift this line. */
  int root = CHECK("open(/)", open("/", O_RDONLY));
  CHECK("openat(/, \"\")", openat(root, "", O_RDONLY));
  if (CHECK("fstatat(/, \"\", AT_EMPTY_PATH)", fstatat(root, "", &st, AT_EMPTY_PATH)) == 0)
    printf("  mode %o\n", st.st_mode);
  close(root);
  errno = 0;
  DIR *d = opendir("");
  printf("opendir(\"\"): %s %s\n", d ? "opened" : "NULL", errno_name(errno));
  if (d) closedir(d);
  CHECK("open(rom/)", open("rom/", O_RDONLY));
}

/* ------------------------------------------------------------------ shared writable mappings */

static void shared_ro(void) {
  int fd = open(DATA, O_RDONLY);
  step("shared_write");
  /* A shared writable mapping would carry stores back to the file, which a read-only descriptor
     does not permit; mmap has EACCES for this. */
  CHECK_MAP("MAP_SHARED, PROT_READ|PROT_WRITE",
            mmap(NULL, PAGE, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0), 0);
  step("shared_read");
  char *r = CHECK_MAP("MAP_SHARED, PROT_READ", mmap(NULL, PAGE, PROT_READ, MAP_SHARED, fd, 0), 0);
  if (r != MAP_FAILED) printf("  \"%.10s\"\n", r);
  step("private_write");
  /* Allowed on the same descriptor, because stores go to a private copy of the page. */
  char *w = CHECK_MAP("MAP_PRIVATE, PROT_READ|PROT_WRITE",
                      mmap(NULL, PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0), 0);
  /* Placed before the first store, so whatever that store causes is not counted under
     private_write. */
  step("shared_end");
  if (w != MAP_FAILED) {
    w[0] = 'w';
    printf("  \"%.10s\"\n", w);
  }
  close(fd);
}

/* ------------------------------------------------------------------ long path rests */

/* The rest below "rom/" of the files tests/libc/vfs_long/<200 a>/<200 b>/<n f>: 488 bytes
   for n = 66, 489 for n = 67. */
static char *long_rest(char *buf, unsigned n) {
  /* sprintf returns 20, the length of the prefix. Two runs of 200 with their slashes add 402, so
     the rest has 422 + n bytes: 488 for 66. With the terminator, a buffer of 600 allows n up to
     177. */
  char *p = buf + sprintf(buf, "tests/libc/vfs_long/");
  memset(p, 'a', 200), p += 200, *p++ = '/';
  memset(p, 'b', 200), p += 200, *p++ = '/';
  memset(p, 'f', n), p += n, *p = '\0';
  return buf;
}

static void long_path(void) {
  static char rest[600], path[700], missing[700];
  struct stat st;
  for (unsigned n = 66; n <= 67; ++n) {
    long_rest(rest, n);
    snprintf(path, sizeof path, "/rom/%s", rest);
    printf("rest of %u bytes\n", (unsigned)strlen(rest));
    int fd = CHECK("  open", open(path, O_RDONLY));
    if (fd >= 0) close(fd);
    if (CHECK("  stat", stat(path, &st)) == 0) printf("    size %lld\n", (long long)st.st_size);
    CHECK("  access", access(path, R_OK));
    int rom = open("/rom", O_RDONLY);
    /* Names the same file relative to a descriptor, so the rest is passed as it is, without the
       "/rom/" in front. */
    fd = CHECK("  openat(rom)", openat(rom, rest, O_RDONLY));
    if (fd >= 0) close(fd);
    close(rom);
    /* For n = 66 the missing name's rest has 489 bytes, as long as the one that exists in the next
       round, so length and absence can be told apart. */
    snprintf(missing, sizeof missing, "%sx", path);
    CHECK("  open of a missing name one longer", open(missing, O_RDONLY));
  }
}

int main(int argc, char **argv) {
  static const struct { const char *name; void (*run)(void); } sections[] = {
    {"positions", positions}, {"root_cursor", root_cursor}, {"fixed_none", fixed_none},
    {"remap", remap},         {"status", status},           {"empty_path", empty_path},
    {"shared_ro", shared_ro}, {"long_path", long_path},
  };
  /* Without an argument the loop never starts, argv[1] is not read, and control falls through to
     the usage line. */
  for (unsigned i = 0; argc > 1 && i < sizeof sections / sizeof sections[0]; ++i)
    if (strcmp(argv[1], sections[i].name) == 0) {
      sections[i].run();
      return 0;
    }
  printf("usage: vfs_fix SECTION\n");
  return 2;
}
