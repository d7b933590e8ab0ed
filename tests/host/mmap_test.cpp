// The memory-mapping manager in a guest (tests/guest/mmap_cases.cc) against the platform's
// region manager, memory allocator, dataspaces and rom namespace: what mmap2, munmap,
// mremap, mprotect, msync and madvise return, what the mapped memory holds, how the
// capability references move, and which requests reach the servers, word by word.
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "guest_steps.hpp"
#include "sim_fixture.hpp"

using namespace Vqsim;

namespace {

// Typed as Word so that products such as 256 * Mib are computed in the width of the message words
// they are compared with. Pool_size comes to 0x10000000, the size the guest asks of the memory
// allocator when it needs a new pool.
constexpr Word Mib = 1 << 20;
constexpr Word Pool_size = 256 * Mib;
// The value 12 in the upper half of the word means blocks of 1 << 12 = 4096 bytes, and the flags
// are or-ed into the lower half: 0x20000 | Align12 is 0xc00020000, one message word holding both.
constexpr Word Align12 = Word{12} << 32;  // reserve_area: flags at byte 24, alignment at byte 28

// The enumerators are Words so they can stand directly in the expected word lists. They are the
// operation codes found in word 0 of a request, and the two enums overlap (Info and Find are both
// 2), so a code means something only together with the kind of the destination object.
enum Rm_op : Word { Attach = 0, Detach = 1, Find = 2, Reserve = 3, Free = 4, Get_regions = 5, Get_areas = 6 };
enum Ds_op : Word { Info = 2, Copy_in = 3, Allocate = 4 };

// "<step> key=value ..." lines the guest prints, by step and key.
using Values = std::map<std::string, std::map<std::string, std::string>>;

// The first token of a line names the step and the remaining tokens are split at their first '='.
// The line "big_munmap r=0 released=1" gives out["big_munmap"] the keys r and released. Tokens
// without '=' are skipped, so ordinary console text adds nothing, and a key printed twice for one
// step keeps its last value. Values cannot contain blanks, which is why the guest joins several
// results with commas, as in "1,1".
Values values_of(std::string const& console) {
  Values out;
  std::istringstream in(console);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string step, kv;
    words >> step;
    while (words >> kv)
      if (auto eq = kv.find('='); eq != std::string::npos)
        out[step][kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  return out;
}

// The guest prints addresses in base 16. A missing value arrives here as "<missing>", which is no
// number: std::stoull throws and the test fails instead of going on with address 0.
Word hex(std::string const& s) { return std::stoull(s, nullptr, 16); }

// The rom directory with the file the guest maps: 5000 bytes, byte i = i * 7 + 3.
std::string file_dir() {
  // Removed when the test process ends.
  struct Temp_dir {
    std::string path;
    ~Temp_dir() {
      // The error_code overload keeps remove_all from throwing out of a destructor that runs at
      // process exit; a directory that cannot be removed is left behind.
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  };
  // The lambda runs once, at the first call, and later calls in the process reuse the directory.
  // The static object has to outlive the simulators that read the file, so its destructor, not a
  // test, removes it.
  static Temp_dir const dir{[] {
    // One directory per test process: ctest runs the cases of this file in parallel
    // processes, and rewriting a shared file under a running case changes what it maps.
    auto d = std::filesystem::path(::testing::TempDir()) / ("mmap_rom_" + std::to_string(::getpid()));
    std::filesystem::create_directories(d);
    // The stream is local to the lambda, so it is flushed and closed before the path is handed out
    // and a guest can map the file. Binary mode keeps the byte count at 5000, one full page and
    // 904 bytes of a second one. Values wrap at 256: byte 37 is 262, stored as 6.
    std::ofstream f(d / "mmap5000", std::ios::binary);
    for (int i = 0; i < 5000; ++i)
      f.put(char(i * 7 + 3));
    return d.string();
  }()};
  return dir.path;
}

// One finished guest run seen from two sides: the steps with their traced requests, and in v what
// the guest itself printed under the same step names.
struct Case : Vqtest::Stepped_run {
  Values v;

  // Looks up without inserting, since the Case is const and shared. An absent step or key yields a
  // text that equals no expected value, so the comparison fails and shows "<missing>". The static
  // string keeps the returned reference valid.
  std::string const& val(std::string const& step, std::string const& key) const {
    static std::string const missing = "<missing>";
    auto s = v.find(step);
    if (s == v.end())
      return missing;
    auto k = s->second.find(key);
    return k == s->second.end() ? missing : k->second;
  }
};

// The order matters: setup gets the simulator after it is built but before run(), so that fake
// servers exist when the guest starts. Steps and values are derived from the result afterwards,
// which is why c.r is filled first.
Case run_case(std::vector<std::string> args, std::function<void(Simulator&)> setup = {}) {
  Options o = Vqtest::guest("tests/mmap_cases", std::move(args));
  o.rom_dirs = {VQ_ROM, file_dir()};
  Simulator sim(o);
  if (setup)
    setup(sim);
  Case c{sim.run()};
  c.steps = Vqtest::steps(c.r);
  c.v = values_of(c.r.console);
  return c;
}

// ASSERT_EQ returns from this helper alone, not from the calling test. After a guest that did not
// exit, the caller goes on and its lookups fail too, so the first failure, with the report and
// console, is the one to read.
void expect_exit(Case const& c) {
  ASSERT_EQ(c.r.end.kind, Run_end::Kind::Exit) << c.r.end.report << "\n" << c.r.console;
  EXPECT_EQ(c.r.exit_status, 0) << c.r.console;
}

using Vqtest::of_kind;

// Requests of one operation (op code in the low half of word 0) to objects of `kind`.
std::vector<Trace_record> ops(Vqtest::Step const& s, std::string const& kind, Word op) {
  // The upper half of word 0 is masked off before the comparison, and records without words are
  // passed over. Trace order is kept, so indices into the result follow the order of the requests.
  std::vector<Trace_record> out;
  for (auto const& t : of_kind(s, kind))
    if (!t.words.empty() && (t.words[0] & 0xffffffff) == op)
      out.push_back(t);
  return out;
}

// Region-manager operations of a step, in order.
std::vector<Word> rm_ops(Vqtest::Step const& s) {
  // Takes word 0 unmasked, unlike ops, so stray upper bits show up as a mismatch. A request
  // without words becomes ~0, which is no Rm_op, and therefore still breaks an expected sequence
  // instead of vanishing from it.
  std::vector<Word> out;
  for (auto const& t : of_kind(s, "rm"))
    out.push_back(t.words.empty() ? ~Word{0} : t.words[0]);
  return out;
}

// Fixes the layout the tests index by hand: word 1 start, word 2 size, word 3 flags, word 4 offset
// in the dataspace, word 5 the alignment order 12 and word 6 the dataspace's capability.
std::vector<Word> attach_words(Word start, Word size, Word flags, Word offset, Word sel) {
  return {Attach, start, size, flags, offset, 12, sel};
}

// The memory the task unmaps name [start, start + size) exactly, in naturally aligned
// blocks of powers of two, largest first where alignment allows, revoking all rights.
void expect_unmapped(Vqtest::Step const& s, Word start, Word size) {
  auto unmaps = of_kind(s, "task");
  // `at` is the end of what has been unmapped so far, and each block must begin exactly there,
  // which rules out gaps, overlaps and reordering. For [0x3000, 0x6000) the one accepted sequence
  // is 0x1000 bytes at 0x3000, since that address is not 0x2000-aligned, and then 0x2000 bytes at
  // 0x4000.
  Word at = start;
  for (auto const& t : unmaps) {
    ASSERT_EQ(t.words.size(), 3u);
    EXPECT_EQ(t.dest, 0x1000u);
    EXPECT_EQ(t.words[0], 1u);
    EXPECT_EQ(t.words[1], 0x80000000u);
    // The third word packs the block: address from bit 12 up, log2 of the size in bits 6 to 11,
    // type and rights in the low six bits. A 0x2000-byte block at 0x4000 has order 13 and reads
    // 0x4000 | 13 << 6 | 0x17 = 0x4357.
    Word fp = t.words[2];
    unsigned order = unsigned(fp >> 6) & 0x3f;
    EXPECT_EQ(fp & 0x3f, 0x17u) << std::hex << fp;  // memory, rights 7
    EXPECT_EQ(fp & ~Word{0xfff}, at) << std::hex << fp;
    EXPECT_EQ(at & ((Word{1} << order) - 1), 0u) << "block not naturally aligned";
    Word rest = start + size - at;
    EXPECT_LE(Word{1} << order, rest);
    // Not splittable into a larger block: either the next order is misaligned or too long.
    EXPECT_TRUE((at & ((Word{2} << order) - 1)) || (Word{2} << order) > rest) << std::hex << fp;
    at += Word{1} << order;
  }
  // Catches a sequence that stops early, and also a step with no unmap request at all: the loop
  // then never runs and `at` is still `start`.
  EXPECT_EQ(at, start + size) << "unmapped up to " << std::hex << at;
}

// ------------------------------------------------------------------ anonymous memory

Case const& anon() {
  // The guest runs once per test process and the tests below share the result. The steps build on
  // each other inside that run: pool use and reference counts carry over from one to the next, so
  // inserting a guest step changes the numbers expected after it.
  static Case const c = run_case({"anon"});
  return c;
}

// The first mapping pays for the pool: one allocator request for 256 MiB, then a commit of just
// the page needed and one attach. The pool's count is 2 because the VFS object holds the current
// pool in addition to the mapping.
TEST(MmapAnon, OnePageAtOrAbove4096FromTheFirstPool) {
  Case const& c = anon();
  expect_exit(c);
  EXPECT_EQ(c.val("one_page", "r"), "0");
  EXPECT_GE(hex(c.val("one_page", "at")), 0x1000u);
  EXPECT_EQ(c.val("one_page", "aligned"), "1");
  EXPECT_EQ(c.val("one_page", "used"), "1000");
  EXPECT_EQ(c.val("one_page", "refs"), "2");  // the VFS object's and the mapping's
  EXPECT_EQ(c.val("one_page", "data"), "1");

  // The pool is created while one_page runs, so its capability is taken from the following step,
  // which uses the same pool.
  Word pool = c.step("two_8k").sel;
  auto const& s = c.step("one_page");
  auto ma = of_kind(s, "mem_alloc");
  ASSERT_EQ(ma.size(), 1u);
  EXPECT_EQ(ma[0].words, (std::vector<Word>{0x4000, 0x80081, Pool_size, 0x80081, 0, 0x80081, 0}));
  auto commit = ops(s, "dataspace", Allocate);
  ASSERT_EQ(commit.size(), 1u);
  EXPECT_EQ(commit[0].dest, pool);
  EXPECT_EQ(commit[0].words, (std::vector<Word>{Allocate, 0, 0x1000}));
  auto at = ops(s, "rm", Attach);
  ASSERT_EQ(at.size(), 1u);
  // Start raised to 4096, the search flag, pool memory 0x200, read and write.
  EXPECT_EQ(at[0].words, attach_words(0x1000, 0x1000, 0x20206, 0, pool));
  // The dataspace travels as a capability item next to the words. Its selector is or-ed with the
  // rights in the low bits, so a writable mapping ends in 0x35 where the read-only file mapping
  // further down ends in 0x34.
  ASSERT_EQ(at[0].items.size(), 1u);
  EXPECT_EQ(at[0].items[0].w1, pool | 0x35);  // capability rights 5
}

// Continues from one_page: use grows from 0x1000 by two times 0x2000 to 0x5000, and the count from
// 2 to 4, one for each new mapping. The four messages are two commits and two attaches, since the
// pool already exists.
TEST(MmapAnon, SmallMappingsShareThePoolAndCostOneCommitAndOneAttach) {
  Case const& c = anon();
  EXPECT_EQ(c.val("two_8k", "r"), "0,0");
  EXPECT_EQ(c.val("two_8k", "used"), "5000");
  EXPECT_EQ(c.val("two_8k", "refs"), "4");
  EXPECT_EQ(c.val("two_8k", "data"), "1,1");
  auto const& s = c.step("two_8k");
  ASSERT_EQ(s.ipcs.size(), 4u);  // no memory-allocator round trip
  auto commits = ops(s, "dataspace", Allocate);
  auto at = ops(s, "rm", Attach);
  ASSERT_EQ(commits.size(), 2u);
  ASSERT_EQ(at.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(at[i].words[6], s.sel);
    EXPECT_EQ(at[i].words[3], 0x20206u);
    // The range committed has to be the range attached: same offset in the pool, same length. The
    // second mapping then starts 0x2000 further on, directly behind the first.
    EXPECT_EQ(commits[i].words, (std::vector<Word>{Allocate, at[i].words[4], 0x2000}));
  }
  EXPECT_EQ(at[1].words[4], at[0].words[4] + 0x2000);
}

// munmap first asks for the reserved areas, in case the range is one, then detaches, and the task
// unmaps the pages itself afterwards. The pool's count falls from 4 to 3, while its use stays
// where it was.
TEST(MmapAnon, MunmapDetachesUnmapsAndDropsTheCountWithoutReusingPoolSpace) {
  Case const& c = anon();
  EXPECT_EQ(c.val("munmap_8k", "r"), "0");
  EXPECT_EQ(c.val("munmap_8k", "refs"), "3");
  EXPECT_EQ(c.val("munmap_8k", "mapped"), "0");
  EXPECT_EQ(c.val("munmap_8k", "other"), "1");
  Word a = hex(c.val("munmap_8k", "at"));
  auto const& s = c.step("munmap_8k");
  EXPECT_EQ(rm_ops(s), (std::vector<Word>{Get_areas, Detach}));
  EXPECT_EQ(ops(s, "rm", Detach)[0].words, (std::vector<Word>{Detach, a, 0x2000, 1}));
  expect_unmapped(s, a, 0x2000);

  // The next range comes after the last one handed out, not from the freed one.
  EXPECT_EQ(c.val("after_munmap", "r"), "0");
  // 0x5000 used before plus 0x2000 new gives 0x7000, and the attach below carries offset 0x5000. A
  // pool only hands out space upwards, so the fresh range still reads as zero.
  EXPECT_EQ(c.val("after_munmap", "used"), "7000");
  EXPECT_EQ(c.val("after_munmap", "zero"), "1");
  auto at = ops(c.step("after_munmap"), "rm", Attach);
  ASSERT_EQ(at.size(), 1u);
  EXPECT_EQ(at[0].words[4], 0x5000u);
}

// At 32 MiB a mapping stops using the pool. Its dataspace has a count of 1, the mapping's own,
// because the VFS object keeps no reference to it; unmapping therefore releases the capability at
// once.
TEST(MmapAnon, ThirtyTwoMebibytesGetADataspaceOfTheirOwn) {
  Case const& c = anon();
  Word pool = c.step("two_8k").sel;
  EXPECT_EQ(c.val("big", "r"), "0");
  EXPECT_EQ(c.val("big", "used"), "7000");  // the pool is not touched
  EXPECT_EQ(c.val("big", "data"), "1,1");
  EXPECT_EQ(c.val("big", "refs"), "1");
  auto const& s = c.step("big");
  auto ma = of_kind(s, "mem_alloc");
  ASSERT_EQ(ma.size(), 1u);
  EXPECT_EQ(ma[0].words, (std::vector<Word>{0x4000, 0x80081, 32 * Mib, 0x80081, 0, 0x80081, 0}));
  auto at = ops(s, "rm", Attach);
  ASSERT_EQ(at.size(), 1u);
  Word ds = at[0].words[6];
  EXPECT_NE(ds, pool);
  EXPECT_EQ(at[0].words, attach_words(0x1000, 32 * Mib, 0x20206, 0, ds));
  auto commit = ops(s, "dataspace", Allocate);
  ASSERT_EQ(commit.size(), 1u);
  EXPECT_EQ(commit[0].dest, ds);
  EXPECT_EQ(commit[0].words, (std::vector<Word>{Allocate, 0, 32 * Mib}));

  // Unmapped in naturally aligned pieces; its only count goes, and with it the slot.
  EXPECT_EQ(c.val("big_munmap", "r"), "0");
  EXPECT_EQ(c.val("big_munmap", "released"), "1");
  expect_unmapped(c.step("big_munmap"), hex(c.val("big_munmap", "at")), 32 * Mib);

  // One page less still comes from the pool.
  EXPECT_EQ(c.val("just_below_dedicated", "r"), "0");
  // 0x1fff000 is 32 MiB less 4096 bytes, the largest whole-page size still carved from the pool,
  // and it needs no allocator request.
  EXPECT_EQ(c.val("just_below_dedicated", "grew"), "1fff000");
  EXPECT_TRUE(of_kind(c.step("just_below_dedicated"), "mem_alloc").empty());
}

// The comparison is strict. fits_below_end takes 0x2000 bytes at 0xfffd000 and leaves 0xffff000
// used; one more page would make exactly 0x10000000, which is not below the pool size, so turnover
// starts a new pool and the last page of the old one stays unused.
TEST(MmapAnon, APoolThatCannotFitTheRequestIsReplacedAndLivesOnItsCounts) {
  Case const& c = anon();
  // used + size below 256 MiB: the old pool.
  EXPECT_EQ(c.val("fits_below_end", "r"), "0");
  EXPECT_EQ(c.val("fits_below_end", "used"), "ffff000");
  auto const& fits = c.step("fits_below_end");
  EXPECT_TRUE(of_kind(fits, "mem_alloc").empty());
  ASSERT_EQ(ops(fits, "rm", Attach).size(), 1u);
  EXPECT_EQ(ops(fits, "rm", Attach)[0].words[4], Pool_size - 0x3000);

  // used + size reaching 256 MiB exactly: a new pool at offset 0.
  EXPECT_EQ(c.val("turnover", "r"), "0");
  EXPECT_EQ(c.val("turnover", "new"), "1");
  EXPECT_EQ(c.val("turnover", "used"), "1000");
  EXPECT_EQ(c.val("turnover", "refs"), "2");
  EXPECT_EQ(c.val("turnover", "old_refs"), "5/6");  // the VFS object's count went
  EXPECT_EQ(c.val("turnover", "data"), "1,1");
  auto const& t = c.step("turnover");
  auto ma = of_kind(t, "mem_alloc");
  ASSERT_EQ(ma.size(), 1u);
  EXPECT_EQ(ma[0].words[2], Pool_size);
  auto at = ops(t, "rm", Attach);
  ASSERT_EQ(at.size(), 1u);
  // The capability recorded with this step is still the old pool's, so the new mapping must name a
  // different one.
  EXPECT_NE(at[0].words[6], t.sel);
  EXPECT_EQ(at[0].words[4], 0u);

  // The last mapping of the old pool takes the pool with it.
  EXPECT_EQ(c.val("old_pool_goes", "r"), "0");
  // With the VFS object's count gone at the turnover, the old pool lives on its mappings alone.
  // The count goes through 1 to 0 as the last ones are unmapped, and the capability is released at
  // 0, while the current pool keeps its 2.
  EXPECT_EQ(c.val("old_pool_goes", "refs"), "1,0");
  EXPECT_EQ(c.val("old_pool_goes", "released"), "1");
  EXPECT_EQ(c.val("old_pool_goes", "current_refs"), "2");
  for (auto const& u : of_kind(c.step("old_pool_goes"), "task"))
    EXPECT_EQ(u.words.back() & 0x30, 0x10u) << "only memory is unmapped after a detach";
}

// ------------------------------------------------------------------ reservations, MAP_FIXED, munmap

Case const& reserve() {
  static Case const c = run_case({"reserve"});
  return c;
}

// A reservation is a single Reserve request and takes nothing from a pool. The requested start is
// passed on as it is, even 0, unlike the anonymous attaches above, which raise it to 0x1000. The
// 0x20000 flag lets the region manager search for a free place from there.
TEST(MmapReserve, ProtNoneAndTheReserveFlagOnlyReserveAddressSpace) {
  Case const& c = reserve();
  expect_exit(c);
  struct Row {
    char const* step;
    Word start, size;
  } const rows[] = {{"prot_none", 0x40000000, 0x3000}, {"reserve_flag", 0, 0x2000}};
  for (Row const& row : rows) {
    SCOPED_TRACE(row.step);
    EXPECT_EQ(c.val(row.step, "r"), "0");
    EXPECT_EQ(c.val(row.step, "area"), "1");
    EXPECT_EQ(c.val(row.step, "mapped"), "0");
    auto const& s = c.step(row.step);
    ASSERT_EQ(s.ipcs.size(), 1u);  // no carving, no attach
    EXPECT_EQ(s.ipcs[0].dest_kind, "rm");
    EXPECT_EQ(s.ipcs[0].words, (std::vector<Word>{Reserve, row.start, row.size, 0x20000 | Align12}));
  }
  EXPECT_GE(hex(c.val("prot_none", "at")), 0x40000000u);
}

// munmap looks through the areas first and sends Free only when one matches the range in both
// start and size; Detach follows either way. With nothing found the result is -2 (ENOENT). A
// misaligned address ends with -22 (EINVAL) after the area query, before anything is changed.
TEST(MmapReserve, MunmapFreesAnExactAreaAndFindsNothingElsewhere) {
  Case const& c = reserve();
  struct Row {
    char const* step;
    char const* r;
    std::vector<Word> rm;
  } const rows[] = {
      {"munmap_area", "0", {Get_areas, Free, Detach}},
      {"munmap_area_again", "-2", {Get_areas, Detach}},
      {"munmap_inexact", "-2,0", {Get_areas, Detach}},  // 4 KiB of an 8 KiB area: not it
      {"munmap_nothing", "-2", {Get_areas, Detach}},
      {"munmap_misaligned", "-22", {Get_areas}},
      {"munmap_reservation_with_mapping", "0", {Get_areas, Free, Detach}},
  };
  for (Row const& row : rows) {
    SCOPED_TRACE(row.step);
    EXPECT_EQ(c.val(row.step, "r"), row.r);
    auto const& s = c.step(row.step);
    EXPECT_EQ(rm_ops(s), row.rm);
    for (auto const& d : ops(s, "rm", Detach))
      EXPECT_EQ(d.words[3], 1u);
  }
  EXPECT_EQ(c.val("munmap_area", "area"), "0");
  EXPECT_EQ(c.val("munmap_inexact", "area"), "0");
  EXPECT_EQ(ops(c.step("munmap_nothing"), "rm", Detach)[0].words,
            (std::vector<Word>{Detach, 0x700000000, 0x1000, 1}));
  EXPECT_TRUE(of_kind(c.step("munmap_nothing"), "task").empty());
  EXPECT_EQ(c.val("munmap_reservation_with_mapping", "refs"), "-1");
  EXPECT_EQ(c.val("munmap_reservation_with_mapping", "area"), "0");
  EXPECT_EQ(c.val("munmap_reservation_with_mapping", "mapped"), "0");
  // The base was printed by the earlier step that mapped into this reservation. Unmapping covers
  // the whole 0x2000 bytes of the area, not just the part that had a mapping.
  Word base = hex(c.val("fixed_in_reservation", "base"));
  expect_unmapped(c.step("munmap_reservation_with_mapping"), base, 0x2000);
}

// For MAP_FIXED the old contents are detached before the new memory is attached. Reserving the
// exact range around these two steps keeps it from being given to someone else in between, and the
// temporary area is freed at the end.
TEST(MmapReserve, FixedMappingsReplaceWhatIsThereInsideAnArea) {
  Case const& c = reserve();
  EXPECT_EQ(c.val("fixed_misaligned", "r"), "-22,-22");
  EXPECT_TRUE(c.step("fixed_misaligned").ipcs.empty());

  EXPECT_EQ(c.val("hint_inside_page", "r"), "0");
  EXPECT_EQ(c.val("hint_inside_page", "at"), "600000000");
  auto hint = ops(c.step("hint_inside_page"), "rm", Attach);
  ASSERT_EQ(hint.size(), 1u);
  EXPECT_EQ(hint[0].words[1], 0x600000000u);
  EXPECT_EQ(hint[0].words[2], 0x2000u);  // the page offset of the address counts

  // Over the middle page of a three-page mapping.
  EXPECT_EQ(c.val("fixed_over", "r"), "0");
  EXPECT_EQ(c.val("fixed_over", "at"), "1");
  EXPECT_EQ(c.val("fixed_over", "refs"), "+2");  // the split and the new mapping
  EXPECT_EQ(c.val("fixed_over", "kept"), "1,1");
  EXPECT_EQ(c.val("fixed_over", "fresh"), "1");
  EXPECT_EQ(c.val("fixed_over", "area"), "0");
  // The second of three pages. Detaching it cuts the region in two, which the region manager
  // reports as 2, and each remaining half needs a count of its own: one region before, two halves
  // and the new page after, hence +2.
  Word a = hex(c.val("fixed_over", "base")) + 0x1000;
  auto const& s = c.step("fixed_over");
  ASSERT_EQ(rm_ops(s), (std::vector<Word>{Reserve, Detach, Attach, Free}));
  auto rm = of_kind(s, "rm");
  EXPECT_EQ(rm[0].words, (std::vector<Word>{Reserve, a, 0x1000, Align12}));
  EXPECT_EQ(rm[1].words, (std::vector<Word>{Detach, a, 0x1000, 1}));
  EXPECT_EQ(rm[1].reply_label, 2);  // split
  EXPECT_EQ(rm[2].words[1], a);
  // 0x40206 has 0x40000 in place of the search flag 0x20000: the mapping must go to the given
  // address, inside an area that is already reserved.
  EXPECT_EQ(rm[2].words[3], 0x40206u);
  EXPECT_EQ(rm[3].words, (std::vector<Word>{Free, a}));
  expect_unmapped(s, a, 0x1000);

  // Inside a reservation: the exact area cannot be had and is not needed.
  EXPECT_EQ(c.val("fixed_in_reservation", "r"), "0");
  EXPECT_EQ(c.val("fixed_in_reservation", "at"), "1");
  EXPECT_EQ(c.val("fixed_in_reservation", "data"), "1");
  EXPECT_EQ(c.val("fixed_in_reservation", "area"), "1");
  auto const& in = c.step("fixed_in_reservation");
  // There is no Free here, because the temporary Reserve was refused and the surrounding
  // reservation belongs to the guest. The refusal and the empty Detach (-2) are both tolerated,
  // and the attach goes ahead.
  ASSERT_EQ(rm_ops(in), (std::vector<Word>{Reserve, Detach, Attach}));
  EXPECT_LT(of_kind(in, "rm")[0].reply_label, 0);
  EXPECT_EQ(of_kind(in, "rm")[1].reply_label, -2);
  EXPECT_EQ(of_kind(in, "rm")[2].words[3], 0x40206u);
}

// ------------------------------------------------------------------ file mappings

// "fakeds" is a dataspace of 8192 bytes that only answers info: the platform's dataspaces
// cannot copy from it and its region manager cannot attach it.
Case const& file() {
  static Case const c = run_case({"file"}, [](Simulator& sim) {
    sim.add_fake_server("fakeds", VQ_PROTO_DATASPACE, [](Invocation& inv) {
      // The word count is checked before mr[0] is read. Operations other than Info get -38, which
      // makes the fake a file whose size is known but whose contents cannot be had.
      if (inv.request.words >= 1 && (inv.request.mr[0] & 0xffffffff) == Info) {
        inv.reply.set_word(0, 8192);
        inv.reply.set_word(1, 5);
        return Kobject::answer(inv, 0);
      }
      return Kobject::answer(inv, -38);
    });
  });
  return c;
}

// The file's size is asked for first, then its dataspace is attached directly, with no pool space
// or commit. 5000 bytes round up to 0x2000, and the bytes after the end of the file read as zero.
// The second count is the mapping's; munmap gives it back.
TEST(MmapFile, ASharedMappingAttachesTheFilesOwnDataspace) {
  Case const& c = file();
  expect_exit(c);
  EXPECT_EQ(c.val("shared", "r"), "0");
  EXPECT_EQ(c.val("shared", "refs"), "2");
  EXPECT_EQ(c.val("shared", "file_refs"), "1");
  EXPECT_EQ(c.val("shared", "bytes"), "1");
  EXPECT_EQ(c.val("shared", "tail_zero"), "1");
  auto const& s = c.step("shared");
  ASSERT_EQ(s.ipcs.size(), 2u);
  EXPECT_EQ(s.ipcs[0].dest, s.sel);
  EXPECT_EQ(s.ipcs[0].words, (std::vector<Word>{Info}));
  EXPECT_EQ(s.ipcs[1].words, attach_words(0x1000, 0x2000, 0x20004, 0, s.sel));  // no 0x200
  ASSERT_EQ(s.ipcs[1].items.size(), 1u);
  EXPECT_EQ(s.ipcs[1].items[0].w1, s.sel | 0x34);  // read only

  EXPECT_EQ(c.val("shared_munmap", "r"), "0");
  EXPECT_EQ(c.val("shared_munmap", "refs"), "1");
}

// The 5000-byte file counts as 8192 bytes, and offset plus length, in whole pages, may reach that
// but not pass it. Offset 1 is 4096 bytes, so with length 4096 it ends at 8192 and succeeds, while
// length 12288 from the start does not fit.
TEST(MmapFile, LengthAndOffsetMustLieInsideTheFileRoundedUpToAPage) {
  Case const& c = file();
  struct Row {
    char const* step;
    char const* r;
    Word offset;      // of the attach, when it succeeds
    char const* carved;
    // False for an offset refused on its own, without looking at the file: such a step sends no
    // message. The other refused rows cost exactly one, the query for the size.
    bool page_offset_valid = true;
  } const rows[] = {
      {"shared_len_8192", "0", 0, "0"},
      {"shared_offset_1", "-22", 0, "0"},
      {"shared_offset_1_len_4096", "0", 0x1000, "0"},
      {"shared_len_12288", "-22", 0, "0"},
      {"shared_offset_2", "-22", 0, "0"},
      {"shared_offset_negative", "-22", 0, "0", false},
      {"private_len_8192", "0", 0, "2000"},
      {"private_offset_1", "-22", 0, "0"},
      {"private_offset_1_len_4096", "0", 0, "1000"},
  };
  for (Row const& row : rows) {
    SCOPED_TRACE(row.step);
    bool ok = std::string(row.r) == "0";
    bool shared = std::string(row.step).rfind("shared", 0) == 0;
    EXPECT_EQ(c.val(row.step, "r"), row.r);
    EXPECT_EQ(c.val(row.step, "bytes"), ok ? "1" : "0");
    EXPECT_EQ(c.val(row.step, "carved"), row.carved);
    EXPECT_EQ(c.val(row.step, "file_refs"), "1");
    auto const& s = c.step(row.step);
    // For a shared mapping word 4 of the attach is the offset in the file. For a private one it is
    // an offset in the pool, which depends on earlier steps, so there the flags are compared
    // instead: 0x200 marks pool memory, and the write bit is absent.
    auto at = ops(s, "rm", Attach);
    ASSERT_EQ(at.size(), ok ? 1u : 0u);
    for (auto const& ma : of_kind(s, "mem_alloc"))  // the first private mapping's pool at most
      EXPECT_EQ(ma.words[2], Pool_size);
    if (!ok)  // the file's size at most, and nothing else
      EXPECT_EQ(s.ipcs.size(), row.page_offset_valid ? 1u : 0u);
    else if (shared)
      EXPECT_EQ(at[0].words[4], row.offset);
    else
      EXPECT_EQ(at[0].words[3], 0x20204u);
  }
}

// The descriptor and its dataspace are checked before anything is carved or sent. A bad or free
// descriptor gives -9 (EBADF), an open file without a dataspace -22 (EINVAL), for shared and
// private mappings alike.
TEST(MmapFile, BadDescriptorsAndFilesWithoutADataspace) {
  Case const& c = file();
  struct Row {
    char const* step;
    char const* r;
  } const rows[] = {
      {"fd_negative", "-9"}, {"fd_50", "-9"},    {"fd_free", "-9"},
      {"fd_free_shared", "-9"}, {"fd_no_ds", "-22"}, {"fd_no_ds_private", "-22"},
  };
  for (Row const& row : rows) {
    SCOPED_TRACE(row.step);
    EXPECT_EQ(c.val(row.step, "r"), row.r);
    EXPECT_EQ(c.val(row.step, "carved"), "0");
    EXPECT_TRUE(c.step(row.step).ipcs.empty());
  }
}

// The guest carves pool space and asks the pool's dataspace to copy the file in, then attaches the
// pool, not the file. Later writes on either side stay invisible to the other, and the file's
// dataspace keeps a count of 1 because the mapping does not refer to it.
TEST(MmapFile, APrivateMappingIsACopyMadeByTheDataspace) {
  Case const& c = file();
  EXPECT_EQ(c.val("private_snapshot", "r"), "0");
  EXPECT_EQ(c.val("private_snapshot", "copied"), "1");
  EXPECT_EQ(c.val("private_snapshot", "file_kept"), "1");
  EXPECT_EQ(c.val("private_snapshot", "copy_kept"), "1");
  EXPECT_EQ(c.val("private_snapshot", "file_refs"), "1");
  EXPECT_EQ(c.val("private_snapshot", "ds_refs"), "1");  // the copy holds no count of the file
  auto const& s = c.step("private_snapshot");
  Word file_ds = c.step("shared_writable").sel;
  auto copy = ops(s, "dataspace", Copy_in);
  ASSERT_EQ(copy.size(), 1u);
  EXPECT_EQ(copy[0].dest, s.sel);
  auto at = ops(s, "rm", Attach);
  ASSERT_EQ(at.size(), 1u);
  // The words are target offset, source offset and length. The target offset has to equal the
  // offset attached afterwards, or the guest would see pool memory without the copy.
  EXPECT_EQ(copy[0].words, (std::vector<Word>{Copy_in, at[0].words[4], 0, 0x2000}));
  ASSERT_EQ(copy[0].items.size(), 1u);
  // The low 12 bits of the item carry rights and are masked off to leave the selector of the
  // source.
  EXPECT_EQ(copy[0].items[0].w1 & ~Word{0xfff}, file_ds);
  EXPECT_EQ(at[0].words, attach_words(0x1000, 0x2000, 0x20206, at[0].words[4], s.sel));

  EXPECT_EQ(c.val("shared_writable", "r"), "0");
  EXPECT_EQ(c.val("shared_writable", "seen"), "1");
  EXPECT_EQ(c.val("shared_writable", "refs"), "2");
  auto wat = ops(c.step("shared_writable"), "rm", Attach);
  ASSERT_EQ(wat.size(), 1u);
  EXPECT_EQ(wat[0].items[0].w1, file_ds | 0x35);
}

// The copy fails because the source is the fake dataspace, so the guest tries to attach that one
// directly, read-only and without the pool flag. The count taken for the pool is returned, but the
// 0x2000 bytes carved stay used, as pool space is not handed back.
TEST(MmapFile, ARefusedCopyFallsBackToMappingTheFile) {
  Case const& c = file();
  EXPECT_EQ(c.val("private_fallback", "r"), "-22");  // the file cannot be attached either
  EXPECT_EQ(c.val("private_fallback", "carved"), "2000");
  auto refs = c.val("private_fallback", "refs");
  auto slash = refs.find('/');
  ASSERT_NE(slash, std::string::npos);
  EXPECT_EQ(refs.substr(0, slash), refs.substr(slash + 1));  // the carved count went back
  EXPECT_EQ(c.val("private_fallback", "file_refs"), "1");
  auto const& s = c.step("private_fallback");
  auto fake = of_kind(s, "fake");
  // The fake itself is asked just once, for its size. The copy request goes to the pool's
  // dataspace and the attach to the region manager, each naming the fake as an argument.
  ASSERT_EQ(fake.size(), 1u);
  Word fake_ds = fake[0].dest;
  auto copy = ops(s, "dataspace", Copy_in);
  ASSERT_EQ(copy.size(), 1u);
  EXPECT_EQ(copy[0].reply_label, -22);
  auto at = ops(s, "rm", Attach);
  ASSERT_EQ(at.size(), 1u);
  EXPECT_EQ(at[0].words, attach_words(0, 0x2000, 0x20004, 0, fake_ds));
  EXPECT_EQ(at[0].reply_label, -22);
}

// ------------------------------------------------------------------ mremap

Case const& mremap() {
  static Case const c = run_case({"mremap"});
  return c;
}

// Shrinking four pages to two is an unmapping of the tail: the same area query and Detach as
// munmap, for 0x2000 bytes at a + 0x2000. A tail with nothing mapped in it is no error.
TEST(MmapMremap, ShrinkingKeepsTheAddressAndUnmapsTheTail) {
  Case const& c = mremap();
  expect_exit(c);
  EXPECT_EQ(c.val("shrink", "r"), "0");
  EXPECT_EQ(c.val("shrink", "same"), "1");
  EXPECT_EQ(c.val("shrink", "kept"), "1");
  EXPECT_EQ(c.val("shrink", "tail"), "0");
  EXPECT_EQ(c.val("shrink", "area"), "0");
  Word a = hex(c.val("shrink", "base"));
  auto const& s = c.step("shrink");
  EXPECT_EQ(rm_ops(s), (std::vector<Word>{Get_areas, Detach}));
  EXPECT_EQ(ops(s, "rm", Detach)[0].words, (std::vector<Word>{Detach, a + 0x2000, 0x2000, 1}));
  expect_unmapped(s, a + 0x2000, 0x2000);

  EXPECT_EQ(c.val("shrink_empty_tail", "r"), "0");
  EXPECT_EQ(c.val("shrink_empty_tail", "same"), "1");
  EXPECT_EQ(c.val("shrink_empty_tail", "kept"), "1");
  EXPECT_EQ(rm_ops(c.step("shrink_empty_tail")), (std::vector<Word>{Get_areas, Detach}));

  // The same size in pages, and requests that are wrong from the start, ask nobody.
  EXPECT_EQ(c.val("same_size", "r"), "0");
  EXPECT_EQ(c.val("same_size", "same"), "1");
  EXPECT_TRUE(c.step("same_size").ipcs.empty());
  EXPECT_EQ(c.val("invalid", "r"), "-22,-22");
  EXPECT_TRUE(c.step("invalid").ipcs.empty());
}

// Growing from 0x2000 to 0x5000 bytes reserves the old range and the 0x3000 bytes behind it, then
// uses Find to see whether something is mapped there. Just the new part is committed and attached,
// as a second region with its own count, and both temporary areas are gone at the end.
TEST(MmapMremap, GrowingIntoFreeSpaceKeepsTheAddress) {
  Case const& c = mremap();
  EXPECT_EQ(c.val("grow_in_place", "r"), "0");
  EXPECT_EQ(c.val("grow_in_place", "same"), "1");
  EXPECT_EQ(c.val("grow_in_place", "kept"), "1");
  EXPECT_EQ(c.val("grow_in_place", "fresh"), "1");
  EXPECT_EQ(c.val("grow_in_place", "grown"), "1");
  EXPECT_EQ(c.val("grow_in_place", "refs"), "+1");
  EXPECT_EQ(c.val("grow_in_place", "areas"), "0,0");
  Word g = hex(c.val("grow_in_place", "base"));
  auto const& s = c.step("grow_in_place");
  // First: is the old range mapped throughout?
  ASSERT_EQ(rm_ops(s), (std::vector<Word>{Get_regions, Reserve, Reserve, Find, Free, Attach, Free}));
  auto rm = of_kind(s, "rm");
  EXPECT_EQ(rm[0].words, (std::vector<Word>{Get_regions, g}));
  // The leading Get_regions is dropped, so the indices below are one less than in the sequence
  // above: rm[4] is the Attach.
  rm.erase(rm.begin());
  EXPECT_EQ(rm[0].words, (std::vector<Word>{Reserve, g, 0x2000, Align12}));
  EXPECT_EQ(rm[1].words, (std::vector<Word>{Reserve, g + 0x2000, 0x3000, Align12}));
  EXPECT_EQ(rm[2].words, (std::vector<Word>{Find, g + 0x2000, 0x3000}));
  EXPECT_EQ(rm[3].words, (std::vector<Word>{Free, g}));
  EXPECT_EQ(rm[4].words, attach_words(g + 0x2000, 0x3000, 0x40207, rm[4].words[4], s.sel));
  EXPECT_EQ(rm[4].items[0].w1, s.sel | 0x35);
  EXPECT_EQ(rm[5].words, (std::vector<Word>{Free, g + 0x2000}));
  auto commit = ops(s, "dataspace", Allocate);
  ASSERT_EQ(commit.size(), 1u);
  EXPECT_EQ(commit[0].words, (std::vector<Word>{Allocate, rm[4].words[4], 0x3000}));
}

TEST(MmapMremap, ANeighbourBlocksGrowthUnlessTheMappingMayMove) {
  Case const& c = mremap();
  EXPECT_EQ(c.val("grow_blocked", "r"), "-12");
  EXPECT_EQ(c.val("grow_blocked", "kept"), "1,1");
  EXPECT_EQ(c.val("grow_blocked", "refs"), "+0");
  EXPECT_EQ(c.val("grow_blocked", "areas"), "0,0");
  // Find hits the neighbour, so both reservations are freed and nothing is attached. Without leave
  // to move, the result is -12 (ENOMEM) and the old mapping is untouched.
  EXPECT_EQ(rm_ops(c.step("grow_blocked")), (std::vector<Word>{Get_regions, Reserve, Reserve, Find, Free, Free}));

  EXPECT_EQ(c.val("grow_moves", "r"), "0");
  EXPECT_EQ(c.val("grow_moves", "kept"), "1");
  EXPECT_EQ(c.val("grow_moves", "fresh"), "1");
  EXPECT_EQ(c.val("grow_moves", "grown"), "1");
  EXPECT_EQ(c.val("grow_moves", "old"), "0");
  EXPECT_EQ(c.val("grow_moves", "neighbour"), "1");
  EXPECT_EQ(c.val("grow_moves", "refs"), "+1");  // the moved region's count, and the growth's
  EXPECT_EQ(c.val("grow_moves", "areas"), "0,0");
  Word b = hex(c.val("grow_moves", "base")), m = hex(c.val("grow_moves", "at"));
  EXPECT_NE(m, b);
  auto const& s = c.step("grow_moves");
  // After the blocked attempt a new area for the whole 0x4000 bytes is reserved wherever there is
  // room. The old region is attached there before it is detached from its old place, so its memory
  // never loses its last mapping; the growth is then attached behind it.
  ASSERT_EQ(rm_ops(s), (std::vector<Word>{Get_regions, Reserve, Reserve, Find, Free, Reserve, Find, Attach, Detach,
                                          Free, Attach, Free}));
  auto rm = of_kind(s, "rm");
  rm.erase(rm.begin());
  EXPECT_EQ(rm[4].words, (std::vector<Word>{Reserve, 0, 0x4000, 0x20000 | Align12}));
  EXPECT_EQ(rm[5].words, (std::vector<Word>{Find, b, 1}));
  // The offset comes from the Find reply, so the new address shows the same pool memory and no
  // data is copied. Detach passes 5 here, where munmap passes 1.
  EXPECT_EQ(rm[6].words, attach_words(m, 0x2000, 0x40206, rm[5].reply_words[3], s.sel));
  EXPECT_EQ(rm[7].words, (std::vector<Word>{Detach, b, 0x2000, 5}));
  EXPECT_EQ(rm[8].words, (std::vector<Word>{Free, b}));
  EXPECT_EQ(rm[9].words[1], m + 0x2000);
  EXPECT_EQ(rm[9].words[3], 0x40207u);
  EXPECT_EQ(rm[10].words, (std::vector<Word>{Free, m}));
  expect_unmapped(s, b, 0x2000);
}

// The old three pages consist of three regions, because the middle page was mapped separately.
// They are moved one at a time with Find, Attach and Detach, each keeping its own pool offset. The
// fourth attach is the growth from three pages to five.
TEST(MmapMremap, AFixedTargetReceivesEveryRegionAsItWas) {
  Case const& c = mremap();
  EXPECT_EQ(c.val("fixed_target", "r"), "0");
  EXPECT_EQ(c.val("fixed_target", "at"), "1");
  EXPECT_EQ(c.val("fixed_target", "kept"), "1,1,1");
  EXPECT_EQ(c.val("fixed_target", "fresh"), "1");
  EXPECT_EQ(c.val("fixed_target", "old"), "0");
  EXPECT_EQ(c.val("fixed_target", "refs"), "+1");
  EXPECT_EQ(c.val("fixed_target", "areas"), "0,0");
  Word f = hex(c.val("fixed_target", "base")), t = hex(c.val("fixed_target", "target"));
  auto const& s = c.step("fixed_target");
  auto finds = ops(s, "rm", Find);
  auto at = ops(s, "rm", Attach);
  auto det = ops(s, "rm", Detach);
  ASSERT_EQ(finds.size(), 3u);
  ASSERT_EQ(at.size(), 4u);
  ASSERT_EQ(det.size(), 3u);
  for (Word i = 0; i < 3; ++i) {
    EXPECT_EQ(finds[i].words, (std::vector<Word>{Find, f + i * 0x1000, 1}));
    EXPECT_EQ(at[i].words, attach_words(t + i * 0x1000, 0x1000, 0x40206, finds[i].reply_words[3], s.sel));
    EXPECT_EQ(det[i].words, (std::vector<Word>{Detach, f + i * 0x1000, 0x1000, 5}));
  }
  // Pages 0 and 2 come from one region that was cut in the middle, so their pool offsets still
  // differ by 0x2000. Treating the range as one region would put the wrong memory at the middle
  // page.
  EXPECT_EQ(at[2].words[4], at[0].words[4] + 0x2000);  // both halves of the cut region
  EXPECT_EQ(at[3].words[1], t + 0x3000);
  EXPECT_EQ(at[3].words[2], 0x2000u);
  EXPECT_EQ(at[3].words[3], 0x40207u);

  EXPECT_EQ(c.val("fixed_misaligned_target", "r"), "-22");
  EXPECT_EQ(c.val("fixed_misaligned_target", "area"), "0");
}

// ------------------------------------------------------------------ mprotect, msync, madvise

TEST(MmapMprotect, RefusesWriteAndChangesNothing) {
  // Not shared through a static like the runs above, since a single test uses it. Calls without
  // write access return 0 and those with it -1, but no request is sent in either case, so the
  // memory stays readable even after asking for no access.
  Case c = run_case({"mprotect"});
  expect_exit(c);
  EXPECT_EQ(c.val("mprotect", "read"), "0");
  EXPECT_EQ(c.val("mprotect", "write"), "-1");
  EXPECT_EQ(c.val("mprotect", "rw"), "-1");
  EXPECT_EQ(c.val("mprotect", "none"), "0");
  EXPECT_EQ(c.val("mprotect", "exec"), "0");
  EXPECT_EQ(c.val("mprotect", "msync"), "0");
  EXPECT_EQ(c.val("mprotect", "madvise"), "0");
  EXPECT_EQ(c.val("mprotect", "data"), "1");
  EXPECT_TRUE(c.step("mprotect").ipcs.empty());
}

// ------------------------------------------------------------------ the region manager's zero address

TEST(MmapAssert, AZeroAddressForARequestedStartStopsTheThread) {
  Case c = run_case({"assert"}, [](Simulator& sim) {
    // Answers every request with success and address 0. The guest asked for 0x100000, so a zero
    // result contradicts the request and trips the assertion in the mapping code.
    sim.add_fake_server("fakerm", VQ_PROTO_RM, [](Invocation& inv) {
      inv.reply.set_word(0, 0);
      return Kobject::answer(inv, 0);
    });
  });
  EXPECT_EQ(c.r.end.kind, Run_end::Kind::Exception) << c.r.end.report;
  // The expected text includes the header's path and the assertion's position in it, so it has to
  // be adapted when code above that assertion is added or removed.
  EXPECT_NE(c.r.console.find("include/vq/orvel_vfs/impl/vfs_impl:775: Assertion \"!(start && !data)\" failed.\n"),
            std::string::npos)
      << c.r.console;
  // The guest would print this if execution went on past the failed assertion.
  EXPECT_EQ(c.r.console.find("assert returned"), std::string::npos);
  auto fake = of_kind(c.step("assert"), "fake");
  ASSERT_EQ(fake.size(), 1u);
  EXPECT_EQ(fake[0].words[0], Attach);
  EXPECT_EQ(fake[0].words[1], 0x100000u);
}

}  // namespace
