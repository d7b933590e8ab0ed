// File-system plugins, run by rom/tests/plugins/tmpfs_cases (the case as argv[1]) with the
// fixture plugins of build/rom-fsfx served beside the build's rom: types loaded by name
// on demand (and only then), unknown and over-long names failing silently with ENODEV,
// the "auto" type, and the tmpfs plugin through the POSIX calls, stdio and mmap, its files
// moving to larger dataspaces as they grow, and mounts running out of room.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "guest_steps.hpp"
#include "sim_fixture.hpp"

namespace {

using Word = std::uint64_t;

using Guest_run = Vqtest::Stepped_run;

Guest_run run(std::string const& which) {
  Vqsim::Options o = Vqtest::guest("tests/plugins/tmpfs_cases", {which});
  o.rom_dirs.push_back(VQ_ROM "/../rom-fsfx");
  Guest_run out{Vqtest::run(std::move(o))};
  out.steps = Vqtest::steps(out.r);
  return out;
}

void expect_ok(Guest_run const& g, std::string const& which) {
  ASSERT_EQ(g.r.end.kind, Vqsim::Run_end::Kind::Exit) << g.r.end.report << "\n" << g.r.console;
  EXPECT_EQ(g.r.exit_status, 0) << g.r.console;
  EXPECT_NE(g.r.console.find(which + " ok\n"), std::string::npos) << g.r.console;
  EXPECT_EQ(g.r.console.find("FAIL"), std::string::npos) << g.r.console;
}

// The plugin files a step looked up in namespaces (query: operation 0, the length in word 1);
// the libraries a plugin needs are looked up too, and left out here.
std::vector<std::string> queried_names(Vqtest::Step const& s) {
  std::vector<std::string> out;
  for (auto const& t : Vqtest::of_kind(s, "namespace")) {
    if (t.words.size() < 2 || (t.words[0] & 0xffff) != 0)
      continue;
    std::size_t n = t.words[1];
    if (n > (t.words.size() - 2) * 8)
      continue;
    std::string name(n, '\0');
    std::memcpy(name.data(), t.words.data() + 2, n);
    if (name.rfind("liborvelvfs-fs-", 0) == 0)
      out.push_back(name);
  }
  return out;
}

std::string plugin(std::string const& type) { return "liborvelvfs-fs-" + type + ".so"; }

// Dataspaces a step asked the memory allocator for: the size, and the slot it came into
// (0 when refused).
struct Allocation {
  Word size;
  Word slot;
};

std::vector<Allocation> allocations(Vqtest::Step const& s) {
  std::vector<Allocation> out;
  for (auto const& t : Vqtest::of_kind(s, "mem_alloc"))
    if (t.words.size() >= 3) {
      bool ok = t.result == Vqsim::Trace_record::Result::Reply && t.reply_label >= 0 && !t.reply_items.empty();
      out.push_back({t.words[2], ok ? t.reply_items[0].w1 >> 12 : 0});
    }
  return out;
}

// Whether the step revoked the capability in `slot` from the program's own task.
bool unmapped_cap(Vqtest::Step const& s, Word slot) {
  for (auto const& t : Vqtest::of_kind(s, "task"))
    if (t.label == -11 && t.words.size() >= 3 && t.words[2] == ((slot << 12) | 0x37))
      return true;
  return false;
}

// A step's dataspace allocations ("A<size>") and revoked capabilities ("U<n>", n the index
// of the allocation whose slot it was), in order; slots are reused, so a revocation names
// the latest allocation into its slot.
std::vector<std::string> dataspace_events(Vqtest::Step const& s) {
  std::vector<std::string> out;
  std::map<Word, std::size_t> in_slot;
  std::size_t n = 0;
  for (auto const& t : s.ipcs) {
    if (t.dest_kind == "mem_alloc" && t.words.size() >= 3) {
      char text[32];
      std::snprintf(text, sizeof text, "A%llx", (unsigned long long)t.words[2]);
      out.push_back(text);
      if (t.reply_label >= 0 && !t.reply_items.empty())
        in_slot[t.reply_items[0].w1 >> 12] = n;
      ++n;
    } else if (t.dest_kind == "task" && t.label == -11 && t.words.size() >= 3 &&
               (t.words[2] & 0xfff) == 0x37) {
      auto it = in_slot.find(t.words[2] >> 12);
      if (it != in_slot.end())
        out.push_back("U" + std::to_string(it->second));
    }
  }
  return out;
}

// Types come from plugins the first time they are asked for; what was registered is found
// without loading anything; a name that cannot be a plugin's is not looked for. None of the
// failures prints a line of the loader's.
TEST(FsPlugins, TypesLoadByNameOnceAndUnknownOnesFailSilently) {
  auto g = run("types");
  expect_ok(g, "types");
  EXPECT_EQ(g.r.console,
            "== unknown\n== name62\n== name63\n== renamed\n"
            "fxother: loaded, add_fs_type 0\nfxrenamed: mount src\n"
            "== deny\nfxdeny: loaded, add_fs_type 0\nfxdeny: mount none refused\n"
            "== tmpfs\n== tmpfs2\n== done\ntypes ok\n");
  EXPECT_EQ(queried_names(g.step("unknown")), std::vector<std::string>{plugin("nosuch")});
  EXPECT_EQ(queried_names(g.step("name62")), std::vector<std::string>{plugin(std::string(62, 'q'))});
  // 63 characters and the empty name: nothing is looked up.
  EXPECT_TRUE(queried_names(g.step("name63")).empty());
  // fxrenamed is registered by then; the second fxother asks the loader again, which knows
  // the library already.
  auto renamed = queried_names(g.step("renamed"));
  ASSERT_FALSE(renamed.empty());
  EXPECT_EQ(renamed[0], plugin("fxother"));
  for (auto const& n : renamed)
    EXPECT_NE(n, plugin("fxrenamed"));
  EXPECT_EQ(queried_names(g.step("tmpfs")), std::vector<std::string>{plugin("tmpfs")});
  EXPECT_TRUE(queried_names(g.step("tmpfs2")).empty());
}

// "auto" tries each registered type, newest first, and reports only that none worked.
TEST(FsPlugins, AutoTakesTheFirstTypeThatMountsNewestFirst) {
  auto g = run("auto");
  expect_ok(g, "auto");
  EXPECT_EQ(g.r.console,
            "fxdeny: loaded, add_fs_type 0\nfxdeny: mount none refused\n"
            "== auto\nfxdeny: mount src refused\n"
            "== auto_taken\nfxdeny: mount src refused\nauto ok\n");
  EXPECT_TRUE(queried_names(g.step("auto")).empty());
}

// Files, directories, hard and symbolic links, renames, truncation, permissions, times and
// listings through the POSIX calls; stdio's temporary files once the program has mounted
// /tmp (nothing is mounted there before); appends from two threads at once.
TEST(Tmpfs, PosixCallsStdioAndThreads) {
  for (char const* which : {"posix", "stdio", "threads"}) {
    SCOPED_TRACE(which);
    auto g = run(which);
    expect_ok(g, which);
  }
}

// rename and link from a working directory below the mount point, with one path relative
// and one absolute ('..' in them, through symbolic links, the directory entered by
// descriptor, a directory of the mount grafted elsewhere): the file moves within the mount.
// Into another mount (beside it, below the working directory, the rom) they fail with EXDEV
// and nothing moves.
TEST(Tmpfs, RenameAndLinkFromAWorkingDirectoryBelowTheMount) {
  auto g = run("cwd");
  expect_ok(g, "cwd");
  EXPECT_EQ(g.r.console, "cwd ok\n");
}

// A file written to 1 MiB moves through dataspaces of 64 KiB doubling to 2 MiB, each old
// one given back; mapped whole it shows and takes the file's bytes. While a mapping holds
// its dataspace the file does not move (the mapping would keep stale bytes); after munmap it
// does.
TEST(Tmpfs, AGrowingFileMovesToLargerDataspacesAndStaysMappable) {
  auto g = run("large");
  expect_ok(g, "large");
  // Each move gives the previous dataspace back; the last one stays.
  EXPECT_EQ(dataspace_events(g.step("grow")),
            (std::vector<std::string>{"A10000", "A20000", "U0", "A40000", "U1", "A80000", "U2",
                                      "A100000", "U3", "A200000", "U4"}));
  auto grow = allocations(g.step("grow"));
  ASSERT_EQ(grow.size(), 6u);
  Word const last = grow.back().slot;
  EXPECT_TRUE(dataspace_events(g.step("map")).empty());

  auto refused = allocations(g.step("refused"));
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].size, 0x800000u);
  EXPECT_TRUE(unmapped_cap(g.step("refused"), refused[0].slot));  // the new one given back
  EXPECT_FALSE(unmapped_cap(g.step("refused"), last));            // the mapped one kept

  auto moved = allocations(g.step("moved"));
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(moved[0].size, 0x800000u);
  EXPECT_TRUE(unmapped_cap(g.step("moved"), last));
  EXPECT_TRUE(unmapped_cap(g.step("unlink"), moved[0].slot));
}

// A mount's size= limit: writes fill it exactly, then fail with ENOSPC with every byte
// written before intact; the room comes back when the full file goes. Past what the memory
// allocator gives, truncation fails with EFBIG and a write with ENOSPC, the file unchanged;
// with no capability slot left for another file's dataspace, writing it fails with ENOSPC.
TEST(Tmpfs, RunningOutOfRoomLosesNothing) {
  auto g = run("full");
  expect_ok(g, "full");
  auto a = allocations(g.step("allocator"));
  std::vector<Word> refused;
  for (auto const& x : a)
    if (!x.slot)
      refused.push_back(x.size);
  EXPECT_EQ(refused, (std::vector<Word>{Word{20} << 30, (Word{17} << 30) + 4096}));
}

}  // namespace
