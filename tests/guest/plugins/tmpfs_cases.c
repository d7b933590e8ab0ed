/* File-system plugins from a program on libc.so: types mounted by name (loaded on demand
   from liborvelvfs-fs-<type>.so), unknown types, the "auto" type, and the tmpfs plugin
   through the POSIX calls, stdio and mmap, with files that outgrow their first dataspace
   and mounts that run out of room. One case per run (argv[1]); before each step the host
   test reads from the IPC trace, a line "== <step>" goes to the console. */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <utime.h>

#include "../libc/case_check.h"

#define CHECK_ERR(call, e)                 \
  do {                                     \
    errno = 0;                             \
    CHECK_EQ((long long)(call), -1);       \
    CHECK_EQ(errno, e);                    \
  } while (0)

static int tmp_mount(const char *target, const char *data) {
  return mount("tmpfs", target, "tmpfs", 0, data);
}

/* The byte at offset i of the large files. */
static unsigned char pattern(unsigned long i) { return (unsigned char)(i * 7 + (i >> 12)); }

/* Link counts, which the 64-bit and the narrow records must report alike (-2 if not). */
static long long nlink_of(const char *path) {
  struct stat64 st;
  struct stat narrow;
  if (stat64(path, &st) != 0 || stat(path, &narrow) != 0) return -1;
  return narrow.st_nlink == st.st_nlink ? (long long)st.st_nlink : -2;
}

static long long fnlink(int fd) {
  struct stat64 st;
  struct stat narrow;
  if (fstat64(fd, &st) != 0 || fstat(fd, &narrow) != 0) return -1;
  return narrow.st_nlink == st.st_nlink ? (long long)st.st_nlink : -2;
}

static int read_all(int fd, char *buf, size_t size) {
  ssize_t n = pread(fd, buf, size, 0);
  return (int)n;
}

/* ---- types: by name, unknown, loaded once ------------------------------------------- */

static void types(void) {
  char name63[64], name62[63];
  memset(name63, 'q', 63), name63[63] = 0;
  memset(name62, 'q', 62), name62[62] = 0;
  printf("== unknown\n");
  CHECK_ERR(mount("none", "m", "nosuch", 0, 0), ENODEV);
  printf("== name62\n");
  CHECK_ERR(mount("none", "m", name62, 0, 0), ENODEV);
  printf("== name63\n");
  CHECK_ERR(mount("none", "m", name63, 0, 0), ENODEV);
  CHECK_ERR(mount("none", "m", "", 0, 0), ENODEV);
  printf("== renamed\n");
  /* The plugin loads but registers another name: that name is known from then on. */
  CHECK_ERR(mount("none", "m", "fxother", 0, 0), ENODEV);
  CHECK_EQ(mount("src", "m", "fxrenamed", 0, 0), 0);
  CHECK_ERR(mount("none", "m2", "fxother", 0, 0), ENODEV);
  printf("== deny\n");
  CHECK_ERR(mount("none", "m3", "fxdeny", 0, 0), EACCES);
  printf("== tmpfs\n");
  CHECK_EQ(tmp_mount("tmp", 0), 0);
  printf("== tmpfs2\n");
  CHECK_EQ(tmp_mount("tmp2", 0), 0);
  CHECK_ERR(tmp_mount("tmp", 0), EINVAL);  /* mounted there already */
  CHECK_ERR(tmp_mount("t3", "size=12q"), EINVAL);
  CHECK_ERR(tmp_mount("t3", "colour=red"), EINVAL);
  printf("== done\n");
  /* Two mounts, two file systems. */
  int fd = open("/tmp/only-here", O_CREAT | O_WRONLY, 0600);
  CHECK(fd >= 0);
  close(fd);
  CHECK_EQ(access("/tmp/only-here", F_OK), 0);
  CHECK_ERR(access("/tmp2/only-here", F_OK), ENOENT);
  struct stat a, b;
  CHECK_EQ(stat("/tmp", &a), 0);
  CHECK_EQ(stat("/tmp2", &b), 0);
  CHECK(a.st_dev != b.st_dev);
  CHECK_EQ(a.st_mode, S_IFDIR | 01777);
}

/* ---- auto: every registered type in turn, newest first ---------------------------- */

static void auto_type(void) {
  CHECK_ERR(mount("src", "a0", "auto", 0, 0), ENODEV);  /* nothing registered */
  CHECK_EQ(tmp_mount("tmp", 0), 0);
  CHECK_ERR(mount("none", "d", "fxdeny", 0, 0), EACCES);
  /* fxdeny (newest) refuses; tmpfs takes it. */
  printf("== auto\n");
  CHECK_EQ(mount("src", "a1", "auto", 0, 0), 0);
  int fd = open("/a1/f", O_CREAT | O_RDWR, 0600);
  CHECK(fd >= 0);
  CHECK_EQ(write(fd, "auto", 4), 4);
  close(fd);
  struct stat st;
  CHECK_EQ(stat("/a1/f", &st), 0);
  CHECK_EQ(st.st_size, 4);
  /* Every type fails at a taken target: the attempts' own errors are not reported. */
  printf("== auto_taken\n");
  CHECK_ERR(mount("src", "a1", "auto", 0, 0), ENODEV);
}

/* ---- posix: files, directories, links, times, status records --------------------------- */

static void posix(void) {
  CHECK_EQ(tmp_mount("tmp", 0), 0);
  struct stat st, root;
  CHECK_EQ(stat("/tmp", &root), 0);
  CHECK_EQ(root.st_mode, S_IFDIR | 01777);
  CHECK_EQ(nlink_of("/tmp"), 2);

  int fd = open("/tmp/a", O_CREAT | O_RDWR, 0640);
  CHECK(fd >= 0);
  CHECK_EQ(write(fd, "hello world", 11), 11);
  CHECK_EQ(lseek(fd, 6, SEEK_SET), 6);
  char buf[64] = {0};
  CHECK_EQ(read(fd, buf, sizeof buf), 5);
  CHECK_EQ(memcmp(buf, "world", 5), 0);
  CHECK_EQ(read(fd, buf, sizeof buf), 0);
  CHECK_EQ(pwrite(fd, "W", 1, 6), 1);
  CHECK_EQ(pread(fd, buf, 11, 0), 11);
  CHECK_EQ(memcmp(buf, "hello World", 11), 0);
  CHECK_EQ(fstat(fd, &st), 0);
  CHECK_EQ(st.st_mode, S_IFREG | 0640);
  CHECK_EQ(st.st_size, 11);
  CHECK_EQ(fnlink(fd), 1);
  CHECK_EQ(st.st_blksize, 4096);
  CHECK_EQ(st.st_blocks, 8);
  CHECK_EQ(st.st_dev, root.st_dev);
  CHECK(st.st_ino != root.st_ino && st.st_ino != 0);
  CHECK_EQ(fsync(fd), 0);
  CHECK_EQ(fdatasync(fd), 0);
  struct pollfd pf = {fd, POLLIN | POLLOUT | POLLPRI, 0};
  CHECK_EQ(poll(&pf, 1, 0), 1);
  CHECK_EQ(pf.revents, POLLIN | POLLOUT);
  CHECK_EQ(lseek(fd, 0, SEEK_END), 11);
  CHECK_ERR(lseek(fd, -12, SEEK_END), EINVAL);
  /* Growing by seeking and writing leaves zeros between. */
  CHECK_EQ(pwrite(fd, "!", 1, 20), 1);
  CHECK_EQ(pread(fd, buf, 21, 0), 21);
  CHECK_EQ(memcmp(buf, "hello World\0\0\0\0\0\0\0\0\0!", 21), 0);
  CHECK_EQ(ftruncate(fd, 5), 0);
  CHECK_EQ(ftruncate(fd, 8), 0);
  CHECK_EQ(pread(fd, buf, 64, 0), 8);
  CHECK_EQ(memcmp(buf, "hello\0\0\0", 8), 0);
  CHECK_EQ(truncate("/tmp/a", 4), 0);
  CHECK_EQ(stat("/tmp/a", &st), 0);
  CHECK_EQ(st.st_size, 4);

  /* Open flags. */
  CHECK_ERR(open("/tmp/a", O_CREAT | O_EXCL | O_RDWR, 0600), EEXIST);
  CHECK_ERR(open("/tmp/a", O_RDONLY | O_DIRECTORY), ENOTDIR);
  CHECK_ERR(open("/tmp/a/", O_RDONLY), ENOTDIR);
  CHECK_ERR(open("/tmp/a/x", O_RDONLY), ENOTDIR);
  CHECK_ERR(open("/tmp/none", O_RDONLY), ENOENT);
  CHECK_ERR(open("/tmp/none/x", O_CREAT | O_RDWR, 0600), ENOENT);
  CHECK_ERR(open("/tmp", O_RDWR), EISDIR);
  char longname[5 + 257];
  strcpy(longname, "/tmp/");
  memset(longname + 5, 'n', 256), longname[5 + 256] = 0;
  CHECK_ERR(open(longname, O_CREAT | O_RDWR, 0600), ENAMETOOLONG);
  longname[5 + 255] = 0;
  int ln = open(longname, O_CREAT | O_RDWR, 0600);
  CHECK(ln >= 0);
  close(ln);
  CHECK_EQ(unlink(longname), 0);
  int ro = open("/tmp/a", O_RDONLY);
  CHECK(ro >= 0);
  CHECK_ERR(write(ro, "x", 1), EBADF);
  close(ro);
  int ap = open("/tmp/a", O_WRONLY | O_APPEND);
  CHECK_EQ(lseek(ap, 0, SEEK_SET), 0);
  CHECK_EQ(write(ap, "++", 2), 2);
  CHECK_EQ(fcntl(ap, F_GETFL) & O_APPEND, O_APPEND);
  close(ap);
  CHECK_EQ(pread(fd, buf, 64, 0), 6);
  CHECK_EQ(memcmp(buf, "hell++", 6), 0);
  int tr = open("/tmp/a", O_WRONLY | O_TRUNC);
  CHECK(tr >= 0);
  close(tr);
  CHECK_EQ(fstat(fd, &st), 0);
  CHECK_EQ(st.st_size, 0);
  CHECK_EQ(lseek(fd, 0, SEEK_SET), 0);
  CHECK_EQ(write(fd, "again", 5), 5);

  /* Permissions of the owner. */
  CHECK_EQ(chmod("/tmp/a", 0400), 0);
  CHECK_ERR(access("/tmp/a", W_OK), EACCES);
  CHECK_EQ(access("/tmp/a", R_OK), 0);
  CHECK_ERR(open("/tmp/a", O_WRONLY), EACCES);
  CHECK_EQ(fchmod(fd, 0600), 0);
  CHECK_EQ(access("/tmp/a", R_OK | W_OK), 0);
  CHECK_EQ(stat("/tmp/a", &st), 0);
  CHECK_EQ(st.st_mode, S_IFREG | 0600);

  /* Times: set, then moved on by a write. */
  struct utimbuf ut = {1000, 2000};
  CHECK_EQ(utime("/tmp/a", &ut), 0);
  CHECK_EQ(stat("/tmp/a", &st), 0);
  CHECK_EQ(st.st_atime, 1000);
  CHECK_EQ(st.st_mtime, 2000);
  struct timeval tv[2] = {{3000, 5}, {4000, 7}};
  CHECK_EQ(utimes("/tmp/a", tv), 0);
  CHECK_EQ(stat("/tmp/a", &st), 0);
  CHECK_EQ(st.st_mtime, 4000);
  struct timespec ts[2] = {{0, UTIME_OMIT}, {5000, 9}};
  CHECK_EQ(utimensat(AT_FDCWD, "/tmp/a", ts, 0), 0);
  CHECK_EQ(stat("/tmp/a", &st), 0);
  CHECK_EQ(st.st_atime, 3000);
  CHECK_EQ(st.st_mtime, 5000);
  CHECK(st.st_ctim.tv_sec != 5000 || st.st_ctim.tv_nsec != 9);
  CHECK_EQ(pread(fd, buf, 1, 0), 1);
  CHECK_EQ(fstat(fd, &st), 0);
  CHECK(st.st_atime != 3000);               /* read just now */
  CHECK_EQ(st.st_mtime, 5000);
  CHECK_EQ(write(fd, "!", 1), 1);
  struct stat after;
  CHECK_EQ(fstat(fd, &after), 0);
  CHECK(after.st_mtime >= st.st_ctime);
  CHECK_EQ(after.st_size, 6);

  /* Directories, renames and links. */
  CHECK_EQ(mkdir("/tmp/d", 0755), 0);
  CHECK_ERR(mkdir("/tmp/d", 0755), EEXIST);
  CHECK_ERR(mkdir("/tmp/none/d", 0755), ENOENT);
  CHECK_EQ(nlink_of("/tmp"), 3);
  CHECK_EQ(rename("/tmp/a", "/tmp/d/b"), 0);
  CHECK_ERR(stat("/tmp/a", &st), ENOENT);
  CHECK_EQ(stat("/tmp/d/b", &st), 0);
  CHECK_EQ(st.st_size, 6);
  CHECK_EQ(link("/tmp/d/b", "/tmp/c"), 0);
  CHECK_EQ(nlink_of("/tmp/c"), 2);
  CHECK_ERR(link("/tmp/d", "/tmp/e"), EPERM);
  CHECK_ERR(link("/tmp/c", "/tmp/d/b"), EEXIST);
  CHECK_EQ(unlink("/tmp/c"), 0);
  CHECK_EQ(fnlink(fd), 1);
  CHECK_ERR(unlink("/tmp/c"), ENOENT);
  CHECK_ERR(unlink("/tmp/d"), EISDIR);
  CHECK_ERR(rmdir("/tmp/d"), ENOTEMPTY);
  CHECK_ERR(rmdir("/tmp/d/b"), ENOTDIR);
  CHECK_EQ(mkdir("/tmp/d/sub", 0700), 0);
  CHECK_ERR(rename("/tmp/d", "/tmp/d/sub/x"), EINVAL);
  CHECK_ERR(rename("/tmp/d/b", "/tmp/d/sub"), EISDIR);
  CHECK_ERR(rename("/tmp/d/sub", "/tmp/d/b"), ENOTDIR);
  CHECK_ERR(rename("/tmp/d/b", "/rom/b"), EXDEV);
  /* Replacing a file drops the old one; a directory moves with what is in it. */
  int o = open("/tmp/d/old", O_CREAT | O_WRONLY, 0600);
  CHECK_EQ(write(o, "old", 3), 3);
  close(o);
  CHECK_EQ(rename("/tmp/d/old", "/tmp/d/b"), 0);
  CHECK_EQ(stat("/tmp/d/b", &st), 0);
  CHECK_EQ(st.st_size, 3);
  CHECK_EQ(fnlink(fd), 0);                  /* unlinked by the rename, still open */
  CHECK_EQ(pread(fd, buf, 64, 0), 6);
  CHECK_EQ(rename("/tmp/d", "/tmp/moved"), 0);
  CHECK_EQ(access("/tmp/moved/sub", F_OK), 0);
  CHECK_EQ(access("/tmp/moved/sub/..", F_OK), 0);
  CHECK_EQ(stat("/tmp/moved/sub/../b", &st), 0);
  CHECK_EQ(st.st_size, 3);
  close(fd);

  /* Symbolic links: followed when opened, read by readlink. */
  CHECK_EQ(symlink("moved/b", "/tmp/l"), 0);
  CHECK_EQ(symlink("nowhere", "/tmp/dangling"), 0);
  CHECK_EQ(symlink("moved", "/tmp/ldir"), 0);
  CHECK_ERR(symlink("x", "/tmp/l"), EEXIST);
  CHECK_EQ(readlink("/tmp/l", buf, sizeof buf), 7);
  CHECK_EQ(memcmp(buf, "moved/b", 7), 0);
  CHECK_EQ(readlink("/tmp/dangling", buf, 3), 3);
  CHECK_EQ(memcmp(buf, "now", 3), 0);
  CHECK_ERR(readlink("/tmp/moved/b", buf, sizeof buf), EINVAL);
  fd = open("/tmp/l", O_RDONLY);
  CHECK(fd >= 0);
  CHECK_EQ(read(fd, buf, sizeof buf), 3);
  CHECK_EQ(memcmp(buf, "old", 3), 0);
  close(fd);
  CHECK_EQ(stat("/tmp/ldir/sub", &st), 0);
  CHECK_EQ(st.st_mode, S_IFDIR | 0700);
  CHECK_EQ(stat("/tmp/dangling", &st), 0);
  CHECK_EQ(st.st_mode, S_IFLNK | 0777);
  CHECK_ERR(open("/tmp/dangling", O_RDWR), ENOENT);
  CHECK_EQ(symlink("/rom/tests/libc/file_data.txt", "/tmp/abs"), 0);
  fd = open("/tmp/abs", O_RDONLY);
  CHECK(fd >= 0);
  CHECK_EQ(read(fd, buf, 10), 10);
  CHECK_EQ(memcmp(buf, "0123456789", 10), 0);
  close(fd);
  CHECK_EQ(symlink("loop2", "/tmp/loop1"), 0);
  CHECK_EQ(symlink("loop1", "/tmp/loop2"), 0);
  CHECK_ERR(open("/tmp/loop1", O_RDWR), ELOOP);
  CHECK_EQ(unlink("/tmp/loop1"), 0);

  /* Listing: ".", "..", then the entries in the order they were made. */
  DIR *dir = opendir("/tmp");
  CHECK(dir != NULL);
  char names[256] = "";
  struct dirent *e;
  long pos_after_two = -1;
  int count = 0;
  while ((e = readdir(dir))) {
    strcat(names, e->d_name);
    strcat(names, e->d_type == DT_DIR ? "/ " : e->d_type == DT_LNK ? "@ " : " ");
    if (++count == 2)
      pos_after_two = telldir(dir);
  }
  printf("listing: %s\n", names);
  CHECK_EQ(strcmp(names, "./ ../ moved/ l@ dangling@ ldir@ abs@ loop2@ "), 0);
  seekdir(dir, pos_after_two);
  e = readdir(dir);
  CHECK(e && strcmp(e->d_name, "moved") == 0);
  rewinddir(dir);
  e = readdir(dir);
  CHECK(e && strcmp(e->d_name, ".") == 0);
  closedir(dir);

  CHECK_EQ(rmdir("/tmp/moved/sub"), 0);
  CHECK_ERR(rmdir("/tmp/moved/sub"), ENOENT);
  CHECK_EQ(unlink("/tmp/moved/b"), 0);
  CHECK_EQ(rmdir("/tmp/moved"), 0);
  CHECK_ERR(rmdir("/tmp"), EBUSY);
  CHECK_EQ(nlink_of("/tmp"), 2);
  /* A read-only mount: found and read, never changed. */
  CHECK_EQ(mount("tmpfs", "ro", "tmpfs", MS_RDONLY, 0), 0);
  CHECK_ERR(open("/ro/f", O_CREAT | O_RDWR, 0600), EROFS);
  CHECK_ERR(mkdir("/ro/d", 0700), EROFS);
  CHECK_ERR(symlink("x", "/ro/l"), EROFS);
  CHECK_ERR(chmod("/ro", 0700), EROFS);
  CHECK_ERR(access("/ro", W_OK), EROFS);
  CHECK_EQ(access("/ro", R_OK), 0);
  /* The working directory inside the mount. */
  CHECK_EQ(chdir("/tmp"), 0);
  fd = open("rel", O_CREAT | O_RDWR, 0600);
  CHECK(fd >= 0);
  close(fd);
  CHECK_EQ(access("/tmp/rel", F_OK), 0);
}

/* ---- stdio: tmpfile, mkstemp, fopen ------------------------------------------------- */

static void stdio_case(void) {
  /* Nothing is mounted at /tmp until the program mounts it. */
  errno = 0;
  CHECK(tmpfile() == NULL);
  CHECK_EQ(tmp_mount("tmp", 0), 0);

  FILE *t = tmpfile();
  CHECK(t != NULL);
  CHECK(fputs("line one\nline two\n", t) >= 0);
  rewind(t);
  char line[64];
  CHECK(fgets(line, sizeof line, t) != NULL);
  CHECK_EQ(strcmp(line, "line one\n"), 0);
  CHECK_EQ(fclose(t), 0);

  char name[] = "/tmp/stXXXXXX";
  int fd = mkstemp(name);
  CHECK(fd >= 0);
  CHECK_EQ(strncmp(name, "/tmp/st", 7), 0);
  CHECK(strcmp(name + 7, "XXXXXX") != 0);
  struct stat st;
  CHECK_EQ(fstat(fd, &st), 0);
  CHECK_EQ(st.st_mode, S_IFREG | 0600);
  CHECK_EQ(write(fd, "temp", 4), 4);
  close(fd);
  CHECK_EQ(unlink(name), 0);

  FILE *f = fopen("/tmp/x", "w+");
  CHECK(f != NULL);
  for (int i = 0; i < 1000; i++)
    fprintf(f, "%04d\n", i);
  CHECK_EQ(fseek(f, 5 * 500, SEEK_SET), 0);
  int v = -1;
  CHECK_EQ(fscanf(f, "%d", &v), 1);
  CHECK_EQ(v, 500);
  CHECK_EQ(fclose(f), 0);
  f = fopen("/tmp/x", "a");
  CHECK(f != NULL);
  fputs("end\n", f);
  CHECK_EQ(fclose(f), 0);
  CHECK_EQ(stat("/tmp/x", &st), 0);
  CHECK_EQ(st.st_size, 5004);
  f = fopen("/tmp/x", "r");
  CHECK_EQ(fseek(f, -4, SEEK_END), 0);
  CHECK(fgets(line, sizeof line, f) != NULL);
  CHECK_EQ(strcmp(line, "end\n"), 0);
  fclose(f);
  /* The files tmpfile made are gone: only x remains. */
  DIR *dir = opendir("/tmp");
  int entries = 0;
  while (readdir(dir))
    entries++;
  closedir(dir);
  CHECK_EQ(entries, 3);
}

/* ---- large: a file past its first dataspace, and mapped ----------------------------- */

#define LARGE (1024 * 1024 + 3000)

static void large(void) {
  CHECK_EQ(tmp_mount("tmp", 0), 0);
  printf("== grow\n");
  FILE *f = fopen("/tmp/big", "w");
  CHECK(f != NULL);
  static unsigned char chunk[4000];
  for (unsigned long at = 0; at < LARGE; at += sizeof chunk) {
    unsigned long n = LARGE - at < sizeof chunk ? LARGE - at : sizeof chunk;
    for (unsigned long i = 0; i < n; i++)
      chunk[i] = pattern(at + i);
    CHECK_EQ(fwrite(chunk, 1, n, f), n);
  }
  CHECK_EQ(fclose(f), 0);
  printf("== grown\n");
  int fd = open("/tmp/big", O_RDWR);
  struct stat st;
  CHECK_EQ(fstat(fd, &st), 0);
  CHECK_EQ(st.st_size, LARGE);
  CHECK_EQ(st.st_blocks, ((LARGE + 4095) / 4096) * 8);
  static char back[LARGE];
  CHECK_EQ(read_all(fd, back, sizeof back), LARGE);
  int bad = 0;
  for (unsigned long i = 0; i < LARGE; i++)
    bad += back[i] != (char)pattern(i);
  CHECK_EQ(bad, 0);

  /* Shared: the whole file in one mapping; writes through it are the file's. */
  printf("== map\n");
  unsigned char *m = mmap(NULL, LARGE, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  CHECK(m != MAP_FAILED);
  bad = 0;
  for (unsigned long i = 0; i < LARGE; i += 997)
    bad += m[i] != pattern(i);
  CHECK_EQ(bad, 0);
  CHECK_EQ(m[LARGE - 1], pattern(LARGE - 1));
  memcpy(m + 1000000, "mapped", 6);
  char word[6];
  CHECK_EQ(pread(fd, word, 6, 1000000), 6);
  CHECK_EQ(memcmp(word, "mapped", 6), 0);
  CHECK_EQ(pwrite(fd, "WRITE", 5, 4096 * 3), 5);
  CHECK_EQ(memcmp(m + 4096 * 3, "WRITE", 5), 0);
  /* While the mapping holds the dataspace, the file cannot move to a larger one. */
  printf("== refused\n");
  CHECK_ERR(ftruncate(fd, 8 * 1024 * 1024), EFBIG);
  CHECK_EQ(fstat(fd, &st), 0);
  CHECK_EQ(st.st_size, LARGE);
  CHECK_EQ(munmap(m, LARGE), 0);
  printf("== moved\n");
  CHECK_EQ(ftruncate(fd, 8 * 1024 * 1024), 0);
  CHECK_EQ(pread(fd, word, 6, 1000000), 6);
  CHECK_EQ(memcmp(word, "mapped", 6), 0);

  /* Private: a copy; neither side sees the other's changes. */
  printf("== private\n");
  unsigned char *p = mmap(NULL, 8192, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 4096 * 3);
  CHECK(p != MAP_FAILED);
  CHECK_EQ(memcmp(p, "WRITE", 5), 0);
  memcpy(p, "priv", 4);
  CHECK_EQ(pread(fd, word, 5, 4096 * 3), 5);
  CHECK_EQ(memcmp(word, "WRITE", 5), 0);
  CHECK_EQ(pwrite(fd, "file", 4, 4096 * 3 + 100), 4);
  CHECK(memcmp(p + 100, "file", 4) != 0);
  CHECK_EQ(munmap(p, 8192), 0);
  /* An empty file can be mapped and then grown within its first dataspace. */
  int e = open("/tmp/empty", O_CREAT | O_RDWR, 0600);
  unsigned char *em = mmap(NULL, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, e, 0);
  CHECK(em != MAP_FAILED);
  CHECK_EQ(ftruncate(e, 100), 0);
  em[5] = 'z';
  CHECK_EQ(pread(e, word, 6, 0), 6);
  CHECK_EQ(word[5], 'z');
  munmap(em, 4096);
  close(e);
  /* A mapping needs the descriptor's access: reading for any, writing for a shared
     writable one. */
  int ro = open("/tmp/big", O_RDONLY), wo = open("/tmp/big", O_WRONLY);
  CHECK_ERR(mmap(NULL, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, ro, 0), EACCES);
  CHECK_ERR(mmap(NULL, 4096, PROT_READ, MAP_SHARED, wo, 0), EACCES);
  CHECK_ERR(mmap(NULL, 4096, PROT_READ, MAP_PRIVATE, wo, 0), EACCES);
  p = mmap(NULL, 4096, PROT_READ, MAP_SHARED, ro, 0);
  CHECK(p != MAP_FAILED && p[0] == pattern(0));
  munmap(p, 4096);
  p = mmap(NULL, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE, ro, 0);
  CHECK(p != MAP_FAILED);
  munmap(p, 4096);
  close(ro);
  close(wo);
  close(fd);
  printf("== unlink\n");
  CHECK_EQ(unlink("/tmp/big"), 0);
  printf("== end\n");
}

/* ---- full: a mount with a limit, and the memory allocator's ---------------------------- */

#define LIMIT (256 * 1024)

static void full(void) {
  CHECK_EQ(tmp_mount("small", "size=256k"), 0);
  int fd = open("/small/a", O_CREAT | O_RDWR, 0600);
  static char block[100 * 1024];
  long total = 0;
  int i;
  for (i = 0; i < 5; i++) {
    memset(block, 'a' + i, sizeof block);
    errno = 0;
    long n = write(fd, block, sizeof block);
    if (n < 0) {
      CHECK_EQ(errno, ENOSPC);
      break;
    }
    total += n;
  }
  /* Two whole blocks, then what was left of the limit, then no room. */
  CHECK_EQ(i, 3);
  CHECK_EQ(total, LIMIT);
  struct stat st;
  CHECK_EQ(fstat(fd, &st), 0);
  CHECK_EQ(st.st_size, LIMIT);
  static char back[LIMIT];
  CHECK_EQ(pread(fd, back, LIMIT, 0), LIMIT);
  int bad = 0;
  for (long k = 0; k < LIMIT; k++)
    bad += back[k] != 'a' + k / (long)sizeof block;
  CHECK_EQ(bad, 0);
  CHECK_ERR(ftruncate(fd, LIMIT + 4096), EFBIG);
  int b = open("/small/b", O_CREAT | O_RDWR, 0600);
  CHECK(b >= 0);
  CHECK_ERR(write(b, "x", 1), ENOSPC);
  CHECK_EQ(fstat(b, &st), 0);
  CHECK_EQ(st.st_size, 0);
  /* Room comes back with the last reference to the full file. */
  CHECK_EQ(unlink("/small/a"), 0);
  CHECK_ERR(write(b, "x", 1), ENOSPC);  /* still open */
  close(fd);
  CHECK_EQ(write(b, "x", 1), 1);
  close(b);

  /* Beyond what the memory allocator gives (16 GiB per dataspace): refused, and the file
     keeps what it had. */
  printf("== allocator\n");
  CHECK_EQ(tmp_mount("tmp", 0), 0);
  fd = open("/tmp/f", O_CREAT | O_RDWR, 0600);
  CHECK_EQ(write(fd, "kept", 4), 4);
  CHECK_ERR(ftruncate(fd, 20LL << 30), EFBIG);
  CHECK_ERR(pwrite(fd, "far", 3, 17LL << 30), ENOSPC);
  CHECK_EQ(fstat(fd, &st), 0);
  CHECK_EQ(st.st_size, 4);
  char word[8];
  CHECK_EQ(pread(fd, word, 8, 0), 4);
  CHECK_EQ(memcmp(word, "kept", 4), 0);
  printf("== allocator_end\n");
  close(fd);

  /* Every file with contents holds a capability slot for its dataspace: when none is left,
     a write fails with ENOSPC and every file written before keeps its byte. */
  CHECK_EQ(tmp_mount("many", 0), 0);
  char path[32];
  int made = 0, err = 0;
  for (; made < 5000; made++) {
    snprintf(path, sizeof path, "/many/%d", made);
    fd = open(path, O_CREAT | O_WRONLY, 0600);
    CHECK(fd >= 0);
    char c = (char)('a' + made % 26);
    errno = 0;
    long n = write(fd, &c, 1);
    err = errno;
    close(fd);
    if (n != 1)
      break;
  }
  CHECK_EQ(err, ENOSPC);
  CHECK(made > 3000 && made < 4096);
  bad = 0;
  for (int k = 0; k < made; k += 7) {
    snprintf(path, sizeof path, "/many/%d", k);
    fd = open(path, O_RDONLY);
    char c = 0;
    bad += read(fd, &c, 2) != 1 || c != (char)('a' + k % 26);
    close(fd);
  }
  CHECK_EQ(bad, 0);
  CHECK_EQ(unlink("/many/0"), 0);
  snprintf(path, sizeof path, "/many/%d", made);
  fd = open(path, O_WRONLY);
  CHECK_EQ(write(fd, "z", 1), 1);
  close(fd);
}

/* ---- cwd: rename and link from a working directory below the mount point -------------- */

/* One call with its two paths as given, the working directory it is made from, and where
   the file is before and after it (absolute). */
struct two_path_row {
  char op; /* 'r' rename, 'l' link */
  const char *cwd, *old_path, *new_path, *old_at, *new_at;
};

static const struct two_path_row same_fs_rows[] = {
  {'r', "/tmp/w", "f", "/tmp/w/g", "/tmp/w/f", "/tmp/w/g"},
  {'r', "/tmp/w", "/tmp/w/f", "g", "/tmp/w/f", "/tmp/w/g"},
  {'r', "/tmp/w", "f", "/tmp/g", "/tmp/w/f", "/tmp/g"},
  {'r', "/tmp/w", "/tmp/w/f", "sub/g", "/tmp/w/f", "/tmp/w/sub/g"},
  {'r', "/tmp/w", "../w/f", "/tmp/w/sub/g", "/tmp/w/f", "/tmp/w/sub/g"},
  {'r', "/tmp/w", "f", "/tmp/w/sub/../g", "/tmp/w/f", "/tmp/w/g"},
  {'r', "/tmp/w", "./f", "//tmp//w/g", "/tmp/w/f", "/tmp/w/g"},
  {'r', "/tmp/w", "f", "/tmp/lw/g", "/tmp/w/f", "/tmp/w/g"},
  {'r', "/tmp/w", "/tmp/lw/f", "sub/g", "/tmp/w/f", "/tmp/w/sub/g"},
  {'r', "/tmp/w", "up/w/f", "/tmp/g", "/tmp/w/f", "/tmp/g"},
  {'r', "/tmp/w/sub", "../f", "/tmp/w/g", "/tmp/w/f", "/tmp/w/g"},
  {'r', "/tmp/w/sub", "/tmp/w/f", "../g", "/tmp/w/f", "/tmp/w/g"},
  {'r', "/tmp/w/sub", "/tmp/w/f", "g", "/tmp/w/f", "/tmp/w/sub/g"},
  {'r', "/tmp/lw/sub", "../f", "/tmp/g", "/tmp/w/f", "/tmp/g"},
  {'r', "/tmp", "w/f", "/tmp/w/g", "/tmp/w/f", "/tmp/w/g"},
  {'l', "/tmp/w", "f", "/tmp/w/g", "/tmp/w/f", "/tmp/w/g"},
  {'l', "/tmp/w", "/tmp/w/f", "g", "/tmp/w/f", "/tmp/w/g"},
  {'l', "/tmp/w", "f", "/tmp/lw/sub/g", "/tmp/w/f", "/tmp/w/sub/g"},
  {'l', "/tmp/w", "sub/../f", "/tmp/g", "/tmp/w/f", "/tmp/g"},
  {'l', "/tmp/w/sub", "../f", "/tmp/g", "/tmp/w/f", "/tmp/g"},
  {'l', "/tmp/w/sub", "/tmp/w/f", "../../g", "/tmp/w/f", "/tmp/g"},
};

/* With /tmp/w grafted at /grafted: the grafted directory lies above the working directory,
   or below it. */
static const struct two_path_row grafted_rows[] = {
  {'r', "/tmp/w/sub", "../f", "/grafted/g", "/tmp/w/f", "/tmp/w/g"},
  {'r', "/tmp/w/sub", "/grafted/f", "g", "/tmp/w/f", "/tmp/w/sub/g"},
  {'r', "/tmp", "w/f", "/grafted/sub/g", "/tmp/w/f", "/tmp/w/sub/g"},
  {'l', "/tmp/w/sub", "/grafted/f", "../g", "/tmp/w/f", "/tmp/w/g"},
  {'l', "/tmp", "/grafted/f", "g", "/tmp/w/f", "/tmp/g"},
};

/* Across mounts: another tmpfs at /tmp2 (holding x), one at /tmp/w/inner (holding x), the
   rom. Nothing moves. */
static const struct two_path_row cross_rows[] = {
  {'r', "/tmp/w", "f", "/tmp2/g", "/tmp/w/f", "/tmp2/g"},
  {'r', "/tmp/w", "/tmp2/x", "g", "/tmp2/x", "/tmp/w/g"},
  {'r', "/tmp/w", "f", "inner/g", "/tmp/w/f", "/tmp/w/inner/g"},
  {'r', "/tmp/w", "f", "/tmp/w/inner/g", "/tmp/w/f", "/tmp/w/inner/g"},
  {'r', "/tmp/w", "inner/x", "/tmp/w/g", "/tmp/w/inner/x", "/tmp/w/g"},
  {'r', "/tmp/w", "f", "/rom/g", "/tmp/w/f", "/rom/g"},
  {'r', "/tmp2", "x", "/tmp/w/g", "/tmp2/x", "/tmp/w/g"},
  {'l', "/tmp/w", "f", "/tmp2/g", "/tmp/w/f", "/tmp2/g"},
  {'l', "/tmp/w", "f", "inner/g", "/tmp/w/f", "/tmp/w/inner/g"},
  {'l', "/tmp/w/sub", "/tmp2/x", "g", "/tmp2/x", "/tmp/w/sub/g"},
};

/* Whether got is want; prints the row if not. */
static int row_check(const struct two_path_row *r, const char *what, long long got,
                     long long want) {
  if (got == want) return 1;
  printf("%s FAIL %s(%s, %s) in %s: %s = %lld, expected %lld\n", case_name,
         r->op == 'r' ? "rename" : "link", r->old_path, r->new_path, r->cwd, what, got, want);
  failures++;
  return 0;
}

static int two_path_call(const struct two_path_row *r) {
  errno = 0;
  int res = r->op == 'r' ? rename(r->old_path, r->new_path) : link(r->old_path, r->new_path);
  return res == 0 ? 0 : errno;
}

static unsigned long long ino_of(const char *path) {
  struct stat64 st;
  return stat64(path, &st) == 0 ? (unsigned long long)st.st_ino : 0;
}

int graft_dir(const char *at, const char *dir); /* graft.cpp */

/* One row: 0 expected (the file, made afresh, moves or gains a name; both are removed
   after) or an error (nothing changes). */
static void run_row(const struct two_path_row *r, int expect) {
  if (!expect) close(open(r->old_at, O_CREAT | O_WRONLY, 0600));
  unsigned long long ino = ino_of(r->old_at);
  CHECK(ino != 0);
  CHECK_EQ(chdir(r->cwd), 0);
  int done = row_check(r, "error", two_path_call(r), expect);
  CHECK_EQ(chdir("/"), 0);
  if (!done) return;
  int moved = !expect;
  row_check(r, "new inode", ino_of(r->new_at), moved ? ino : 0);
  row_check(r, "old inode", ino_of(r->old_at), moved && r->op == 'r' ? 0 : ino);
  if (!moved) return;
  row_check(r, "links", nlink_of(r->new_at), r->op == 'l' ? 2 : 1);
  unlink(r->new_at);
  unlink(r->old_at);
}

static void cwd_case(void) {
  CHECK_EQ(tmp_mount("tmp", 0), 0);
  CHECK_EQ(mkdir("/tmp/w", 0755), 0);
  CHECK_EQ(mkdir("/tmp/w/sub", 0755), 0);
  CHECK_EQ(symlink("w", "/tmp/lw"), 0);
  CHECK_EQ(symlink("..", "/tmp/w/up"), 0);
  for (size_t i = 0; i < sizeof same_fs_rows / sizeof same_fs_rows[0]; i++)
    run_row(&same_fs_rows[i], 0);

  /* The working directory entered by descriptor: its text stays "/". */
  close(open("/tmp/w/f", O_CREAT | O_WRONLY, 0600));
  int d = open("/tmp/w/sub", O_RDONLY | O_DIRECTORY);
  CHECK(d >= 0);
  CHECK_EQ(fchdir(d), 0);
  CHECK_EQ(rename("../f", "/tmp/w/g"), 0);
  CHECK_EQ(link("/tmp/w/g", "h"), 0);
  CHECK_EQ(nlink_of("/tmp/w/sub/h"), 2);
  close(d);
  CHECK_EQ(chdir("/tmp/w"), 0);
  /* A directory moves with what is in it. */
  CHECK_EQ(rename("sub", "/tmp/moved"), 0);
  CHECK_EQ(access("/tmp/moved/h", F_OK), 0);
  CHECK_EQ(rename("/tmp/moved", "sub"), 0);
  CHECK_EQ(unlink("/tmp/w/sub/h"), 0);
  CHECK_EQ(unlink("/tmp/w/g"), 0);
  CHECK_EQ(chdir("/"), 0);

  /* With a mount below the working directory, the tree has a node for it: the same
     calls still serve. */
  CHECK_EQ(tmp_mount("tmp2", 0), 0);
  CHECK_EQ(tmp_mount("tmp/w/inner", 0), 0);
  close(open("/tmp2/x", O_CREAT | O_WRONLY, 0600));
  close(open("/tmp/w/inner/x", O_CREAT | O_WRONLY, 0600));
  for (size_t i = 0; i < sizeof same_fs_rows / sizeof same_fs_rows[0]; i++)
    run_row(&same_fs_rows[i], 0);
  CHECK_EQ(graft_dir("grafted", "/tmp/w"), 0);
  for (size_t i = 0; i < sizeof grafted_rows / sizeof grafted_rows[0]; i++)
    run_row(&grafted_rows[i], 0);
  close(open("/tmp/w/f", O_CREAT | O_WRONLY, 0600));
  for (size_t i = 0; i < sizeof cross_rows / sizeof cross_rows[0]; i++)
    run_row(&cross_rows[i], EXDEV);
}

/* ---- threads: appends from two threads, each record whole and in its place ------------- */

#define RECORDS 300
#define RECLEN 16

static void *appender(void *arg) {
  long id = (long)arg;
  int fd = open("/tmp/log", O_WRONLY | O_APPEND);
  char rec[RECLEN + 1];
  for (int i = 0; i < RECORDS; i++) {
    snprintf(rec, sizeof rec, "%c%04d..........", (char)('A' + id), i);
    rec[RECLEN - 1] = '\n';
    if (write(fd, rec, RECLEN) != RECLEN)
      return (void *)1;
  }
  close(fd);
  return 0;
}

static void threads(void) {
  CHECK_EQ(tmp_mount("tmp", 0), 0);
  close(open("/tmp/log", O_CREAT | O_WRONLY, 0600));
  pthread_t t[2];
  for (long i = 0; i < 2; i++)
    CHECK_EQ(pthread_create(&t[i], NULL, appender, (void *)i), 0);
  for (int i = 0; i < 2; i++) {
    void *r = (void *)-1;
    CHECK_EQ(pthread_join(t[i], &r), 0);
    CHECK(r == NULL);
  }
  static char all[2 * RECORDS * RECLEN + 1];
  int fd = open("/tmp/log", O_RDONLY);
  CHECK_EQ(read(fd, all, sizeof all), 2 * RECORDS * RECLEN);
  close(fd);
  int next[2] = {0, 0}, bad = 0;
  for (int k = 0; k < 2 * RECORDS; k++) {
    char const *rec = all + k * RECLEN;
    int id = rec[0] - 'A';
    if (id < 0 || id > 1 || atoi(rec + 1) != next[id] || rec[RECLEN - 1] != '\n')
      bad++;
    else
      next[id]++;
  }
  CHECK_EQ(bad, 0);
  /* The two threads did take turns (the lock had something to do). */
  int switches = 0;
  for (int k = 1; k < 2 * RECORDS; k++)
    switches += all[k * RECLEN] != all[(k - 1) * RECLEN];
  CHECK(switches > 2);
}

static const struct test_case cases[] = {
  {"types", types},   {"auto", auto_type}, {"posix", posix},
  {"stdio", stdio_case}, {"large", large}, {"full", full}, {"threads", threads},
  {"cwd", cwd_case},
};

int main(int argc, char **argv) {
  return run_named_case(argc, argv, "tmpfs_cases", cases, sizeof cases / sizeof cases[0]);
}
