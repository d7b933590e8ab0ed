/* Reporting for the file-call test programs: every check prints one line with the call's
   result, and errno's name when it failed, so that the expected console text states each
   outcome. */
#include <errno.h>
#include <stdio.h>

static const char *file_check_errno_name(int e) {
  static const struct { int e; const char *name; } names[] = {
    {EPERM, "EPERM"},   {ENOENT, "ENOENT"}, {EIO, "EIO"},       {EBADF, "EBADF"},
    {ENOMEM, "ENOMEM"}, {EACCES, "EACCES"}, {EFAULT, "EFAULT"}, {EBUSY, "EBUSY"},
    {EEXIST, "EEXIST"}, {EXDEV, "EXDEV"},   {ENODEV, "ENODEV"}, {ENOTDIR, "ENOTDIR"},
    {EISDIR, "EISDIR"}, {EINVAL, "EINVAL"}, {EMFILE, "EMFILE"}, {ENOTTY, "ENOTTY"},
    {EFBIG, "EFBIG"},   {ESPIPE, "ESPIPE"}, {EROFS, "EROFS"},   {ERANGE, "ERANGE"},
  };
  for (unsigned i = 0; i < sizeof names / sizeof names[0]; ++i)
    if (names[i].e == e) return names[i].name;
  return "?";
}

/* Prints "what: r", or "what: -1 ENAME" for a failure. */
static long file_check(const char *what, long r) {
  if (r == -1)
    printf("%s: -1 %s\n", what, file_check_errno_name(errno));
  else
    printf("%s: %ld\n", what, r);
  return r;
}

/* Evaluates a call with errno cleared first, so that a stale errno cannot pass. */
#define CHECK(what, call) (errno = 0, file_check(what, (long)(call)))

/* A program's groups of checks; each run of the program performs the group named by its
   first argument (a fresh program for each), or all of them in order. */
struct file_section {
  const char *name;
  void (*run)(void);
};

static int file_run_sections(int argc, char **argv, const struct file_section *s, unsigned n) {
  for (unsigned i = 0; i < n; ++i)
    if (argc < 2 || __builtin_strcmp(argv[1], s[i].name) == 0) {
      s[i].run();
      if (argc >= 2) return 0;
    }
  if (argc < 2) return 0;
  printf("no section %s\n", argv[1]);
  return 2;
}

#define FILE_SECTIONS(...)                                                        \
  int main(int argc, char **argv) {                                               \
    static const struct file_section sections[] = {__VA_ARGS__};                  \
    return file_run_sections(argc, argv, sections, sizeof sections / sizeof sections[0]); \
  }
