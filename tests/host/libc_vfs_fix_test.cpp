// Mended faults of the VFS core and the file calls, seen from a C program on libc.so
// (rom/tests/libc/vfs_fix, one section per run): directory positions (rewinddir, seekdir,
// telldir, lseek), the root directory's one listing cursor, MAP_FIXED with PROT_NONE,
// mremap of what is not mapped, complete status records, empty paths, shared writable
// mappings of read-only files and path rests too long for one namespace query. Each case
// checks the console and, where the fault showed there, the requests that reached the region
// manager, the dataspaces and the namespaces.
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "guest_steps.hpp"
#include "servers/dataspace.hpp"
#include "sim_fixture.hpp"

using namespace Vqsim;

namespace {

using Word = std::uint64_t;
using Words = std::vector<Word>;

enum Rm_op : Word { Attach = 0, Detach = 1, Find = 2, Reserve = 3, Free = 4, Get_regions = 5, Get_areas = 6 };
constexpr Word Align12 = Word{12} << 32;  // reserve_area: flags at byte 24, alignment at byte 28

using Guest_run = Vqtest::Stepped_run;

// The root lists the named capabilities: "rom" and, with `more_names`, four dataspaces.
Guest_run run(std::string const& section, bool more_names = false) {
  Simulator sim(Vqtest::guest("tests/libc/vfs_fix", {section}));
  if (more_names)
    for (char const* n : {"alpha", "beta", "gamma", "delta"})
      sim.add_named(n, Dataspace::create_from(n, ds_flags_ro));
  Guest_run out{sim.run()};
  out.steps = Vqtest::steps(out.r);
  return out;
}

// The console without the step markers.
std::string text_of(Guest_run const& run) {
  std::string out, line;
  for (char c : run.r.console) {
    line += c;
    if (c == '\n') {
      if (line.rfind("== ", 0) != 0)
        out += line;
      line.clear();
    }
  }
  return out + line;
}

void expect_exit(Guest_run const& run) {
  ASSERT_EQ(run.r.end.kind, Run_end::Kind::Exit) << run.r.end.report << "\n" << run.r.console;
  EXPECT_EQ(run.r.exit_status, 0) << run.r.console;
}

using Vqtest::of_kind;

// Region-manager operations of a step, in order (the op code in the low half of word 0).
Words rm_ops(Vqtest::Step const& s) {
  Words out;
  for (auto const& t : of_kind(s, "rm"))
    out.push_back(t.words.empty() ? ~Word{0} : t.words[0] & 0xffffffff);
  return out;
}

std::vector<Trace_record> rm_requests(Vqtest::Step const& s, Word op) {
  std::vector<Trace_record> out;
  for (auto const& t : of_kind(s, "rm"))
    if (!t.words.empty() && (t.words[0] & 0xffffffff) == op)
      out.push_back(t);
  return out;
}

std::string hex_of(Word v) {
  char b[32];
  std::snprintf(b, sizeof b, "%llx", (unsigned long long)v);
  return b;
}

Word hex_after(std::string const& text, std::string const& key) {
  auto p = text.find(key);
  return p == std::string::npos ? 0 : std::stoull(text.substr(p + key.size()), nullptr, 16);
}

// ------------------------------------------------------------------ directory positions

// telldir gives the position after the last entry read (an entry index in the root, a byte
// offset in a namespace listing), seekdir returns there, rewinddir starts again: all through
// lseek on the directory, which used to fail with ESPIPE and leave d_off 0 in every record.
TEST(LibcVfsFix, DirectoriesRewindAndSeekToWhereTelldirWas) {
  Guest_run g = run("positions", true);
  expect_exit(g);
  EXPECT_EQ(text_of(g),
            "/: 5 entries, first rom, telldir at start 0, errno after rewinddir 0, 5 after rewinddir,"
            " seekdir to the third: same, 2 after it, seekdir to the start: same\n"
            "/rom/tests/libc/vfs_dir: 60 entries, first e00, telldir at start 0, errno after rewinddir 0,"
            " 60 after rewinddir, seekdir to the third: same, 57 after it, seekdir to the start: same\n"
            // Byte offsets into the listing text; SEEK_END has no meaning for a listing.
            "lseek(vfs_dir, 0, SEEK_CUR): 0\n"
            "lseek(vfs_dir, 12, SEEK_SET): 12\n"
            "lseek(vfs_dir, 6, SEEK_CUR): 18\n"
            "lseek(vfs_dir, -19, SEEK_CUR): -1 EINVAL\n"
            "lseek(vfs_dir, 0, SEEK_END): -1 EINVAL\n"
            "lseek(vfs_dir, -1, SEEK_SET): -1 EINVAL\n"
            // Entry indices, up to one past the last entry.
            "lseek(/, 1, SEEK_SET): 1\n"
            "lseek(/, 1000, SEEK_SET): 5\n"
            "lseek(/, 0, SEEK_END): -1 EINVAL\n"
            "lseek(/, 0, SEEK_SET): 0\n");
}

// The root is one object for everybody: opening it as a directory (opendir) rewinds its
// listing, a plain open or a stat does not.
TEST(LibcVfsFix, EveryOpendirOfTheRootListsItWhole) {
  Guest_run g = run("root_cursor", true);
  expect_exit(g);
  EXPECT_EQ(text_of(g),
            "opendir(/): 5 entries\n"
            "opendir(/), one entry: rom\n"
            "opendir(/) again: 5 entries\n"
            "opendir(.) (the root): 5 entries\n"
            "lseek(/, 1, SEEK_SET): 1\n"
            "stat(/): 0\n"
            "after stat: lseek(/, 0, SEEK_CUR): 1\n"
            "after a plain open: lseek(/, 0, SEEK_CUR): 1\n"
            "after open with O_DIRECTORY: lseek(/, 0, SEEK_CUR): 0\n");
}

// ------------------------------------------------------------------ MAP_FIXED with PROT_NONE

// A reservation exactly where it was asked for, replacing what was mapped there: guard pages
// keep their neighbours and fault.
TEST(LibcVfsFix, FixedMappingsWithoutAccessReserveExactlyThere) {
  Guest_run g = run("fixed_none");
  std::string const text = text_of(g);
  Word const base = hex_after(text, "guard base ");
  EXPECT_EQ(text,
            "PROT_NONE|MAP_FIXED at 0x50000000: ok\n"
            "again at 0x50000000: ok\n"
            "3 pages over it: ok\n"
            "its middle page: ok\n"
            "munmap of the 3 pages: 0\n"
            "guard base " + hex_of(base) +
                "\n"
                "guard page: ok\n"
                "neighbours: 1 1\n"
                "touching the guard page\n");
  // The guard page is no longer readable.
  EXPECT_EQ(g.r.end.kind, Run_end::Kind::Page_fault) << g.r.end.report;
  EXPECT_NE(g.r.end.report.find("read at 0x" + hex_of(base + 0x1000) + " "), std::string::npos) << g.r.end.report;

  struct Row {
    char const* step;
    Words ops;
    Words reserve;  // the exact reservation asked for (no search flag)
    long reserve_label;
  } const rows[] = {
      // Nothing there: clear the range, free the areas inside it, reserve it exactly.
      {"fixed_free", {Detach, Get_areas, Reserve}, {Reserve, 0x50000000, 0x2000, Align12}, 0},
      // The same range again: the old area inside it goes, a new one takes its place.
      {"fixed_again", {Detach, Get_areas, Free, Reserve}, {Reserve, 0x50000000, 0x2000, Align12}, 0},
      {"fixed_over_area", {Detach, Get_areas, Free, Reserve}, {Reserve, 0x50000000, 0x3000, Align12}, 0},
      // Inside an area that stays: it holds the page already.
      {"fixed_in_area", {Detach, Get_areas, Reserve, Get_areas}, {Reserve, 0x50001000, 0x1000, Align12}, -1},
      {"guard", {Detach, Get_areas, Reserve}, {Reserve, base + 0x1000, 0x1000, Align12}, 0},
  };
  for (Row const& row : rows) {
    SCOPED_TRACE(row.step);
    auto const& s = g.step(row.step);
    EXPECT_EQ(rm_ops(s), row.ops);
    auto res = rm_requests(s, Reserve);
    ASSERT_EQ(res.size(), 1u);
    EXPECT_EQ(res[0].words, row.reserve);
    if (row.reserve_label == 0)
      EXPECT_EQ(res[0].reply_label, 0);
    else
      EXPECT_LT(res[0].reply_label, 0);
    EXPECT_TRUE(rm_requests(s, Attach).empty());
  }
  // The guard page's region is cut out of the mapping and its page unmapped from the task.
  auto const& guard = g.step("guard");
  auto det = rm_requests(guard, Detach);
  ASSERT_EQ(det.size(), 1u);
  EXPECT_EQ(det[0].words, (Words{Detach, base + 0x1000, 0x1000, 1}));
  EXPECT_EQ(det[0].reply_label, 2);  // split in two
  auto unmaps = of_kind(guard, "task");
  ASSERT_EQ(unmaps.size(), 1u);
  EXPECT_EQ(unmaps[0].words[2] & ~Word{0xfff}, base + 0x1000);
  // The exact area goes with munmap.
  EXPECT_EQ(rm_ops(g.step("fixed_munmap")), (Words{Get_areas, Free, Detach}));
}

// ------------------------------------------------------------------ mremap of what is not mapped

// Growing or moving a range that is not mapped throughout fails with EFAULT and attaches
// nothing; it used to succeed and map only the added tail.
TEST(LibcVfsFix, MremapOfAnUnmappedRangeFailsWithEfault) {
  Guest_run g = run("remap");
  expect_exit(g);
  EXPECT_EQ(text_of(g),
            "grow an unmapped page: -1 EFAULT\n"
            "grow it, may move: -1 EFAULT\n"
            "move it to a fixed place: -1 EFAULT\n"
            "grow one mapped page of two: -1 EFAULT\n"
            "shrink an unmapped tail: ok\n"
            "grow the mapped page: ok\n"
            "kept 1 grown y\n");
  // One look at the regions, nothing reserved, nothing attached.
  EXPECT_EQ(rm_ops(g.step("remap_unmapped")), (Words{Get_regions, Get_regions, Get_regions}));
  EXPECT_EQ(rm_ops(g.step("remap_half")), (Words{Get_regions}));
  // A mapped range still grows in place: its check passes and the tail is attached.
  auto const& grow = g.step("remap_grow");
  auto ops = rm_ops(grow);
  ASSERT_FALSE(ops.empty());
  EXPECT_EQ(ops[0], Get_regions);
  EXPECT_EQ(rm_requests(grow, Attach).size(), 1u);
}

// ------------------------------------------------------------------ status records

// Fields a file does not fill read 0, not what the stack held (the console fills only the
// mode); a failing call leaves the caller's record alone.
TEST(LibcVfsFix, StatusRecordsAreZeroWhereTheFileFillsNothing) {
  Guest_run g = run("status");
  expect_exit(g);
  std::string const zero = " nlink 0 uid 0 gid 0 rdev 0 blksize 0 blocks 0 times 0.0 0.0 0.0\n";
  EXPECT_EQ(text_of(g), "fstat(1): mode 666" + zero + "fstat64(1): mode 666" + zero +
                               "stat(/): mode 40700" + zero + "stat64(/rom): mode 40700" + zero +
                               "fstatat(rom): mode 40700" + zero +
                               "fstatat(/, \"\", AT_EMPTY_PATH): mode 40700" + zero +
                               "fstat(20): -1 EBADF, record kept 1\n");
}

// ------------------------------------------------------------------ empty paths

// An empty path names no file: ENOENT from every call, before any directory is asked;
// "/" is the root, and AT_EMPTY_PATH still means the descriptor itself.
TEST(LibcVfsFix, AnEmptyPathIsNoFile) {
  Guest_run g = run("empty_path");
  expect_exit(g);
  EXPECT_EQ(text_of(g),
            "open(\"\"): -1 ENOENT\n"
            "open(\"\", O_DIRECTORY): -1 ENOENT\n"
            "stat(\"\"): -1 ENOENT\n"
            "lstat(\"\"): -1 ENOENT\n"
            "access(\"\"): -1 ENOENT\n"
            "chdir(\"\"): -1 ENOENT\n"
            "fstatat(AT_FDCWD, \"\", 0): -1 ENOENT\n"
            "open(/): 3\n"
            "openat(/, \"\"): -1 ENOENT\n"
            "fstatat(/, \"\", AT_EMPTY_PATH): 0\n"
            "  mode 40700\n"
            "opendir(\"\"): NULL ENOENT\n"
            "open(rom/): 3\n");
}

// ------------------------------------------------------------------ shared writable mappings

// A rom file's dataspace cannot be written: a shared writable mapping of it is refused with
// EACCES after the one info request (it used to be attached, and the first write faulted);
// reading it shared and writing a private copy still work, and neither asks the dataspace
// for its size again: the file read it when it was opened.
TEST(LibcVfsFix, ASharedWritableMappingOfAReadOnlyFileIsRefused) {
  Guest_run g = run("shared_ro");
  expect_exit(g);
  EXPECT_EQ(text_of(g),
            "MAP_SHARED, PROT_READ|PROT_WRITE: -1 EACCES\n"
            "MAP_SHARED, PROT_READ: ok\n"
            "  \"0123456789\"\n"
            "MAP_PRIVATE, PROT_READ|PROT_WRITE: ok\n"
            "  \"w123456789\"\n");
  auto const& refused = g.step("shared_write");
  ASSERT_EQ(refused.ipcs.size(), 1u);
  EXPECT_EQ(refused.ipcs[0].dest_kind, "dataspace");
  EXPECT_EQ(refused.ipcs[0].words, (Words{2}));  // info: size and rights
  EXPECT_EQ(refused.ipcs[0].reply_words.size(), 2u);
  EXPECT_EQ(refused.ipcs[0].reply_words[1] & 2, 0u);  // no write right
  auto shared = g.step("shared_read").ipcs;
  ASSERT_EQ(shared.size(), 1u);
  EXPECT_EQ(shared[0].dest_kind, "rm");
  for (auto const& ipc : g.step("private_write").ipcs)
    EXPECT_FALSE(ipc.dest_kind == "dataspace" && ipc.words == (Words{2}));  // no info
}

// ------------------------------------------------------------------ long path rests

// A rest of 488 bytes below a capability is one namespace query; one of 489 does not fit a
// message and is reported as ENAMETOOLONG (it used to be ENOENT, the file existing), without
// asking the namespace.
TEST(LibcVfsFix, APathRestTooLongForOneQueryIsEnametoolong) {
  Guest_run g = run("long_path");
  expect_exit(g);
  EXPECT_EQ(text_of(g),
            "rest of 488 bytes\n"
            "  open: 3\n"
            "  stat: 0\n"
            "    size 3\n"
            "  access: 0\n"
            "  openat(rom): 4\n"
            "  open of a missing name one longer: -1 ENAMETOOLONG\n"
            "rest of 489 bytes\n"
            "  open: -1 ENAMETOOLONG\n"
            "  stat: -1 ENAMETOOLONG\n"
            "  access: -1 ENAMETOOLONG\n"
            "  openat(rom): -1 ENAMETOOLONG\n"
            "  open of a missing name one longer: -1 ENAMETOOLONG\n");
  // The longest name that reached the rom: 488 bytes, in 63 message words.
  Word longest = 0;
  for (auto const& t : g.r.trace)
    if (t.dest_kind == "namespace" && t.label == VQ_PROTO_NAMESPACE && t.words.size() >= 2) {
      longest = std::max(longest, t.words[1]);
      EXPECT_LE(t.words.size(), 63u);
    }
  EXPECT_EQ(longest, 488u);
}

}  // namespace
