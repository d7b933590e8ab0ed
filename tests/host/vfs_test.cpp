// The VFS core in a guest (tests/guest/vfs_cases.cc): the descriptor table, the interface
// layout, the root directory over the named capabilities, namespace listings, dataspace
// files, the factories behind cap_to_file, the console stream and the loader's routines.
// The named capabilities of a case are real simulator objects or fake servers scripted
// here; each case checks what the guest printed and what crossed the kernel boundary.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <ostream>

#include "guest_steps.hpp"
#include "kernel/backing.hpp"
#include "servers/dataspace.hpp"
#include "sim_fixture.hpp"

using namespace Vqsim;

namespace {

constexpr Word Console_sel = 0xb000;   // the environment's log
constexpr Word Factory_sel = 0x7000;   // the environment's factory
constexpr Word Rm_sel = 0x3000;
constexpr Word First_slot = 64 << 12;  // the loader's allocator starts at the first free slot
constexpr Word Named0 = 12 << 12;      // rom; the capabilities a case adds follow

Invoke_result answer(Invocation& inv, long label, std::vector<Word> const& words = {}, Kobject_ptr obj = nullptr) {
  for (std::size_t i = 0; i < words.size(); ++i)
    inv.reply.set_word(unsigned(i), words[i]);
  if (obj) {
    Msg_item& it = inv.reply.add_item();
    it.kind = Msg_item::Kind::Object;
    it.object = std::move(obj);
    it.rights = VQ_FPAGE_RWX;
  }
  return Kobject::answer(inv, label);
}

// The name of a namespace query (count in word 1, bytes from word 2).
std::string query_name(Message const& rq) {
  if (rq.words < 2 || rq.mr[1] > (rq.words - 2) * 8u)
    return "<bad>";
  return std::string(reinterpret_cast<char const*>(&rq.mr[2]), rq.mr[1]);
}

// A namespace server that knows a fixed set of names.
Fake_server::Handler names(std::map<std::string, Kobject_ptr> known) {
  return [known = std::move(known)](Invocation& inv) {
    auto it = known.find(query_name(inv.request));
    if (it == known.end() || !it->second)
      return answer(inv, -2);
    return answer(inv, 0, {0, 0}, it->second);
  };
}

std::shared_ptr<Fake_server> fake(long proto, std::string iface, Fake_server::Handler h = nullptr) {
  if (!h)
    h = [](Invocation& inv) { return inv.wants_reply ? answer(inv, 0) : Invoke_result::no_reply(); };
  return std::make_shared<Fake_server>(proto, std::move(iface), std::move(h));
}

Kobject_ptr text_ds(std::string const& text) { return Dataspace::create_from(text, ds_flags_ro); }

// A dataspace that reports `size` bytes although its memory holds all of `text`.
Kobject_ptr cut_ds(std::string const& text, std::uint64_t size) {
  Backing_ptr b = Backing::create(std::max<std::size_t>(text.size(), 1));
  std::memcpy(b->data(), text.data(), text.size());
  return std::make_shared<Dataspace>(b, size, ds_flags_ro);
}

struct Guest {
  Simulator sim;
  explicit Guest(std::vector<std::string> args, std::vector<std::string> extra_rom = {})
      : sim(options(std::move(args), std::move(extra_rom))) {}
  static Options options(std::vector<std::string> args, std::vector<std::string> extra_rom) {
    Options o = Vqtest::guest("tests/vfs_cases", std::move(args));
    for (auto& d : extra_rom)
      o.rom_dirs.push_back(std::move(d));
    return o;
  }
  Result run() { return sim.run(); }
};

void expect_exit(Result const& r) {
  ASSERT_EQ(r.end.kind, Run_end::Kind::Exit) << r.end.report << "\n" << r.console;
  EXPECT_EQ(r.exit_status, 0) << r.console;
}

// Every IPC between the marker "== <name>" and the next marker, console writes included.
std::vector<Trace_record> step_of(Result const& r, std::string const& name) {
  std::vector<Trace_record> out;
  bool in = false;
  for (auto const& t : r.trace) {
    std::string text = Vqtest::console_text(t);
    if (text.rfind("== ", 0) == 0) {
      in = text == "== " + name + "\n";
      continue;
    }
    if (in)
      out.push_back(t);
  }
  return out;
}

std::vector<Trace_record> with_label(std::vector<Trace_record> const& v, long label) {
  std::vector<Trace_record> out;
  for (auto const& t : v)
    if (t.label == label)
      out.push_back(t);
  return out;
}

// The lengths of the console writes of a step.
std::vector<Word> write_lengths(std::vector<Trace_record> const& v) {
  std::vector<Word> out;
  for (auto const& t : with_label(v, VQ_PROTO_LOG))
    if (t.dest == Console_sel && !t.words.empty() && t.words[0] == 0)
      out.push_back(t.words.size() > 1 ? t.words[1] : ~Word{0});
  return out;
}

using Words = std::vector<std::uint64_t>;

}  // namespace

// ------------------------------------------------------------------ descriptor table

TEST(VfsDescriptors, TableEdgesTypesAndFactories) {
  Guest g({"fds"});
  Result r = g.run();
  expect_exit(r);
  EXPECT_EQ(r.console,
            "== fds\n"
            "alloc 3\n"                              // 0, 1 and 2 hold the console
            "same 1 1 console-refs 3\n"
            "close1 0 alloc 1\n"                     // the mark fell to 1
            "filled to 49 then -24 refs 47\n"
            "file_at 49 1 50 0 -1 0\n"
            "install 50 -> 9 0\n"
            "install -1 -> 9 0\n"
            "install 2147483647 -> 9 0\n"
            "release 50 0 -1 0 refs 47\n"
            "release 7 1 again 0\n"
            "install 7 -> 0 0\n"
            "alloc -24\n"
            "release 9 alloc 9\n"
            "install 8 -> 0 old=1 refs 1\n"           // the caller holds the old file ...
            "dropping\n"
            "old dropped\n"                           // ... until it lets go
            "close 7 0\n"
            "q dropped\n"
            "close 8 0\n"
            "== cwd\n"
            "cwd is root 1\n"
            "cwd is filler 1\n"
            "cwd is root 1 root-refs 4\n"
            "== types\n"
            "add 0 -17 0 null -22\n"
            "first tmp next mem end 1\n"
            "find mem 1 tmp 1 ext2 1 null 1\n"
            "remove b -2 a 0 a -2 null -22\n"
            "a unlinked 1 first tmp end 1\n"
            "== factories\n"
            "builtin 4001 4000 fffffff3 by name 1\n"
            "remove unregistered -2 add null -22\n"
            "add without memory -12 found 0 refs 1\n"
            "add 0 mallocs 1 refs 2\n"
            "find 1 1\n"
            "remove 0 frees 1 refs 1\n"
            "again -2\n"
            "builtin still 1 1 1\n"
            "== loader\n"
            "plain fd 7 write0 0 write3 -21 read -21\n"  // a write of 0 never reaches the file
            "plain dropped\n"
            "fstat -22 close 0 close -9\n"
            "bad fd read -9 write -9 fstat -9\n");
}

// Entry numbers of the two dispatch tables as libc and plugins call them.
TEST(VfsLayout, InterfaceTablesHaveTheFixedOrder) {
  Guest g({"layout"});
  Result r = g.run();
  expect_exit(r);
  EXPECT_EQ(r.console,
            "first part: mmap2=0 munmap=1 mremap=2 mprotect=3 msync=4 madvise=5 malloc=8 free=9\n"
            "second part: file_at=0 root_dir=1 get_cwd=2 set_cwd=3 fd_alloc=4 fd_install=5 fd_release=6 "
            "mount_dir=7 add_fs_type=8 remove_fs_type=9 find_fs_type=10 first_fs_type=11 add_factory=12 "
            "remove_factory=13 find_factory_num=14 find_factory_name=15\n"
            "factory: create=2 fs type: type=0 mount=1\n"
            "fs at +8; entry 8 allocates 1\n");
}

// Start-up: the console's semaphore from the environment's factory, into the first slot of
// the loader's allocator; nothing else crosses the boundary before the case runs.
TEST(VfsStartup, CreatesTheConsoleSemaphoreAndNothingElse) {
  Guest g({"layout"});
  Result r = g.run();
  expect_exit(r);
  ASSERT_FALSE(r.trace.empty());
  Trace_record const& t = r.trace.front();
  EXPECT_EQ(t.dest, Factory_sel);
  EXPECT_EQ(t.dest_kind, "factory");
  EXPECT_EQ(t.label, VQ_PROTO_FACTORY);
  EXPECT_EQ(t.words, Words{Word(VQ_PROTO_SEMAPHORE)});
  EXPECT_EQ(t.reply_label, 0);
  ASSERT_EQ(t.reply_items.size(), 1u);
  EXPECT_EQ(t.reply_items[0].w1 & ~Word{0xfff}, First_slot);
  EXPECT_EQ(Vqtest::console_text(r.trace[1]).rfind("first part:", 0), 0u);
}

// ------------------------------------------------------------------ root directory

namespace {

struct Root_guest : Guest {
  std::shared_ptr<Fake_server> sixteen = fake(VQ_PROTO_RM, "abcdefghijklmnop");
  explicit Root_guest(std::string c) : Guest({std::move(c)}) {
    sim.add_named("data", text_ds("0123456789"));
    sim.add_named("abcdefghijklmnop", sixteen);
  }
};

}  // namespace

TEST(VfsRootDir, ListsNamedCapabilitiesWithTheirKinds) {
  Root_guest g("root");
  Result r = g.run();
  expect_exit(r);
  // d_off: the index of the entry after the record.
  std::string const rom = "  'rom' len=3 reclen=24 type=4 ino=1 off=1\n";
  std::string const data = "  'data' len=4 reclen=24 type=8 ino=1 off=2\n";
  std::string const sixteen = "  'abcdefghijklmnop' len=16 reclen=40 type=0 ino=1 off=3\n";
  EXPECT_EQ(r.console.substr(0, r.console.find("== stat")),
            "== list\ngetdents 88\n" + rom + data + sixteen +
                "== end\ngetdents 0\n"                                   // the end rewinds ...
                "== again\ngetdents 24\n" + rom + "getdents 24\n" + data +  // ... one record fits
                "== small\ngetdents 0\n"  // the 16-character name does not fit into 23 bytes: rewind
                "getdents 24\n" + rom + "null 0\n");

  // Two meta-protocol probes per entry listed, namespace first, in table order.
  auto probes = with_label(step_of(r, "list"), VQ_PROTO_META);
  ASSERT_EQ(probes.size(), 6u);
  for (unsigned i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(probes[i].dest, Named0 + (i / 2 << 12));
    EXPECT_EQ(probes[i].words, (Words{2, Word(i % 2 ? VQ_PROTO_DATASPACE : VQ_PROTO_NAMESPACE)}));
  }
  EXPECT_TRUE(with_label(step_of(r, "end"), VQ_PROTO_META).empty());
  EXPECT_EQ(with_label(step_of(r, "small"), VQ_PROTO_META).size(), 2u);  // the record that fit
}

TEST(VfsRootDir, ResolvesAndChecksPaths) {
  Root_guest g("root");
  Result r = g.run();
  expect_exit(r);
  std::string const dir = "0 dev=0x1 ino=1 mode=40700 size=0 blksize=0 blocks=0\n";
  EXPECT_EQ(r.console.substr(r.console.find("== stat")),
            "== stat\n"
            "root " + dir +
            "empty path 0 self 1\n"
            "rom 0\n"
            "rom " + dir +
            "rom lists 1\n"
            "== access\n"
            "access 'rom' r 0 w -13\n"
            "access 'rom/tests/vfs_cases' r 0 w -13\n"
            "access 'nope' r -2 w -2\n"
            "access '/rom' r -2 w -2\n"              // an empty first component
            "access '' r -2 w -2\n"
            "access 'rom/missing' r -2 w -2\n"
            "access 'data' r 0 w -13\n"
            "access 'abcdefghijklmnop' r 0 w -13\n"   // 16 characters, no terminator in the table
            "access 'abcdefghijklmnopq' r -2 w -2\n"
            "access 'abcdefghijklmno' r -2 w -2\n"
            "access 'rom/' r 0 w -13\n"
            "access 'rom//tests' r 0 w -13\n"         // separators after a component are skipped
            "== open\n"
            "open 'data' 0\n"
            "  stat 0 dev=0xd000 ino=1 mode=100644 size=10 blksize=4096 blocks=4096\n"
            "open 'abcdefghijklmnop' -71\n"           // a region manager is no file
            "open 'abcdefghijklmnopq' -2\n"
            "open 'rom/tests/vfs_cases' 0\n"
            "  stat 0 dev=0x41000 ino=2 mode=100644 size=" +
                std::to_string(std::filesystem::file_size(VQ_ROM "/tests/vfs_cases")) + " blksize=4096 blocks=" +
                std::to_string((std::filesystem::file_size(VQ_ROM "/tests/vfs_cases") + 4095) / 4096 * 4096) +
                "\n"
                "open 'rom/none' -2\n"
                "open 'rom/' 0\n"
                "  stat " + dir +
            "open './rom' 0\n"
            "  stat " + dir +
            "open '//rom' -2\n"
            "open 'rom//tests//vfs_cases' -2\n");  // the rom refuses the empty component

  // Access with a rest takes a slot for the query and frees it again, unmapping it.
  auto access = step_of(r, "access");
  auto queries = with_label(access, VQ_PROTO_NAMESPACE);
  ASSERT_GE(queries.size(), 1u);
  auto unmaps = with_label(access, VQ_PROTO_TASK);
  EXPECT_FALSE(unmaps.empty());
  for (auto const& u : unmaps)
    EXPECT_EQ(u.words.size(), 3u);
}

// ------------------------------------------------------------------ namespace listings

namespace {

struct List_case {
  std::string name;
  Kobject_ptr listing;   // what ".dirinfo" yields; null: the query fails
  unsigned size, calls;
  std::string console;
};
std::ostream& operator<<(std::ostream& o, List_case const& c) { return o << c.name; }

// A record whose d_off is `next`, the offset in the text of the record after it.
std::string rec(std::string const& name, unsigned next, unsigned shown_len = 0) {
  unsigned len = shown_len ? shown_len : unsigned(name.size());
  unsigned reclen = (19 + len + 1 + 7) / 8 * 8;
  return "  '" + name.substr(0, len) + "' len=" + std::to_string(len) + " reclen=" + std::to_string(reclen) +
         " type=0 ino=1 off=" + std::to_string(next) + "\n";
}

std::vector<List_case> list_cases() {
  std::string const abc_de = "getdents 48\n" + rec("abc", 6) + rec("de", 10);
  std::string const abc = "getdents 24\n" + rec("abc", 6);
  std::string const x300(300, 'x');
  return {
      {"two_records", text_ds("3:abc\n2:de"), 4096, 3, abc_de + "getdents 0\n" + abc_de},
      {"line_ends_of_any_kind", text_ds("3:abc\r\n\n\r2:de\r\n"), 4096, 2,
       "getdents 48\n" + rec("abc", 9) + rec("de", 15) + "getdents 0\n"},
      // A malformed record ends the listing; the next call starts from the beginning.
      {"malformed_after_the_first", text_ds("3:abc\nx:yz\n2:de\n"), 4096, 3, abc + "getdents 0\n" + abc},
      {"no_colon", text_ds("3abc"), 4096, 1, "getdents 0\n"},
      {"leading_line_feed", text_ds("\n3:abc"), 4096, 1, "getdents 0\n"},
      {"record_past_the_end", text_ds("3:abc\n5:de"), 4096, 2, abc + "getdents 0\n"},
      {"length_beyond_any_number", text_ds("3:abc\n99999999999999999999999999:x"), 4096, 1, abc},
      {"name_cut_to_255", text_ds("300:" + x300 + "\n1:y"), 4096, 1,
       "getdents 304\n" + rec(x300, 305, 255) + rec("y", 308)},
      // One record per call fits: the cursor goes on where the last call stopped.
      {"one_at_a_time", text_ds("3:abc\n2:de\n"), 32, 3, abc + "getdents 24\n" + rec("de", 11) + "getdents 0\n"},
      {"first_does_not_fit", text_ds("3:abc"), 23, 2, "getdents 0\ngetdents 0\n"},
      {"empty_name", text_ds("0:\n1:a"), 4096, 1, "getdents 48\n" + rec("", 3) + rec("a", 6)},
      {"empty_listing", text_ds(""), 4096, 1, "getdents 0\n"},
      // The size the dataspace reports ends the text, whatever its memory holds.
      {"size_cuts_the_text", cut_ds("3:abc\n2:de", 8), 4096, 1, abc},
      {"listing_missing", nullptr, 4096, 1, "getdents 0\n"},
      {"listing_not_mappable", fake(VQ_PROTO_DATASPACE, "Orvel::Dataspace",
                                    [](Invocation& inv) { return answer(inv, 0, {100, 5}); }),
       4096, 1, "getdents 0\n"},
  };
}

class VfsNameDirListing : public ::testing::TestWithParam<List_case> {};

}  // namespace

TEST_P(VfsNameDirListing, ParsesTheDirinfoText) {
  List_case const& c = GetParam();
  Guest g({"list", std::to_string(c.size), std::to_string(c.calls)});
  g.sim.add_fake_server("lst", VQ_PROTO_NAMESPACE, names({{".dirinfo", c.listing}}));
  Result r = g.run();
  expect_exit(r);
  EXPECT_EQ(r.console, "open 0\n" + c.console);
}

INSTANTIATE_TEST_SUITE_P(Vfs, VfsNameDirListing, ::testing::ValuesIn(list_cases()),
                         [](auto const& info) { return info.param.name; });

// Each listing call: query ".dirinfo" into a fresh slot, size, attach read-only with address
// search, detach (unmapping the pages), free the slot (unmapping the capability).
TEST(VfsNameDir, MapsTheListingForEachCallAndGivesEverythingBack) {
  Guest g({"list", "4096", "1"});
  g.sim.add_fake_server("lst", VQ_PROTO_NAMESPACE, names({{".dirinfo", text_ds("3:abc\n")}}));
  Result r = g.run();
  expect_exit(r);
  std::vector<std::pair<std::string, long>> seen;
  std::size_t first = 0;
  while (first < r.trace.size() && Vqtest::console_text(r.trace[first]) != "open 0\n")
    ++first;
  ASSERT_LT(first, r.trace.size());
  std::vector<Trace_record> call(r.trace.begin() + long(first) + 1, r.trace.end());
  ASSERT_GE(call.size(), 6u);
  EXPECT_EQ(call[0].dest_kind, "fake");
  EXPECT_EQ(call[0].label, VQ_PROTO_NAMESPACE);
  EXPECT_EQ(call[1].dest, First_slot + 0x1000);  // the listing's slot, after the console's
  EXPECT_EQ(call[1].words, Words{2});            // info
  EXPECT_EQ(call[2].dest, Rm_sel);
  ASSERT_GE(call[2].words.size(), 4u);
  EXPECT_EQ(call[2].words[0] & 0xffffffff, 0u);  // attach
  EXPECT_EQ(call[2].words[2], 6u);
  EXPECT_EQ(call[2].words[3] & 0xffffffff, 0x20004u);  // search, read only
  ASSERT_EQ(call[2].items.size(), 1u);
  EXPECT_EQ(call[2].items[0].w1 & 0xf, unsigned(VQ_FPAGE_R));
  EXPECT_EQ(call[3].dest, Rm_sel);
  EXPECT_EQ(call[3].words[0] & 0xffffffff, 1u);  // detach
  EXPECT_EQ(call[4].label, VQ_PROTO_TASK);       // the page
  EXPECT_EQ(call[5].label, VQ_PROTO_TASK);       // the slot's capability
  EXPECT_EQ(call[5].words[2] & ~Word{0xfff}, First_slot + 0x1000);
}

TEST(VfsNameDir, LongListingsArriveWholeOverManyCalls) {
  std::string text;
  for (int i = 0; i < 5000; ++i)
    text += std::string("1:") + char('a' + i % 26) + "\n";
  Guest g({"biglist", "5000"});
  g.sim.add_fake_server("big", VQ_PROTO_NAMESPACE, names({{".dirinfo", text_ds(text)}}));
  Result r = g.run();
  expect_exit(r);
  EXPECT_EQ(r.console, "seen 5000 of 5000 in 30 calls, bad 0\n");  // 170 records of 24 bytes per call
}

TEST(VfsNameDir, ListsARomDirectory) {
  auto dir = std::filesystem::temp_directory_path() / ("vfs_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "vfsdir" / "sub");
  std::ofstream(dir / "vfsdir" / "beta") << "b";
  std::ofstream(dir / "vfsdir" / "alpha") << "a";
  Guest g({"list", "4096", "2", "rom/vfsdir"}, {dir.string()});
  Result r = g.run();
  std::filesystem::remove_all(dir);
  expect_exit(r);
  EXPECT_EQ(r.console,
            "open 0\ngetdents 80\n" + rec("alpha", 8) + rec("beta", 15) + rec("sub", 21) + "getdents 0\n");
}

// ------------------------------------------------------------------ dataspace files

TEST(VfsDsFile, ReadsSeeksAndRefusesWrites) {
  Guest g({"dsfile"});
  auto fake_ds = fake(VQ_PROTO_DATASPACE, "Orvel::Dataspace", [](Invocation& inv) { return answer(inv, 0, {5000, 5}); });
  auto mute_ds = fake(VQ_PROTO_DATASPACE, "Orvel::Dataspace", [](Invocation& inv) { return answer(inv, -5, {5000}); });
  g.sim.add_fake_server("fs", VQ_PROTO_NAMESPACE,
                        names({{"ten", text_ds("0123456789")},
                               {"empty", text_ds("")},
                               {"fake", fake_ds},
                               {"mute", mute_ds},
                               {"short", cut_ds(std::string(4096, 'x'), 6)}}));
  Result r = g.run();
  expect_exit(r);
  EXPECT_EQ(r.console,
            "== open\n"
            "open 0\n"
            "stat 0 dev=0x41000 ino=1 mode=100644 size=10 blksize=4096 blocks=4096\n"
            "stat 0 dev=0x41000 ino=2 mode=100644 size=10 blksize=4096 blocks=4096\n"  // a new inode each time
            "backing is dev 1 ready 1 0 0\n"
            "== read\n"
            "read 4 '0123'\n"
            "read 4 '4567'\n"
            "read 2 '89'\n"
            "read 0 ''\n"
            "== seek\n"
            "end 10 before -22 cur 10 set 3 bad -22 overflow -22 beyond 20 left 0 read 0\n"
            "fionread 0 left 6\n"
            "tcgets -25\n"
            "writev -30 pwritev -30 pos 4\n"
            "== vectors\n"
            "preadv 3 '78' '9' pos 4\n"   // the file ends inside the second element
            "readv 6 '45' '6789' pos 10\n"
            "negative -22 count -22 zero 0\n"
            "== access\n"
            "access r 0 w -13\n"
            "== close\n"
            "freed 1\n"
            "== others\n"
            "open 'fs/empty' 0\n"
            "  stat 0 dev=0x42000 ino=4 mode=100644 size=0 blksize=4096 blocks=0\n"
            "  read 0 ''\n"
            "open 'fs/fake' 0\n"
            "  stat 0 dev=0x43000 ino=5 mode=100644 size=5000 blksize=4096 blocks=8192\n"
            "  read -22 ''\n"   // the region manager cannot map it: the attach error
            "open 'fs/mute' 0\n"
            "  stat 0 dev=0x44000 ino=6 mode=100644 size=0 blksize=4096 blocks=0\n"
            "  read 0 ''\n"
            "open 'fs/short' 0\n"
            "  stat 0 dev=0x45000 ino=7 mode=100644 size=6 blksize=4096 blocks=4096\n"
            "  read 6 'xxxxxx'\n");

  // The first read maps the whole dataspace read-only, the search starting at 4096; later
  // reads use the mapping.
  auto attaches = with_label(step_of(r, "read"), VQ_PROTO_RM);
  ASSERT_EQ(attaches.size(), 1u);
  EXPECT_EQ(attaches[0].words[1], 0x1000u);
  EXPECT_EQ(attaches[0].words[2], 10u);
  EXPECT_EQ(attaches[0].words[3] & 0xffffffff, 0x20004u);
  EXPECT_TRUE(with_label(step_of(r, "seek"), VQ_PROTO_RM).empty());
  // Closing detaches the mapping and unmaps its page; the capability is released without
  // a kernel call (the loader's allocator keeps no references).
  auto close = step_of(r, "close");
  auto detach = with_label(close, VQ_PROTO_RM);
  ASSERT_EQ(detach.size(), 1u);
  EXPECT_EQ(detach[0].words[0] & 0xffffffff, 1u);
  EXPECT_EQ(with_label(close, VQ_PROTO_TASK).size(), 1u);
  // An empty file is never mapped; the one that cannot be mapped is asked once.
  std::vector<Word> ops;
  for (auto const& t : with_label(step_of(r, "others"), VQ_PROTO_RM))
    ops.push_back(t.words[0] & 0xffffffff);
  EXPECT_EQ(ops, (std::vector<Word>{0, 0, 1}));  // attach fake, attach short, detach short
}

// ------------------------------------------------------------------ cap_to_file

TEST(VfsCapToFile, ChoosesTheFactoryByProtocolThenName) {
  Guest g({"cap_to_file"});
  g.sim.add_named("rmlike", fake(VQ_PROTO_RM, "Orvel::Rm"));
  g.sim.add_named("noname", fake(0x4006, ""));
  g.sim.add_named("longname", fake(0x4007, std::string(257, 'n')));
  g.sim.add_named("n256", fake(0, std::string(256, 'p')));
  g.sim.add_named("byname", fake(0, "Test::Proto"));
  g.sim.add_named("bynum", fake(0x7777, "Other"));
  g.sim.add_named("failing", fake(0x7778, "Test::Proto"));
  g.sim.add_fake_server("fns", VQ_PROTO_NAMESPACE,
                        names({{"rm", fake(VQ_PROTO_RM, "Orvel::Rm")}, {"ns", fake(VQ_PROTO_NAMESPACE, "ns")}}));
  g.sim.add_named("data", text_ds("x"));
  Result r = g.run();
  expect_exit(r);
  EXPECT_EQ(r.console,
            "open 'rmlike' -71 file 0\n"
            "open 'noname' -92 file 0\n"      // no name
            "open 'longname' -92 file 0\n"    // more than 256 bytes
            "open 'n256' -71 file 0\n"
            "create 0x11000 by 0x7777\n"       // by name
            "open 'byname' 0 file 1\n"
            "made dropped\n"
            "create 0x12000 by 0x7777\n"       // by number, before the name
            "open 'bynum' 0 file 1\n"
            "made dropped\n"
            "create 0x13000 by 0x7778\n"
            "open 'failing' -12 file 0\n"
            "open 'fns/rm' -71 file 0\n"
            "open 'fns/ns' 0 file 1\n"
            "next slot 0x42000\n"              // the slot of fns/rm came back for fns/ns
            "empty slot -92\n"
            "no memory -12\n");
  // The failed lookup gave its slot back with an unmap of what the query put there.
  bool unmapped = false;
  for (auto const& t : r.trace)
    if (t.label == VQ_PROTO_TASK && t.words.size() == 3 && (t.words[2] & ~Word{0xfff}) == First_slot + 0x1000)
      unmapped = true;
  EXPECT_TRUE(unmapped);
}

// ------------------------------------------------------------------ console

TEST(VfsConsole, WritesInPiecesAndKeepsTheCallersRegisters) {
  Guest g({"console_write"});
  Result r = g.run();
  expect_exit(r);
  std::string pattern;
  for (int i = 0; i < 1000; ++i)
    pattern += char('a' + i % 26);
  EXPECT_EQ(r.console, "== w1000\n" + pattern +
                           "\nwritev 1000\n"
                           "== empty3\nwritev 0\n"
                           "== none\nwritev 0\n"
                           "== negative\nwritev -22\n"
                           "== mrs\n" + pattern.substr(0, 500) + pattern.substr(0, 3) +
                           "\nwritev 503 kept 63\n"
                           "== loader\nvia 2\nwrite 6\n"
                           "== attrs\n"
                           "tcgets 0 iflag 500 oflag 5 cflag 0 lflag 8a3b line ee\n"
                           "cc 3 0 7f 15 4 0 1 ee 11 13 1a 0 12 f 17 16 0 ee\n"  // VSWTC (7) and c_line untouched
                           "tcsets 0 0 0\n"
                           "tcgets iflag 11 oflag 22 lflag 33\n"
                           "unknown -25 fionread -25\n"
                           "== stat\n"
                           "stat 0 dev=0xb000 ino=0 mode=666 size=0 blksize=-286331154 blocks=-1229782938247303442\n"
                           "flags 2 set 0 ready 0\n");

  // Pieces of 488, 488 and 24 bytes, then the guest's own line; the bytes in the words
  // after the count, the last word of a piece padded with zeros.
  auto piece_bytes = [](Trace_record const& t) {
    std::string b(reinterpret_cast<char const*>(t.words.data() + 2), (t.words.size() - 2) * 8);
    return b;
  };
  auto w = step_of(r, "w1000");
  EXPECT_EQ(write_lengths(w), (Words{488, 488, 24, 13}));
  auto logs = with_label(w, VQ_PROTO_LOG);
  for (unsigned i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(logs[i].op, "send");
    EXPECT_EQ(logs[i].flags, unsigned(VQ_MSGTAG_SCHEDULE));
    EXPECT_EQ(piece_bytes(logs[i]), pattern.substr(488 * i, logs[i].words[1]));
  }
  auto mrs = with_label(step_of(r, "mrs"), VQ_PROTO_LOG);
  ASSERT_GE(mrs.size(), 3u);
  EXPECT_EQ(write_lengths(mrs), (Words{488, 12, 3, 20}));
  EXPECT_EQ(piece_bytes(mrs[1]), pattern.substr(488, 12) + std::string(4, '\0'));
  EXPECT_EQ(piece_bytes(mrs[2]), pattern.substr(0, 3) + std::string(5, '\0'));
  // Empty elements: one message of length 0 each; no elements: nothing.
  auto empty = step_of(r, "empty3");
  EXPECT_EQ(write_lengths(empty), (Words{0, 0, 0, 9}));
  for (unsigned i = 0; i < 3; ++i)
    EXPECT_EQ(with_label(empty, VQ_PROTO_LOG)[i].words.size(), 2u);
  EXPECT_EQ(write_lengths(step_of(r, "none")), (Words{9}));
  EXPECT_EQ(write_lengths(step_of(r, "negative")), (Words{11}));
  // Attributes: get (op 3), and three sets with iflag, oflag, lflag.
  auto attrs = with_label(step_of(r, "attrs"), VQ_PROTO_LOG);
  std::vector<Words> ops;
  for (auto const& t : attrs)
    if (t.dest == Console_sel && t.op == "call")
      ops.push_back(t.words);
  EXPECT_EQ(ops, (std::vector<Words>{{3}, {2, 0x11, 0x22, 0x33}, {2, 0x11, 0x22, 0x33}, {2, 0x11, 0x22, 0x33}, {3}}));
}

TEST(VfsConsole, ReadsWhatIsThereAndBlocksOnlyWhenNothingIs) {
  Guest g({"console_read"});
  g.sim.feed_input("abcd");
  g.sim.feed_input_at(50000, "hello world");
  Result r = g.run();
  expect_exit(r);
  EXPECT_EQ(r.console,
            "== available\nread 4 'abcd'\n"
            "== blocking\nread 5 'hello'\n"
            "== rest\nread 6 ' world'\n"  // an element without a buffer is skipped
            "negative -22\n");

  Word const notify = First_slot;
  auto calls = [](std::vector<Trace_record> const& v) {
    std::vector<std::pair<long, Words>> out;
    for (auto const& t : v)
      if (t.op == "call")
        out.emplace_back(t.label, t.words);
    return out;
  };
  using Calls = std::vector<std::pair<long, Words>>;
  // The first read binds the semaphore (a capability item granting it), then asks for 10
  // bytes and, having 4, for the remaining 6, which the console does not have.
  auto avail = step_of(r, "available");
  EXPECT_EQ(calls(avail), (Calls{{VQ_PROTO_IRQ, {0, 0}}, {VQ_PROTO_LOG, {10 << 16 | 1}}, {VQ_PROTO_LOG, {6 << 16 | 1}}}));
  ASSERT_EQ(avail[0].items.size(), 1u);
  EXPECT_EQ(avail[0].items[0].w0, 8u);
  EXPECT_EQ(avail[0].items[0].w1, notify | 0x37);
  // Nothing there: ask twice, wait on the semaphore, start over. The bind found input
  // queued and triggered the semaphore once, so the first wait returns at once and the
  // second lasts until the input arrives. The second descriptor shares the stream: no
  // second bind.
  auto blocking = step_of(r, "blocking");
  Calls const twice_then_wait = {{VQ_PROTO_LOG, {5 << 16 | 1}}, {VQ_PROTO_LOG, {5 << 16 | 1}}, {VQ_PROTO_SEMAPHORE, {0}}};
  Calls expected = twice_then_wait;
  expected.insert(expected.end(), twice_then_wait.begin(), twice_then_wait.end());
  expected.push_back({VQ_PROTO_LOG, {5 << 16 | 1}});
  EXPECT_EQ(calls(blocking), expected);
  auto down = with_label(blocking, VQ_PROTO_SEMAPHORE);
  ASSERT_EQ(down.size(), 2u);
  for (auto const& d : down) {
    EXPECT_EQ(d.dest, notify);
    EXPECT_EQ(d.dest_kind, "semaphore");
  }
  EXPECT_EQ(down[0].duration_us, 0u);
  EXPECT_LT(down[1].time_us, 50000u);
  EXPECT_GE(down[1].time_us + down[1].duration_us, 50000u);
  EXPECT_EQ(calls(with_label(step_of(r, "rest"), VQ_PROTO_LOG)),
            (Calls{{VQ_PROTO_LOG, {2 << 16 | 1}}, {VQ_PROTO_LOG, {20 << 16 | 1}}, {VQ_PROTO_LOG, {16 << 16 | 1}}}));
}

// A stream the log factory made for a scripted log server: bind failure, error results, and
// the rule of bit 31 in the read reply.
TEST(VfsConsole, ReadResultsFromALogServer) {
  Guest g({"console_fake"});
  std::deque<std::function<Invoke_result(Invocation&)>> replies = {
      [](Invocation& inv) { return answer(inv, -7); },                                 // label
      [](Invocation&) { return Invoke_result::ipc_error(VQ_IPC_RECANCELED); },         // ipc
      [](Invocation& inv) { return answer(inv, 0, {3, 0x7a7978}); },                   // clear: "xyz", whole piece
      [](Invocation& inv) { return answer(inv, 0, {700 | 1u << 31, 0x4847464544434241, 0x4a49}); },  // over
      [](Invocation& inv) { return answer(inv, 0, {1u << 31}); },                      // empty ...
      [](Invocation& inv) { return answer(inv, 0, {2 | 1u << 31, 0x6968}); },          // ... then "hi"
      [](Invocation& inv) { return answer(inv, 0, {1u << 31}); },
  };
  std::vector<Message> writes;
  g.sim.add_fake_server("flog", VQ_PROTO_LOG, [&](Invocation& inv) {
    if (inv.request.label == VQ_PROTO_IRQ)
      return answer(inv, -22);
    if (!inv.wants_reply) {
      writes.push_back(inv.request);
      return Invoke_result::no_reply();
    }
    if (replies.empty())
      return answer(inv, -1);
    auto f = replies.front();
    replies.pop_front();
    return f(inv);
  });
  Result r = g.run();
  expect_exit(r);
  EXPECT_EQ(r.console,
            "== open\nopen 0\n"
            "== bind\nread -5 ''\n"
            "== label\nread -7 ''\n"       // no second bind
            "== ipc\nread -2007 ''\n"
            "== clear\nread 10 'xyz'\n"    // bit 31 clear: the reply filled the piece
            "== over\nread 10 'ABCDEFGHIJ'\n"
            "== empty\nread 2 'hi'\n"      // nothing, once more: bytes; then nothing ends the read
            "== write\nwritev 7\n");
  EXPECT_TRUE(replies.empty());
  EXPECT_EQ(with_label(step_of(r, "bind"), VQ_PROTO_IRQ).size(), 1u);
  EXPECT_TRUE(with_label(step_of(r, "label"), VQ_PROTO_IRQ).empty());
  // The stream got a semaphore of its own from the factory when it was made.
  auto open = step_of(r, "open");
  auto made = with_label(open, VQ_PROTO_FACTORY);
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0].words, Words{Word(VQ_PROTO_SEMAPHORE)});
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].words, 3u);
  EXPECT_EQ(writes[0].mr[1], 7u);
  EXPECT_EQ(std::string(reinterpret_cast<char const*>(&writes[0].mr[2]), 7), "to flog");
}

// ------------------------------------------------------------------ loader routines, mounts

TEST(VfsLoader, NineRoutinesOnTheObject) {
  Guest g({"loader"});
  Result r = g.run();
  expect_exit(r);
  EXPECT_EQ(r.console,
            "== open\n"
            "open 3 read 4 7f ELF\n"
            "fstat 0 stat 0 mode 100644 100644 same-object 1 size-equal 1 nlink-untouched 1\n"
            "missing open -2 stat -2\n"
            "write0 0 write1 -30\n"
            "to fd 1\nconsole 8\n"
            "== mmap\n"
            "anon 1\n"
            "munmap 0\n"
            "file 1\n"
            "fixed unaligned 1\n"
            "mprotect r 0 w -1\n"
            "== close\n"
            "close 0 -9 read -9\n");
}

TEST(VfsMount, OpensThroughTheMountTree) {
  Guest g({"mount"});
  Result r = g.run();
  expect_exit(r);
  EXPECT_EQ(r.console,
            "tests 0\n"
            "mount 0 again -22 slash -17 empty -22\n"
            "tests linked 1\n"
            "open 'rom/mnt/vfs_cases' 0 same-as-tests 0\n"
            "open 'rom/mnt' 0 same-as-tests 1\n"
            "open 'rom/mnt2/vfs_cases' -2 same-as-tests 0\n"  // names compare exactly
            "open 'rom/tests/vfs_cases' 0 same-as-tests 0\n"
            "open 'rom/mnt/..' -2 same-as-tests 0\n"          // ".." goes to the directory
            "open 'rom/mnt/none' -2 same-as-tests 0\n"
            "rom 0 linked 1\n"                                 // rom ends at the inner node ...
            "openat mnt/vfs_cases 0 regular 1\n"               // ... and finds the mount below it
            "loader open 3 fstat 0 mode 100644\n");
}
