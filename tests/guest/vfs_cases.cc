// The VFS core (orvel_vfs_core) in a guest, on the loader's capability allocator and client,
// with a bump allocator standing in for the loader heap. One case per run (first argument,
// decimal numbers after it); results printed one per line, "== <step>" lines cut the IPC
// trace into steps. The host side (tests/host/vfs_test.cpp) adds the named capabilities a
// case uses and scripts the fake servers behind them.
#include "rt/vqrt.h"

#include <orvel/cap_alloc.hpp>
#include <orvel/util/cap_alloc.h>
#include <vq/orvel_vfs/builtin.h>
#include <vq/orvel_vfs/loader.h>
#include <vq/orvel_vfs/log_stream.h>
#include <vq/orvel_vfs/vfs_impl.h>
#include <vq/sys/kobj.h>

using namespace Orvel::Vfs;
using cxx::Ref_ptr;

// ------------------------------------------------------------------ the loader heap

namespace {
alignas(16) char arena[256 * 1024];
size_t arena_used;
int fail_mallocs;  // this many allocations fail from now on
// Both counters only go up, and mallocs includes requests that failed. The cases take a copy
// beforehand and print the difference.
int mallocs, frees;
}  // namespace

// Hands out the arena front to back. The request is counted first, so forced failures and an
// exhausted arena both show in mallocs. The failure countdown comes before the size is looked at,
// so a forced failure uses up no arena space.
extern "C" void *_dl_malloc(size_t n) {
  ++mallocs;
  if (fail_mallocs) {
    --fail_mallocs;
    return nullptr;
  }
  // Rounding to 16 keeps every block as aligned as the arena itself: 24 bytes take 32, 16 bytes
  // take 16.
  n = (n + 15) & ~size_t{15};
  // Compares with the room left instead of adding to arena_used, so a large n cannot wrap the sum
  // past the check.
  if (n > sizeof arena - arena_used)
    return nullptr;
  void *p = arena + arena_used;
  arena_used += n;
  return p;
}

// Memory is never given back, so a block's contents stay readable after its release and the arena
// only fills. The counter is what lets a case see that an object was released.
extern "C" void _dl_free(void *) { ++frees; }

// The tag keeps this placement form apart from the standard one. Since the operator is noexcept, a
// new expression tests its result: when _dl_malloc returned null, the constructor is skipped and
// the expression yields null.
struct Here {};
inline void *operator new(size_t, void *p, Here) noexcept { return p; }

namespace {

// Set by main before a case runs; num and case_list read them.
int argc_;
char **argv_;

// Reads the i-th argument after the case name, so num(0) is argv_[2]. A missing argument counts as
// 0. Only plain digits are understood, with no sign or prefix: "24" goes 2, then 2 * 10 + 4 = 24.
long num(int i) {
  if (i + 2 >= argc_)
    return 0;
  long v = 0;
  for (char const *s = argv_[i + 2]; *s; ++s)
    v = v * 10 + (*s - '0');
  return v;
}

void step(char const *name) { vqrt_printf("== %s\n", name); }

// The cast is unchecked, so it holds only while the published object really is a Vfs_impl. It is
// needed for root_dir()->openat on the implementation; fs() is enough for the table functions.
Vfs_impl &vfs() { return static_cast<Vfs_impl &>(*orvel_env_posix_vfs_ops); }
Fs &fs() { return *orvel_env_posix_vfs_ops; }

// Writes octal digits backwards from the end of the buffer: 420 gives 4, 4, 6 and so reads "644".
// The loop body runs before the test, so 0 comes out as "0". The buffer is shared by all calls, so
// a result must be printed before the next call.
char const *oct(unsigned v) {
  static char buf[16];
  char *p = buf + sizeof buf - 1;
  *p = 0;
  do
    *--p = char('0' + (v & 7));
  while (v >>= 3);
  return p;
}

// Opens relative to the root directory without taking a descriptor; the returned reference alone
// keeps the file for the caller. A caller that passes no res can tell failure only by the empty
// reference.
Ref_ptr<File> open(char const *path, int *res = nullptr) {
  Ref_ptr<File> f;
  int r = vfs().root_dir()->openat(path, 0, 0, &f);
  if (res)
    *res = r;
  return f;
}

// The structure is filled with 0xee first, so a field that fstat64 leaves alone shows up as a run
// of ee bytes instead of a believable zero.
void show_stat(char const *what, File &f) {
  struct stat64 st;
  memset(&st, 0xee, sizeof st);
  int r = f.fstat64(&st);
  vqrt_printf("%s %d dev=0x%llx ino=%llu mode=%s size=%lld blksize=%d blocks=%lld\n", what, r, st.st_dev,
              st.st_ino, oct(st.st_mode), st.st_size, st.st_blksize, st.st_blocks);
}

// Every record of a getdents result.
void show_dents(char const *buf, long n) {
  // A record is 8 bytes of inode, 8 of offset, 2 of record length, 1 of type, then the name from
  // byte 19 up to its NUL. The fields are copied out with memcpy, so the buffer needs no
  // particular alignment.
  for (long off = 0; off < n;) {
    unsigned long ino;
    long d_off;
    unsigned short reclen;
    memcpy(&ino, buf + off, 8);
    memcpy(&d_off, buf + off + 8, 8);
    memcpy(&reclen, buf + off + 16, 2);
    unsigned type = (unsigned char)buf[off + 18];
    char const *name = buf + off + 19;
    vqrt_printf("  '%s' len=%u reclen=%u type=%u ino=%lu off=%ld\n", name, (unsigned)strlen(name), reclen, type,
                ino, d_off);
    // A zero record length would never move off forward, so the walk stops after showing that
    // record.
    if (!reclen)
      break;
    off += reclen;
  }
}

// The result is printed before it is looked at, so the end of the listing and errors leave a line
// too. Only a positive result is decoded, as only then does buf hold records.
long getdents(File &d, char *buf, size_t size) {
  long n = d.getdents(buf, size);
  vqrt_printf("getdents %ld\n", n);
  if (n > 0)
    show_dents(buf, n);
  return n;
}

ssize_t read_into(File &f, char *buf, size_t len) {
  struct iovec iov = {buf, len};
  return f.readv(&iov, 1);
}

// File::ioctl takes a va_list, so this wrapper turns a call with loose arguments into one. It does
// not look at the argument itself; its type must be the one the request expects.
int ioctl(File &f, unsigned long request, ...) {
  va_list ap;
  va_start(ap, request);
  int r = f.ioctl(request, ap);
  va_end(ap);
  return r;
}

// A file that supports nothing, in static storage, telling when its last reference went.
struct Plain final : Be_file {
  explicit Plain(char const *n) : name(n) {}
  ~Plain() override { vqrt_printf("%s dropped\n", name); }
  // These objects lie in static storage or in the arena, so deleting one must run the destructor,
  // which prints the line, without handing memory to any heap.
  static void operator delete(void *) noexcept {}
  char const *name;
};

// Exists to be linked into the list of file system types under a chosen name. Two objects may
// carry the same name, which case_fds uses to provoke a duplicate.
struct Test_type final : Fs_type {
  explicit Test_type(char const *n) : Fs_type(n) {}
  int mount(char const *, unsigned long, void const *, Ref_ptr<File> *) override { return -38; }
};

// A factory of plugin kind; `fail` makes create fail.
struct Test_factory final : Proto_factory {
  Test_factory(int proto, char const *name, bool fail) : Proto_factory(proto, name), fail(fail) {}
  // The printed line tells which capability reached which factory. An empty result stands for
  // failure, and it comes about in two ways: the fail flag, or _dl_malloc returning null, in which
  // case no Plain is constructed.
  Ref_ptr<File> create(vq_cap_idx_t cap) override {
    vqrt_printf("create 0x%lx by 0x%x\n", cap, proto());
    if (fail)
      return nullptr;
    return Ref_ptr<File>(new (_dl_malloc(sizeof(Plain)), Here{}) Plain("made"));
  }
  // The factories are static objects, so dropping the last reference must not free them.
  static void operator delete(void *) noexcept {}
  bool fail;
};

// ------------------------------------------------------------------ descriptor table

// Statements, not arguments of one call: every step below depends on the one before.
int case_fds() {
  // Static because the descriptor table goes on holding references after this function returns.
  static Plain p3("p3"), filler_file("filler"), q("q"), old("old"), plain("plain");
  step("fds");
  int r = fs().fd_alloc(Ref_ptr<File>(&p3));
  vqrt_printf("alloc %d\n", r);
  {
    // All three are fetched as references of their own, so when they are one file, subtracting 3
    // leaves the references held elsewhere.
    Ref_ptr<File> a = fs().file_at(0), b = fs().file_at(1), c = fs().file_at(2);
    vqrt_printf("same %d %d console-refs %d\n", a == b, b == c, a->ref_cnt() - 3);
  }
  // Freeing 1 makes it the lowest free descriptor, so the allocation that follows shows whether it
  // is found again.
  r = orvel_vfs_ldr_close(1);
  int fd = fs().fd_alloc(fs().file_at(0));
  vqrt_printf("close1 %d alloc %d\n", r, fd);

  Ref_ptr<File> filler(&filler_file);
  int last = 0;
  // Runs until the table refuses. last keeps the final descriptor handed out, while r ends up
  // holding the error. The reference count then covers the filled entries plus the local filler.
  while ((r = fs().fd_alloc(filler)) >= 0)
    last = r;
  vqrt_printf("filled to %d then %d refs %d\n", last, r, filler_file.ref_cnt());
  vqrt_printf("file_at 49 %d 50 %d -1 %d\n", !!fs().file_at(49), !!fs().file_at(50), !!fs().file_at(-1));
  // One past the last descriptor, a negative one and the largest int. The count of filler printed
  // after the releases shows whether a refused install kept a reference.
  int const bad[] = {50, -1, 0x7fffffff};
  for (int b : bad) {
    Fd_install_result i = fs().fd_install(b, filler);
    vqrt_printf("install %d -> %d %d\n", b, i.error, !!i.previous);
  }
  vqrt_printf("release 50 %d -1 %d refs %d\n", !!fs().fd_release(50), !!fs().fd_release(-1), filler_file.ref_cnt());

  // A released entry is free: install puts a file there without a previous one, and the
  // next allocation is the lowest free descriptor again.
  bool released = !!fs().fd_release(7);
  bool again = !!fs().fd_release(7);
  vqrt_printf("release 7 %d again %d\n", released, again);
  {
    // The block ends the life of the result, so any previous file it carries is let go before the
    // next step.
    Fd_install_result i = fs().fd_install(7, Ref_ptr<File>(&q));
    vqrt_printf("install 7 -> %d %d\n", i.error, !!i.previous);
  }
  // The table was full and 7 has just been taken again, so this allocation finds no free entry.
  // Releasing 9 then opens exactly one.
  r = fs().fd_alloc(filler);
  vqrt_printf("alloc %d\n", r);
  fs().fd_release(9);
  r = fs().fd_alloc(filler);
  vqrt_printf("release 9 alloc %d\n", r);
  {
    // This result is thrown away at once, and with it the reference to the filler that was in
    // entry 8.
    fs().fd_install(8, Ref_ptr<File>(&old));
    // i.previous takes over the reference to old and keeps the file alive to the end of the block.
    // The destructor's line therefore has to come after "dropping"; if it came earlier, the table
    // would have let go too soon.
    Fd_install_result i = fs().fd_install(8, Ref_ptr<File>(&q));
    vqrt_printf("install 8 -> %d old=%d refs %d\n", i.error, i.previous.get() == &old, old.ref_cnt());
    vqrt_printf("dropping\n");
  }
  // Entries 7 and 8 both hold q, so it can be dropped only by the second close.
  r = orvel_vfs_ldr_close(7);
  vqrt_printf("close 7 %d\n", r);
  r = orvel_vfs_ldr_close(8);
  vqrt_printf("close 8 %d\n", r);

  step("cwd");
  Ref_ptr<File> root = fs().root_dir();
  // A null directory is passed on purpose; the comparison shows whether the root takes its place.
  fs().set_cwd(nullptr);
  vqrt_printf("cwd is root %d\n", fs().get_cwd() == root);
  fs().set_cwd(filler);
  vqrt_printf("cwd is filler %d\n", fs().get_cwd() == filler);
  fs().set_cwd(root);
  vqrt_printf("cwd is root %d root-refs %d\n", fs().get_cwd() == root, root->ref_cnt());

  step("types");
  // a and b share a name, so the second add is a duplicate. The objects are chained through their
  // own next_fs_type links and are static so that the list never points at a dead stack frame.
  static Test_type a("mem"), b("mem"), c("tmp");
  int ra = fs().add_fs_type(&a);
  int rb = fs().add_fs_type(&b);
  int rc = fs().add_fs_type(&c);
  vqrt_printf("add %d %d %d null %d\n", ra, rb, rc, fs().add_fs_type(nullptr));
  // The walk follows two links without testing them, so it relies on a and c both having been
  // added just before.
  Fs_type *first = fs().first_fs_type();
  vqrt_printf("first %s next %s end %d\n", first->type(), first->next_fs_type()->type(),
              !first->next_fs_type()->next_fs_type());
  // Compares addresses, not names, since a and b would look alike by name.
  vqrt_printf("find mem %d tmp %d ext2 %d null %d\n", fs().find_fs_type("mem") == &a, fs().find_fs_type("tmp") == &c,
              !fs().find_fs_type("ext2"), !fs().find_fs_type(nullptr));
  // b was offered as a duplicate of a, so removing it tells matching by object from matching by
  // name: in the second case a would go instead.
  rb = fs().remove_fs_type(&b);
  ra = fs().remove_fs_type(&a);
  int ra2 = fs().remove_fs_type(&a);
  vqrt_printf("remove b %d a %d a %d null %d\n", rb, ra, ra2, fs().remove_fs_type(nullptr));
  // first_fs_type() is used unchecked here, so c must still be in the list.
  vqrt_printf("a unlinked %d first %s end %d\n", !a.next_fs_type(), fs().first_fs_type()->type(),
              !fs().first_fs_type()->next_fs_type());

  step("factories");
  // tf holds one reference of its own throughout, so the counts printed below are 1 plus whatever
  // the registry keeps.
  static Test_factory t(0x7777, "Test::Proto", false);
  Ref_ptr<Proto_factory> tf(&t);
  // The results are used without a test, so the three built-in protocols must already be
  // registered. The name is looked up before t is added and should not be found yet.
  vqrt_printf("builtin %x %x %x by name %d\n", fs().find_factory(0x4001)->proto(), fs().find_factory(0x4000)->proto(),
              fs().find_factory(-13)->proto(), !fs().find_factory("Test::Proto"));
  vqrt_printf("remove unregistered %d add null %d\n", fs().remove_factory(tf), fs().add_factory(nullptr));
  // Makes just the next allocation fail. The lookup and the reference count then show whether the
  // failed add left a half-made entry or a stray reference behind.
  fail_mallocs = 1;
  r = fs().add_factory(tf);
  vqrt_printf("add without memory %d found %d refs %d\n", r, !!fs().find_factory(0x7777), t.ref_cnt());
  // Taken after the forced failure, which counted in mallocs as well.
  int m = mallocs;
  r = fs().add_factory(tf);
  vqrt_printf("add %d mallocs %d refs %d\n", r, mallocs - m, t.ref_cnt());
  vqrt_printf("find %d %d\n", fs().find_factory(0x7777) == tf, fs().find_factory("Test::Proto") == tf);
  int fr = frees;
  r = fs().remove_factory(tf);
  vqrt_printf("remove %d frees %d refs %d\n", r, frees - fr, t.ref_cnt());
  vqrt_printf("again %d\n", fs().remove_factory(tf));
  // Removing the added factory must leave the built-in ones in place.
  vqrt_printf("builtin still %d %d %d\n", !!fs().find_factory(0x4001), !!fs().find_factory(0x4000),
              !!fs().find_factory(-13));

  step("loader");
  // The closes above also left 7 and 8 free, so with the lowest free number handed out, plain
  // lands on 7 and not on 20.
  fs().fd_release(20);
  int pfd = fs().fd_alloc(Ref_ptr<File>(&plain));
  long w0 = orvel_vfs_ldr_write(pfd, "abc", 0);
  long w3 = orvel_vfs_ldr_write(pfd, "abc", 3);
  long rd = orvel_vfs_ldr_read(pfd, arena, 3);
  vqrt_printf("plain fd %d write0 %ld write3 %ld read %ld\n", pfd, w0, w3, rd);
  struct orvel_vfs_ldr_stat st;
  int fst = orvel_vfs_ldr_fstat(pfd, &st);
  int c1 = orvel_vfs_ldr_close(pfd);
  int c2 = orvel_vfs_ldr_close(pfd);
  vqrt_printf("fstat %d close %d close %d\n", fst, c1, c2);
  // Three kinds of bad descriptor: one closed a moment ago, one past the table and a negative one.
  vqrt_printf("bad fd read %ld write %ld fstat %d\n", orvel_vfs_ldr_read(pfd, arena, 1),
              orvel_vfs_ldr_write(50, "x", 1), orvel_vfs_ldr_fstat(-1, &st));
  return 0;
}

// ------------------------------------------------------------------ interface layout

// Entry number and this-adjustment of a virtual function, from its member pointer: on
// AArch64 the pointer word holds the entry's byte offset in the table, and the adjustment
// word twice the adjustment plus one.
template <class F>
void entry(char const *name, F pmf) {
  // Mirrors the two words of a member pointer. The copy takes 16 bytes, which is the size of pmf
  // under this ABI.
  struct {
    unsigned long ptr;
    long adj;
  } raw;
  memcpy(&raw, &pmf, sizeof raw);
  // The low bit of the adjustment word marks a virtual function. A byte offset of 64 gives entry
  // 8; a function that is not virtual prints 999.
  vqrt_printf(" %s=%lu", name, (raw.adj & 1) ? raw.ptr / 8 : 999);
  // The remaining bits are the distance to the base that holds the table: a word of 17 is virtual
  // with an adjustment of 8, printed as "@8". An adjustment of 0 is left out.
  if (raw.adj >> 1)
    vqrt_printf("@%ld", raw.adj >> 1);
}

int case_layout() {
  vqrt_printf("first part:");
  entry("mmap2", &Vfs_ops::mmap2);
  entry("munmap", &Vfs_ops::munmap);
  entry("mremap", &Vfs_ops::mremap);
  entry("mprotect", &Vfs_ops::mprotect);
  entry("msync", &Vfs_ops::msync);
  entry("madvise", &Vfs_ops::madvise);
  entry("malloc", &Vfs_ops::malloc);
  entry("free", &Vfs_ops::free);
  vqrt_printf("\nsecond part:");
  entry("file_at", &Vfs_ops::file_at);
  entry("root_dir", &Vfs_ops::root_dir);
  entry("get_cwd", &Vfs_ops::get_cwd);
  entry("set_cwd", &Vfs_ops::set_cwd);
  entry("fd_alloc", &Vfs_ops::fd_alloc);
  entry("fd_install", &Vfs_ops::fd_install);
  entry("fd_release", &Vfs_ops::fd_release);
  entry("mount_dir", &Vfs_ops::mount_dir);
  entry("add_fs_type", &Vfs_ops::add_fs_type);
  entry("remove_fs_type", &Vfs_ops::remove_fs_type);
  entry("find_fs_type", &Vfs_ops::find_fs_type);
  entry("first_fs_type", &Vfs_ops::first_fs_type);
  entry("add_factory", &Vfs_ops::add_factory);
  entry("remove_factory", &Vfs_ops::remove_factory);
  // find_factory is overloaded, so its address is ambiguous until the cast names one signature.
  entry("find_factory_num", static_cast<Ref_ptr<Proto_factory> (Fs::*)(int)>(&Fs::find_factory));
  entry("find_factory_name", static_cast<Ref_ptr<Proto_factory> (Fs::*)(char const *)>(&Fs::find_factory));
  vqrt_printf("\nfactory:");
  entry("create", &Proto_factory::create);
  vqrt_printf(" fs type:");
  entry("type", &Fs_type::type);
  entry("mount", &Fs_type::mount);
  // The published object: its second part right behind the first, and entry 8 of the
  // first table is malloc.
  Vfs_ops *o = orvel_env_posix_vfs_ops;
  // The first word of the object points at its table. The entry is called as a plain function,
  // which works because the this pointer travels as an ordinary first argument; o is passed there
  // by hand.
  void *const *t1 = *reinterpret_cast<void *const *const *>(o);
  auto entry8 = reinterpret_cast<void *(*)(Vfs_ops *, size_t)>(t1[8]);
  // A result from another heap would leave mallocs unchanged, so the difference proves that the
  // entry led to _dl_malloc.
  int before = mallocs;
  void *p = entry8(o, 16);
  vqrt_printf("\nfs at +%ld; entry 8 allocates %d\n", (long)((char *)static_cast<Fs *>(o) - (char *)o),
              p && mallocs == before + 1);
  return 0;
}

// ------------------------------------------------------------------ root directory

int case_root() {
  static char buf[4096];
  Ref_ptr<File> root = fs().root_dir();
  step("list");
  getdents(*root, buf, sizeof buf);
  step("end");
  getdents(*root, buf, sizeof buf);
  // The call before this met the end of the listing, after which the next one starts over with the
  // first record.
  step("again");
  // Room for the first record only; the next call goes on with the second.
  getdents(*root, buf, 24);
  getdents(*root, buf, 24);
  step("small");
  getdents(*root, buf, 23);  // a record that does not fit rewinds
  getdents(*root, buf, 24);
  vqrt_printf("null %ld\n", root->getdents(nullptr, 4096));
  step("stat");
  show_stat("root", *root);
  int r;
  // An empty path names the directory itself; the comparison is of object identity, not of
  // contents.
  Ref_ptr<File> self = open("", &r);
  vqrt_printf("empty path %d self %d\n", r, self == root);
  Ref_ptr<File> rom = open("rom", &r);
  vqrt_printf("rom %d\n", r);
  show_stat("rom", *rom);
  // Asks whether getdents is still the inherited default; 1 means that rom brings its own. The
  // call goes straight to the file, so opening rom must have succeeded.
  vqrt_printf("rom lists %d\n", !is_be_default(rom.get(), &Dir_file::getdents));
  step("access");
  // The three alphabet names are 15, 16 and 17 characters long, one on either side of a length of
  // 16. The others try a trailing slash, a doubled slash, a leading slash and a missing entry.
  static char const *const access_paths[] = {
      "rom", "rom/tests/vfs_cases", "nope", "/rom", "", "rom/missing", "data", "abcdefghijklmnop",
      "abcdefghijklmnopq", "abcdefghijklmno", "rom/", "rom//tests"};
  for (char const *p : access_paths) {
    // Mode 4 asks for reading and mode 2 for writing, as in access().
    int ar = root->faccessat(p, 4, 0);
    int aw = root->faccessat(p, 2, 0);
    vqrt_printf("access '%s' r %d w %d\n", p, ar, aw);
  }
  step("open");
  static char const *const open_paths[] = {
      "data", "abcdefghijklmnop", "abcdefghijklmnopq", "rom/tests/vfs_cases", "rom/none", "rom/", "./rom", "//rom",
      "rom//tests//vfs_cases"};
  for (char const *p : open_paths) {
    Ref_ptr<File> f = open(p, &r);
    vqrt_printf("open '%s' %d\n", p, r);
    if (f)
      show_stat("  stat", *f);
  }
  return 0;
}

// A Name_dir over the fake namespace "lst" (or a rom directory), listed `calls` times into a
// buffer of `size` bytes.
int case_list() {
  static char buf[8192];
  // The arguments are size, calls and then an optional path. size is passed on as given and must
  // not exceed the 8192 bytes of buf.
  long size = num(0), calls = num(1);
  char const *path = argc_ > 4 ? argv_[4] : "lst";
  int r;
  Ref_ptr<File> d = open(path, &r);
  vqrt_printf("open %d\n", r);
  if (!d)
    return 1;
  // The same directory object is used for all calls, so each goes on where the one before stopped.
  for (long i = 0; i < calls; ++i)
    getdents(*d, buf, size_t(size));
  return 0;
}

// The fake namespace "big" lists `count` one-character names: all of them arrive, in order,
// over as many calls as the buffer needs.
int case_biglist() {
  static char buf[4096];
  // Used only in the printed line; the loop runs until getdents has nothing more, whatever the
  // count says.
  long count = num(0);
  Ref_ptr<File> d = open("big");
  long seen = 0, calls = 0, bad = 0;
  // A one-character name needs 19 + 1 + 1 = 21 bytes, padded to 24, hence the fixed step. Byte 19
  // must be the expected letter and byte 20 its NUL. seen runs on across calls, so the 27th name
  // (seen = 26) must be 'a' again, even when it opens a new buffer.
  for (long n; (n = d->getdents(buf, sizeof buf)) > 0; ++calls)
    for (long off = 0; off < n; off += 24, ++seen)
      if (buf[off + 19] != char('a' + seen % 26) || buf[off + 20])
        ++bad;
  vqrt_printf("seen %ld of %ld in %ld calls, bad %ld\n", seen, count, calls, bad);
  return 0;
}

// ------------------------------------------------------------------ dataspace files

int case_dsfile() {
  char buf[16];
  int r;
  step("open");
  Ref_ptr<File> f = open("fs/ten", &r);
  vqrt_printf("open %d\n", r);
  show_stat("stat", *f);
  show_stat("stat", *f);
  struct stat64 st;
  f->fstat64(&st);
  // The device number is expected to be the index of the capability behind the file. check_ready
  // is asked for each kind separately.
  vqrt_printf("backing is dev %d ready %d %d %d\n", f->backing_ds() == st.st_dev,
              f->check_ready(Generic_file::Ready_read) != 0, f->check_ready(Generic_file::Ready_write),
              f->check_ready(Generic_file::Ready_except));
  step("read");
  // Clearing 16 bytes and reading at most 4 keeps buf a terminated string. For a file of ten bytes
  // the reads return 4, 4, 2 and then 0 at the end.
  for (int i = 0; i < 4; ++i) {
    memset(buf, 0, sizeof buf);
    ssize_t n = read_into(*f, buf, 4);
    vqrt_printf("read %ld '%s'\n", n, buf);
  }
  step("seek");
  // Each seek is a statement of its own because the later ones start from the position the earlier
  // ones left. Seeking by 0 from the current position reads the position without moving it.
  long s_end = f->lseek64(0, Seek_end);
  // One byte before the start if the file has ten bytes; the next line shows whether the position
  // stayed put.
  long s_before = f->lseek64(-11, Seek_end);
  long s_cur = f->lseek64(0, Seek_cur);
  long s_set = f->lseek64(3, Seek_set);
  long s_bad = f->lseek64(0, 7);
  // Added to a position of 3, this offset overflows a signed 64-bit value.
  long s_over = f->lseek64(0x7fffffffffffffff, Seek_cur);
  long s_beyond = f->lseek64(20, Seek_set);
  // Starts at -1 so that a request which stores nothing can be told from one that stores 0.
  int beyond_left = -1;
  ioctl(*f, Ioc_fionread, &beyond_left);
  long beyond_read = read_into(*f, buf, 4);
  vqrt_printf("end %ld before %ld cur %ld set %ld bad %ld overflow %ld beyond %ld left %d read %ld\n", s_end,
              s_before, s_cur, s_set, s_bad, s_over, s_beyond, beyond_left, beyond_read);
  // Back to the start after the seek past the end, so that four bytes are read and the remainder
  // is known: 6 of ten.
  f->lseek64(0, Seek_set);
  read_into(*f, buf, 4);
  int left = -1;
  r = ioctl(*f, Ioc_fionread, &left);
  vqrt_printf("fionread %d left %d\n", r, left);
  vqrt_printf("tcgets %d\n", ioctl(*f, Ioc_tcgets, buf));
  struct iovec w = {buf, 1};
  // The position printed afterwards shows whether the write attempts moved it from 4.
  long wv = f->writev(&w, 1);
  long pwv = f->pwritev(&w, 1, 0);
  vqrt_printf("writev %ld pwritev %ld pos %ld\n", wv, pwv, f->lseek64(0, Seek_cur));
  step("vectors");
  char a[3] = {}, b[8] = {};
  // An empty element first, then 2 and 5 bytes. Reading ten bytes from offset 7 leaves 3: two go
  // to a and one to b.
  struct iovec v[3] = {{a, 0}, {a, 2}, {b, 5}};
  ssize_t n = f->preadv(v, 3, 7);
  vqrt_printf("preadv %ld '%c%c' '%s' pos %ld\n", n, a[0], a[1], b, f->lseek64(0, Seek_cur));
  // Goes on from the file position, which preadv does not use. From position 4 of ten bytes, 6
  // remain: 2 for a and 4 for b.
  n = f->readv(v, 3);
  vqrt_printf("readv %ld '%c%c' '%s' pos %ld\n", n, a[0], a[1], b, f->lseek64(0, Seek_cur));
  vqrt_printf("negative %ld count %ld zero %ld\n", f->preadv(v, 1, -1), f->preadv(v, -1, 0), f->preadv(v, 0, 0));
  step("access");
  Ref_ptr<File> root = fs().root_dir();
  vqrt_printf("access r %d w %d\n", root->faccessat("fs/ten", 4, 0), root->faccessat("fs/ten", 2, 0));
  step("close");
  int fr = frees;
  // Drops the reference held here; the difference in frees tells how many blocks went with the
  // file.
  f = nullptr;
  vqrt_printf("freed %d\n", frees - fr);
  step("others");
  static char const *const others[] = {"fs/empty", "fs/fake", "fs/mute", "fs/short"};
  for (char const *p : others) {
    Ref_ptr<File> g = open(p, &r);
    vqrt_printf("open '%s' %d\n", p, r);
    if (!g)
      continue;
    show_stat("  stat", *g);
    memset(buf, 0, sizeof buf);
    ssize_t m = read_into(*g, buf, 10);
    vqrt_printf("  read %ld '%s'\n", m, buf);
  }
  return 0;
}

// ------------------------------------------------------------------ protocols to files

int case_cap_to_file() {
  static Test_factory by_num(0x7777, "Test::Proto", false), failing(0x7778, "Test::Fail", false);
  // Set after construction, so from here on create of this factory returns nothing while its
  // registration works as usual.
  failing.fail = true;
  fs().add_factory(Ref_ptr<Proto_factory>(&by_num));
  fs().add_factory(Ref_ptr<Proto_factory>(&failing));
  int r;
  static char const *const paths[] = {"rmlike", "noname", "longname", "n256", "byname",
                                      "bynum",  "failing", "fns/rm", "fns/ns"};
  for (char const *p : paths) {
    Ref_ptr<File> f = open(p, &r);
    vqrt_printf("open '%s' %d file %d\n", p, r, !!f);
  }
  // Takes the next free capability slot just to print its index, which shows whether the opens
  // above kept or returned theirs.
  vqrt_printf("next slot 0x%lx\n", __rtld_orvel_virt_cap_alloc->alloc().cap());
  Cap_file c = cap_to_file(fs(), 0x30000);  // an empty slot
  vqrt_printf("empty slot %d\n", c.error);
  // The first allocation made while opening fails; the result must come back as an error in r.
  fail_mallocs = 1;
  Ref_ptr<File> f = open("data", &r);
  vqrt_printf("no memory %d\n", r);
  return 0;
}

// ------------------------------------------------------------------ console

void fill(char *p, size_t n) {
  // The repeating alphabet makes a lost or repeated stretch of output visible.
  for (size_t i = 0; i < n; ++i)
    p[i] = char('a' + i % 26);
}

int case_console_write() {
  static char text[1000];
  fill(text, sizeof text);
  Ref_ptr<File> out = fs().file_at(1);
  // One buffer of 1000 bytes; the step line lets the host see into which messages it was cut. The
  // text has no newline, so the result line begins with one.
  step("w1000");
  struct iovec one = {text, sizeof text};
  ssize_t n = out->writev(&one, 1);
  vqrt_printf("\nwritev %ld\n", n);
  step("empty3");
  // Nothing to write in any element, one of them even without a base address.
  struct iovec three[3] = {{text, 0}, {nullptr, 0}, {text, 0}};
  vqrt_printf("writev %ld\n", out->writev(three, 3));
  step("none");
  vqrt_printf("writev %ld\n", out->writev(three, 0));
  step("negative");
  vqrt_printf("writev %ld\n", out->writev(three, -1));
  step("mrs");
  // Gives each message register a value of its own and counts afterwards how many are unchanged.
  // The count is done before anything is printed, so it speaks for writev alone.
  vq_utcb_t *u = vq_utcb_wrap();
  for (unsigned i = 0; i < 63; ++i)
    u->mr[i] = 0x1000 + i;
  struct iovec two[2] = {{text, 500}, {text, 3}};
  n = out->writev(two, 2);
  unsigned kept = 0;
  for (unsigned i = 0; i < 63; ++i)
    kept += u->mr[i] == 0x1000 + i;
  vqrt_printf("\nwritev %ld kept %u\n", n, kept);
  step("loader");
  vqrt_printf("write %ld\n", orvel_vfs_ldr_write(2, "via 2\n", 6));
  step("attrs");
  struct termios t;
  memset(&t, 0xee, sizeof t);
  int r = ioctl(*out, Ioc_tcgets, &t);
  vqrt_printf("tcgets %d iflag %x oflag %x cflag %x lflag %x line %x\n", r, t.c_iflag, t.c_oflag, t.c_cflag, t.c_lflag,
              t.c_line);
  vqrt_printf("cc");
  for (unsigned i = 0; i < 18; ++i)
    vqrt_printf(" %x", t.c_cc[i]);
  vqrt_printf("\n");
  // Three different values are set and the structure is cleared before reading back, so what is
  // printed can only have come from the stream.
  t.c_iflag = 0x11;
  t.c_oflag = 0x22;
  t.c_lflag = 0x33;
  int s1 = ioctl(*out, Ioc_tcsets, &t);
  int s2 = ioctl(*out, Ioc_tcsetsw, &t);
  int s3 = ioctl(*out, Ioc_tcsetsf, &t);
  vqrt_printf("tcsets %d %d %d\n", s1, s2, s3);
  memset(&t, 0, sizeof t);
  ioctl(*out, Ioc_tcgets, &t);
  vqrt_printf("tcgets iflag %x oflag %x lflag %x\n", t.c_iflag, t.c_oflag, t.c_lflag);
  vqrt_printf("unknown %d fionread %d\n", ioctl(*out, 0x1234), ioctl(*out, Ioc_fionread, &r));
  step("stat");
  show_stat("stat", *out);
  vqrt_printf("flags %d set %d ready %d\n", out->get_status_flags(), out->set_status_flags(0),
              out->check_ready(Generic_file::Ready_read));
  return 0;
}

// The host feeds "abcd" before the start and "hello world" at 50 ms.
int case_console_read() {
  char buf[32];
  Ref_ptr<File> in = fs().file_at(0), err = fs().file_at(2);
  step("available");
  memset(buf, 0, sizeof buf);
  ssize_t n = read_into(*in, buf, 10);
  vqrt_printf("read %ld '%s'\n", n, buf);
  step("blocking");
  memset(buf, 0, sizeof buf);
  // Takes 5 bytes through descriptor 2, although the step before read through 0. Of "hello world"
  // this leaves " world" for the last step.
  n = read_into(*err, buf, 5);
  vqrt_printf("read %ld '%s'\n", n, buf);
  step("rest");
  memset(buf, 0, sizeof buf);
  // The first element has a length but no base, so it must be passed over instead of written to.
  // The other two are adjacent in buf: " w" and "orld" join into one string.
  struct iovec v[3] = {{nullptr, 4}, {buf, 2}, {buf + 2, 20}};
  n = in->readv(v, 3);
  vqrt_printf("read %ld '%s'\n", n, buf);
  vqrt_printf("negative %ld\n", in->readv(v, -1));
  return 0;
}

// A stream made by the log factory for the fake log "flog", whose answers the host scripts.
int case_console_fake() {
  char buf[16];
  int r;
  step("open");
  Ref_ptr<File> f = open("flog", &r);
  vqrt_printf("open %d\n", r);
  // The host scripts one answer per step, so these names must keep their order, and all reads go
  // through the one stream opened above.
  static char const *const steps[] = {"bind", "label", "ipc", "clear", "over", "empty"};
  for (char const *s : steps) {
    step(s);
    memset(buf, 0, sizeof buf);
    ssize_t n = read_into(*f, buf, 10);
    vqrt_printf("read %ld '%s'\n", n, buf);
  }
  step("write");
  struct iovec w = {(void *)"to flog", 7};
  // The offset of 99 is given to a stream, which has no positions; the length leaves out the NUL.
  vqrt_printf("writev %ld\n", f->pwritev(&w, 1, 99));
  return 0;
}

// ------------------------------------------------------------------ loader routines, mounts

int case_loader() {
  static char buf[64];
  struct orvel_vfs_ldr_stat st, st2;
  step("open");
  int fd = orvel_vfs_ldr_open("rom/tests/vfs_cases", 0, 0);
  long n = orvel_vfs_ldr_read(fd, buf, 4);
  // The first byte is printed in hex and the next three as characters, which suits the start of an
  // ELF file: 7f, then "ELF".
  vqrt_printf("open %d read %ld %x %c%c%c\n", fd, n, (unsigned char)buf[0], buf[1], buf[2], buf[3]);
  // The nlink check below compares with eight of these bytes, so the fill value and that constant
  // belong together.
  memset(&st, 0xee, sizeof st);
  memset(&st2, 0xee, sizeof st2);
  int r1 = orvel_vfs_ldr_fstat(fd, &st), r2 = orvel_vfs_ldr_stat("rom/tests/vfs_cases", &st2);
  // The mode of st2 is left to a second call because oct has a single static buffer.
  vqrt_printf("fstat %d stat %d mode %s", r1, r2, oct(st.st_mode));
  // Each open takes a capability of its own; the kernel tells that both name one object.
  vqrt_printf(" %s same-object %d size-equal %d nlink-untouched %d\n", oct(st2.st_mode),
              vq_task_cap_equal(st.st_dev, st2.st_dev, vq_utcb_wrap()) > 0,
              st.st_size == st2.st_size && st.st_size > 4096, st.st_nlink == 0xeeeeeeeeeeeeeeeeull);
  vqrt_printf("missing open %d stat %d\n", orvel_vfs_ldr_open("rom/none", 0, 0), orvel_vfs_ldr_stat("rom/none", &st));
  vqrt_printf("write0 %ld write1 %ld\n", orvel_vfs_ldr_write(fd, buf, 0), orvel_vfs_ldr_write(fd, buf, 1));
  vqrt_printf("console %ld\n", orvel_vfs_ldr_write(1, "to fd 1\n", 8));
  step("mmap");
  void *m = orvel_vfs_ldr_mmap(nullptr, 8192, 3, 0x22, -1, 0);
  // Failure is the all-ones pointer and not null, so that is what the result is compared with.
  vqrt_printf("anon %d\n", m != (void *)~0UL && (unsigned long)m >= 4096);
  // The store into byte 8191 touches the second page too; volatile keeps it from being dropped.
  if (m != (void *)~0UL) {
    ((volatile char *)m)[8191] = 7;
    vqrt_printf("munmap %d\n", orvel_vfs_ldr_munmap(m, 8192));
  }
  // buf still holds the four bytes read at the start, and the mapping begins at offset 0, so both
  // must agree. The test for failure stands first and keeps memcmp off a bad address.
  void *h = orvel_vfs_ldr_mmap(nullptr, 4096, 1, 0x1, fd, 0);
  vqrt_printf("file %d\n", h != (void *)~0UL && !memcmp(h, buf, 4));
  // 0x10001001 is one byte past a page boundary.
  vqrt_printf("fixed unaligned %d\n", orvel_vfs_ldr_mmap((void *)0x10001001, 4096, 3, 0x32, -1, 0) == (void *)~0UL);
  vqrt_printf("mprotect r %d w %d\n", orvel_vfs_ldr_mprotect(h, 4096, 1), orvel_vfs_ldr_mprotect(h, 4096, 3));
  step("close");
  int c1 = orvel_vfs_ldr_close(fd);
  // The descriptor is closed twice and then read from, to show how an entry that is already empty
  // is answered.
  int c2 = orvel_vfs_ldr_close(fd);
  vqrt_printf("close %d %d read %ld\n", c1, c2, orvel_vfs_ldr_read(fd, buf, 1));
  return 0;
}

int case_mount() {
  int r;
  Ref_ptr<File> tests = open("rom/tests", &r);
  vqrt_printf("tests %d\n", r);
  // The path ends in a name that the mount itself provides. Repeating it tries an occupied mount
  // point; a leading slash and an empty path follow.
  int m1 = fs().mount_dir("rom/mnt", tests);
  int m2 = fs().mount_dir("rom/mnt", tests);
  int m3 = fs().mount_dir("/x", tests);
  int m4 = fs().mount_dir("", tests);
  vqrt_printf("mount %d again %d slash %d empty %d\n", m1, m2, m3, m4);
  // The mounted directory gets a link to its node, which is named by the last component, "mnt",
  // and not by the whole path. The link is tested before its name is used.
  vqrt_printf("tests linked %d\n", tests->mount_link() && !strcmp(tests->mount_link()->name(), "mnt"));
  // Through the tree from the root: "rom/mnt" is the mounted directory itself.
  static char const *const paths[] = {"rom/mnt/vfs_cases",   "rom/mnt",    "rom/mnt2/vfs_cases",
                                      "rom/tests/vfs_cases", "rom/mnt/..", "rom/mnt/none"};
  for (char const *p : paths) {
    Ref_ptr<File> f = open(p, &r);
    vqrt_printf("open '%s' %d same-as-tests %d\n", p, r, f == tests);
  }
  // "rom" ends at the inner node: the file reached carries it, and paths below it go on
  // in the tree.
  Ref_ptr<File> rom = open("rom", &r);
  vqrt_printf("rom %d linked %d\n", r, rom->mount_link() && !strcmp(rom->mount_link()->name(), "rom"));
  Ref_ptr<File> f;
  // Starts from rom and not from the root, so it works only if the file reached carries its place
  // in the mount tree. A valid backing capability marks the result as a regular file.
  r = rom->openat("mnt/vfs_cases", 0, 0, &f);
  vqrt_printf("openat mnt/vfs_cases %d regular %d\n", r, f && f->backing_ds() != VQ_INVALID_CAP);
  int fd = orvel_vfs_ldr_open("rom/mnt/vfs_cases", 0, 0);
  struct orvel_vfs_ldr_stat st;
  r = orvel_vfs_ldr_fstat(fd, &st);
  vqrt_printf("loader open %d fstat %d mode %s\n", fd, r, oct(st.st_mode));
  return 0;
}

struct Case {
  char const *name;
  int (*fn)();
};
// main looks names up here from front to back; a new case needs its function and one entry.
Case const cases[] = {
    {"fds", case_fds},
    {"layout", case_layout},
    {"root", case_root},
    {"list", case_list},
    {"biglist", case_biglist},
    {"dsfile", case_dsfile},
    {"cap_to_file", case_cap_to_file},
    {"console_write", case_console_write},
    {"console_read", case_console_read},
    {"console_fake", case_console_fake},
    {"loader", case_loader},
    {"mount", case_mount},
};

}  // namespace

// Stores the arguments first, since the cases read them through num, then sets up the capability
// allocator and the VFS before any case touches them. The case's result becomes the exit status; a
// missing or unknown name gives 2.
int main(int argc, char **argv, char **) {
  argc_ = argc;
  argv_ = argv;
  orvel_util_loader_cap_alloc_init(vqrt_env);
  orvel_vfs_init(vqrt_env);
  orvel_vfs_init(vqrt_env);  // once only
  if (argc < 2) {
    vqrt_printf("usage: vfs_cases CASE [N...]\n");
    return 2;
  }
  for (auto const &c : cases)
    if (!strcmp(c.name, argv[1]))
      return c.fn();
  vqrt_printf("unknown case %s\n", argv[1]);
  return 2;
}
