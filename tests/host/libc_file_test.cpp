// The POSIX file calls of our libc, seen from C programs (rom/tests/libc/file_fd, file_path,
// file_fake): every check prints the call's result, or -1 and errno's name, so each case
// states the outcomes it expects. Each case is a fresh run of one program section.
//
// file_fd: descriptors on the console, a rom file of ten bytes ("0123456789"), the root
// directory and descriptors that are not open. file_path: the path calls over the built-in
// directories, the working-directory text, the calls without file-system support.
// file_fake: a file system that reports what reaches it (mounted at fake and at auto).
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "sim_fixture.hpp"

namespace {

struct Section {
  const char* program;
  const char* name;
  const char* console;
};

void PrintTo(const Section& s, std::ostream* os) { *os << s.program << " " << s.name; }

// Points worth knowing when reading the texts:
// - descriptors: a fresh program has 0..2 (the console) in use, so the lowest free one is 3
//   whatever minimum F_DUPFD names; 50 descriptors in all; dup2 beyond 49 or below 0 and
//   close of a free descriptor fail with EBADF.
// - defaults: a file that lacks an operation answers with that operation's default error
//   (read/write EISDIR, lseek ESPIPE, fsync/ftruncate/fstat/fchmod/ioctl EINVAL, the
//   directory calls ENOTDIR, symlink EPERM, utime* EROFS).
// - stat copies the record without the link count; stat64 keeps it.
// - directories seek: lseek moves their listing cursor.
// - open passes its mode only with O_CREAT; a path's leading slashes select the root and are
//   dropped, and the rest after a mount point reaches the mounted directory.
// - rename across two file systems is refused with EXDEV; symlink's target is passed as given.
// - getcwd reports the text chdir built, without normalising, and fchdir leaves it alone.
const Section sections[] = {
    {"file_fd", "descriptors", R"(fcntl(1, F_DUPFD, 10): 3
fcntl(1, F_DUPFD_CLOEXEC, 0): 4
close(3): 0
close(3) again: -1 EBADF
close(4): 0
close(4) again: -1 EBADF
close(40) never open: -1 EBADF
close(-1): -1 EBADF
dup2(1, 60): -1 EBADF
dup2(1, -1): -1 EBADF
dup2(7, 4) from a free descriptor: -1 EBADF
dup2(1, 1): 1
dup2(1, 9): 9
written through 9
write(9): 18
dup(1) takes the lowest free: 3
close(9): 0
close(3): 0
close(0): 0
dup(2) reuses 0: 0
dups until full: 47, then EMFILE
dup(1) after closing them: 3
)"},
    {"file_fd", "control", R"(fcntl(1, F_GETFD): 0
fcntl(1, F_SETFD): 0
fcntl(1, F_GETFL): 2
fcntl(1, F_SETFL): 0
fcntl(1, F_GETOWN): 0
fcntl(1, F_GETSIG): 0
fcntl(1, F_GETLK): -1 EINVAL
fcntl(1, F_SETLK): -1 EINVAL
fcntl(1, F_SETLKW): -1 EINVAL
fcntl(1, F_SETOWN): -1 EINVAL
fcntl(1, 1234): -1 EINVAL
fcntl(45, F_GETFD): -1 EBADF
lockf(1, F_LOCK, 0): -1 EINVAL
lockf(-5, F_TEST, 0): -1 EINVAL
)"},
    {"file_fd", "bad", R"(read(20): -1 EBADF
write(20): -1 EBADF
readv(20): -1 EBADF
pread(20): -1 EBADF
pwrite64(20): -1 EBADF
lseek(20): -1 EBADF
ftruncate(20): -1 EBADF
fsync(20): -1 EBADF
fstat(20): -1 EBADF
fchmod(20): -1 EBADF
ioctl(20): -1 EBADF
fchdir(20): -1 EBADF
dup(20): -1 EBADF
)"},
    {"file_fd", "console", R"(lseek(1, 0, SEEK_CUR): -1 ESPIPE
fsync(1): -1 EINVAL
fdatasync(1): -1 EINVAL
ftruncate(1, 0): -1 EINVAL
fchmod(1, 0600): -1 EINVAL
fstat(1): 0
  mode 666
)"},
    {"file_fd", "data", R"(open(/rom/tests/libc/file_data.txt): 3
read 4: 4
  "0123"
readv 3+2: 5
  "456" "78"
pread 4 at 2: 4
  "2345"
read 4 after pread: 1
  "9"
read at the end: 0
preadv 3+2 at 8: 2
lseek(0, SEEK_END): 10
lseek64(-11, SEEK_END): -1 EINVAL
lseek(4, SEEK_SET): 4
ioctl(FIONREAD): 0
  6 left
ioctl(TCGETS): -1 ENOTTY
write: -1 EROFS
writev: -1 EROFS
pwrite: -1 EROFS
ftruncate: -1 EINVAL
fstat: 0
  mode 100644 size 10 blksize 4096 blocks 4096 nlink 0
fstat64: 0
  mode 100644 size 10
close: 0
)"},
    {"file_fd", "bulk", R"(open(libc.so): 3
  416 reads, 0 wrong
close: 0
)"},
    {"file_fd", "directory", R"(open(/): 3
read(/): -1 EISDIR
write(/): -1 EISDIR
lseek(/): 0
ioctl(/, FIONREAD): -1 EINVAL
fstat(/): 0
  mode 40700
close(/): 0
readdir(/): rom listed, type 4
readdir(/rom/tests/libc): file_data.txt listed, type 0
)"},
    {"file_path", "open", R"(open(/): 3
  mode 40700
open(//rom): 3
  mode 40700
open(rom/nosuch): -1 ENOENT
open(nosuch): -1 ENOENT
openat(30, rom): -1 EBADF
openat(30, /rom): 3
openat(rom, tests/libc/file_data.txt): 4
  size 10
openat(AT_FDCWD, rom): 3
)"},
    {"file_path", "status", R"(/: 0
  mode 40700 size 0
rom: 0
  mode 40700 size 0
rom/tests/libc/file_data.txt: 0
  mode 100644 size 10
///rom/tests/libc/file_data.txt: 0
  mode 100644 size 10
stat64: 0
  mode 100644 size 10
lstat: 0
  size 10
stat(nosuch): -1 ENOENT
access(rom, R_OK): 0
access(rom, W_OK): -1 EACCES
access(nosuch, F_OK): -1 ENOENT
faccessat(30, rom): -1 EBADF
faccessat(30, /rom): 0
faccessat(rom, tests): 0
)"},
    {"file_path", "unsupported", R"(chmod: -1 EINVAL
readlink: -1 EINVAL
utime: -1 EROFS
utimes: -1 EROFS
truncate: -1 EINVAL
truncate(nosuch): -1 ENOENT
unlink: -1 ENOTDIR
mkdir: -1 ENOTDIR
rmdir: -1 ENOTDIR
rename: -1 ENOTDIR
link: -1 ENOTDIR
symlink: -1 EPERM
fchmodat: -1 ENOTDIR
utimensat: -1 EROFS
utimensat(30, rom): -1 EBADF
chroot: -1 EIO
mkfifo: -1 EPERM
mknod: -1 EINVAL
chown: -1 EINVAL
fchown: -1 EINVAL
lchown: -1 EINVAL
)"},
    {"file_path", "cwd", R"(getcwd(buf, 0): -1 EINVAL
getcwd(buf, 1): -1 ERANGE
getcwd(NULL, 1): -1 ERANGE
getcwd(buf, 2): 0
  "/"
start: getcwd "/"
chdir(nosuch): -1 ENOENT
after a failed chdir: getcwd "/"
chdir(rom): 0
chdir(tests): 0
relative twice: getcwd "/rom/tests"
open(libc/file_data.txt) from there: 3
chdir(/rom/tests/libc): 0
absolute: getcwd "/rom/tests/libc"
getcwd(buf, 15): -1 ERANGE
getcwd(buf, 16): 0
  "/rom/tests/libc"
getcwd(NULL, 64): "/rom/tests/libc"
access(file_data.txt) from there: 0
fchdir(/): 0
fchdir keeps the text: getcwd "/rom/tests/libc"
access(rom) after fchdir: 0
chdir(/): 0
back: getcwd "/"
)"},
    {"file_path", "statfs", R"(orvel-statfs(/any/where, ...): to be implemented
statfs: 0
  type 6c76724f bsize 4096 blocks 2 bfree 0 files 2 namelen 16 frsize 16 flags 0 spare aaaaaaaaaaaaaaaa
orvel-statfs64(rom, ...): to be implemented
statfs64: 0
  bsize 4096
orvel-statvfs(nosuch, ...): to be implemented
statvfs: 0
  bsize 4096 frsize 16 blocks 2 files 2 favail 0 fsid 0 flag 0 namemax 16
orvel-statvfs64(/, ...): to be implemented
statvfs64: 0
orvel-fstatvfs(7, ...): to be implemented
fstatvfs: 0
orvel-fstatvfs(1, ...): to be implemented
fstatvfs64: 0
  namemax 16
)"},
    {"file_fake", "mount", R"(mount auto, no types: -1 ENODEV
types registered: 0 0
denyfs: mount "src" flags=0
mount denyfs: -1 EACCES
fakefs: mount "src" flags=0x7
mount fakefs: 0
fakefs: mount "src" flags=0
mount fakefs again: -1 EINVAL
denyfs: mount "src2" flags=0
fakefs: mount "src2" flags=0
mount auto: 0
)"},
    {"file_fake", "open", R"(fake: get_entry "x" flags=0 mode=0
open(fake/x, O_RDONLY, 0777): 3
x: unlock_all_locks
fake: get_entry "x" flags=0x41 mode=0777
open(fake/x, O_CREAT|O_WRONLY, 0777): 3
x: unlock_all_locks
fake: get_entry "y" flags=0x42 mode=0640
open64(auto/y, O_CREAT|O_RDWR, 0640): 3
fake: get_entry "y" flags=0 mode=0
open(//fake//y): 3
fake: get_entry "missing" flags=0 mode=0
open(fake/missing): -1 ENOENT
fake: get_entry "" flags=0x4000 mode=0
open(/fake): 3
fake: get_entry "z" flags=0x40 mode=0600
openat(fake, z, O_CREAT, 0600): 4
fake: get_entry "z" flags=0 mode=0
openat(fake, z, O_RDONLY, 0600): 4
fake: faccessat "q" 4 0
faccessat(fake, q): 0
)"},
    {"file_fake", "status", R"(fake: get_entry "plain" flags=0 mode=0
stat(fake/plain): -1 EINVAL
fake: get_entry "x" flags=0 mode=0
stat(fake/x): 0
  mode 100600 size 33 nlink 5 mtime 11.7
fake: get_entry "x" flags=0 mode=0
stat64(fake/x): 0
  nlink 5 mtime 11.7
fake: get_entry "x" flags=0 mode=0
readlink(fake/x): 6
  "target"
fake: get_entry "plain" flags=0 mode=0
readlink(fake/plain): -1 EINVAL
fake: get_entry "x" flags=0 mode=0
x: ftruncate64 9
truncate(fake/x, 9): -1 EFBIG
fake: get_entry "x" flags=0 mode=0
chmod(fake/x): -1 EINVAL
fake: get_entry "x" flags=0 mode=0
utime(fake/x): -1 EROFS
)"},
    {"file_fake", "dir", R"(fake: unlink "u"
unlink(fake/u): 0
fake: mkdir "m" 0750
mkdir(/fake/m, 0750): 0
fake: rmdir "r"
rmdir(fake/r): -1 EBUSY
fake: rename "a" "b"
rename(fake/a, /fake/b): 0
rename(fake/a, rom/b): -1 EXDEV
fake: link "a" "c"
link(fake/a, fake/c): 0
fake: symlink "/t/x" "l"
symlink(/t/x, fake/l): 0
fake: fchmodat "q" 0600 0
fchmodat(fake/q, 0600): 0
fake: utimensat "q" now 0
utimensat(fake/q): 0
fake: unlink ""
unlink(fake): 0
fake: unlink "v"
unlink(auto/v): 0
)"},
    {"file_fake", "fd", R"(fake: get_entry "x" flags=0x2 mode=0
open(fake/x): 3
x: preadv count=1 len=8 offset=1234
pread(8 at 1234): 8
pwrite: -1 EISDIR
read: -1 EISDIR
x: lseek64 5 1
lseek(5, SEEK_CUR): 6
x: ftruncate64 9
ftruncate(9): -1 EFBIG
fsync: 0
fdatasync: -1 EINVAL
x: ioctl 0x1234 77
ioctl(0x1234, 77): 5
fcntl(F_GETFL): 2050
x: set_status_flags 0x800
fcntl(F_SETFL, O_NONBLOCK): 0
fchmod: -1 EINVAL
dup2(fd, fd): 3
dup(fd): 4
dup2(fd, second): 4
x: unlock_all_locks
dup2(1, second): 4
close(second): 0
x: unlock_all_locks
close(fd): 0
close(fd) again: -1 EBADF
fake: get_entry "plain" flags=0 mode=0
open(fake/plain): 3
lseek(plain): -1 ESPIPE
read(plain): -1 EISDIR
ioctl(plain): -1 EINVAL
fcntl(plain, F_GETFL): 0
fcntl(plain, F_SETFL): 0
close(plain): 0
)"},
    {"file_fake", "cwd", R"(fake: get_entry "" flags=0 mode=0
chdir(fake): 0
fake: get_entry "b" flags=0 mode=0
chdir(b): 0
fake: get_entry ".." flags=0 mode=0
chdir(..): 0
a, b, ..: getcwd "/fake/b/.."
fake: get_entry "w" flags=0 mode=0
open(w) in the fake directory: 4
fchdir(rom): 0
fchdir: getcwd "/fake/b/.."
access(tests) in rom: 0
)"},
};

class LibcFileSection : public testing::TestWithParam<Section> {};

TEST_P(LibcFileSection, ReportsTheExpectedResults) {
  const Section& s = GetParam();
  auto r = Vqtest::run_guest(std::string("tests/libc/") + s.program, {s.name});
  EXPECT_EQ(r.console, s.console);
  EXPECT_EQ(r.exit_status, 0);
}

INSTANTIATE_TEST_SUITE_P(LibcFile, LibcFileSection, testing::ValuesIn(sections),
                         [](const testing::TestParamInfo<Section>& i) {
                           return std::string(i.param.program + 5) + "_" + i.param.name;
                         });

// mount of a type that is neither registered nor provided by a plugin: the VFS object's
// plugin search finds nothing and mount fails with ENODEV.
TEST(LibcFile, MountOfAnUnknownTypeFailsWithEnodev) {
  auto r = Vqtest::run_guest("tests/libc/file_fake", {"unknown-type"});
  EXPECT_EQ(r.console, "mount nosuchfs: -1 ENODEV\n");
  EXPECT_EQ(r.exit_status, 0);
}

}  // namespace
