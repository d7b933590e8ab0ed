// The real loader searching for libraries and refusing bad files: console messages, exit
// status, and the files it asks the rom namespace for.
#include <elf.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>

#include "guest_steps.hpp"
#include "sim_fixture.hpp"

namespace {

namespace fs = std::filesystem;

// Built from the VQ_ROM string literal, so it names a sibling of the main rom tree. The intact
// fixture libraries are read from here, and run() serves this directory to each guest.
const std::string kLdRom = VQ_ROM "/../rom-ld";
constexpr int kStopped = 208;  // the loader stopped for good

// Runs one guest to its end and returns its exit status, console and trace. The program is named
// without the "rom/" prefix that the loader's messages show. Since extra_roms are pushed before
// kLdRom, a patched library there hides the intact one of the same name.
Vqsim::Result run(std::string program, std::vector<std::string> env = {},
                  std::vector<std::string> extra_roms = {}) {
  Vqsim::Options o = Vqtest::guest(std::move(program));
  // Extra directories come before the fixture libraries, so their files win a name.
  for (auto& d : extra_roms) o.rom_dirs.push_back(d);
  o.rom_dirs.push_back(kLdRom);
  // Replaces the whole environment that guest() prepared, so a test that passes none runs with an
  // empty one.
  o.env = std::move(env);
  Vqsim::Simulator sim(std::move(o));
  return sim.run();
}

// Paths the namespace was asked to open, in order (the rom-relative part after "rom/").
std::vector<std::string> namespace_opens(Vqsim::Result const& r) {
  std::vector<std::string> out;
  for (auto const& t : r.trace) {
    // Word 1 holds the name's length and the characters start at word 2. Requiring two words first
    // also keeps the subtraction in the next check from wrapping below zero.
    if (t.dest_kind != "namespace" || t.op != "call" || t.words.size() < 2) continue;
    std::size_t n = t.words[1];
    // The length must fit in the words that were recorded, or the copy would read past them. A
    // 16-character name such as "libsearch_dep.so" needs two words after the first two, so four in
    // total.
    if (n > (t.words.size() - 2) * 8) continue;
    std::string s(n, '\0');
    std::memcpy(s.data(), t.words.data() + 2, n);
    out.push_back(s);
  }
  return out;
}

// Matches a substring, not the whole name, so a path with a directory in front is found too. Order
// and duplicates are kept, which lets tests compare the exact list of attempts.
std::vector<std::string> opens_containing(Vqsim::Result const& r, std::string const& part) {
  std::vector<std::string> out;
  for (auto& s : namespace_opens(r))
    if (s.find(part) != std::string::npos) out.push_back(s);
  return out;
}

// Debug output with the addresses (which depend on the layout) blanked.
std::string blank_addresses(std::string const& s) {
  // Only lower-case hex digits after "0x" are replaced, so the decimal numbers after the function
  // names still have to match. For example "base: 0x7f00" becomes "base: 0x?".
  return std::regex_replace(s, std::regex("0x[0-9a-f]+"), "0x?");
}

// Reads in binary mode so no byte is changed. A file that can't be opened gives an empty string,
// not an error, so callers have to check the size or content.
std::string read_file(std::string const& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void write_file(std::string const& path, std::string const& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A host directory served as an extra rom tree for one test.
struct TempRom {
  // The constructor creates the directory and the destructor removes it with everything in it, so
  // the object must outlive the run that serves it.
  std::string dir;
  TempRom() {
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/ld_search_XXXXXX";
    if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
    dir = tmpl;
  }
  ~TempRom() { fs::remove_all(dir); }
  // A copy would share the directory, and the first destructor to run would delete it under the
  // other object.
  TempRom(TempRom const&) = delete;
  TempRom& operator=(TempRom const&) = delete;
};

// Views into a copy of an ELF file, for patching.
struct Elf {
  // Refers to the caller's string, so a patch through any accessor changes those bytes directly.
  // The accessors work out their pointers anew on each call, but a reference taken earlier is
  // invalid once the string is resized.
  std::string& b;
  Elf64_Ehdr& eh() { return *reinterpret_cast<Elf64_Ehdr*>(b.data()); }
  Elf64_Phdr& ph(unsigned i) {
    // Reads the current e_phoff on each call, so after that field is patched the old header table
    // can no longer be reached through here.
    return *reinterpret_cast<Elf64_Phdr*>(b.data() + eh().e_phoff + i * sizeof(Elf64_Phdr));
  }
  // Returns the header of this type after passing over skip earlier ones. The short-circuit lowers
  // skip only on a type match: with skip 1, the first PT_LOAD takes it to 0 and the second is
  // returned.
  Elf64_Phdr& first(Elf64_Word type, unsigned skip = 0) {
    for (unsigned i = 0; i < eh().e_phnum; ++i)
      if (ph(i).p_type == type && skip-- == 0) return ph(i);
    throw std::runtime_error("no such program header");
  }
  // The dynamic entries as they lie in the file.
  Elf64_Dyn* dyn(unsigned i) {
    // Goes by p_offset, the place in the file, not by p_vaddr, where the section will be mapped.
    // The index isn't checked, so callers stay below dyn_count().
    return reinterpret_cast<Elf64_Dyn*>(b.data() + first(PT_DYNAMIC).p_offset) + i;
  }
  // Counts slots by file size, including DT_NULL and any spare entries behind it. At 16 bytes an
  // entry, a p_filesz of 0x1a0 gives 26.
  unsigned dyn_count() { return static_cast<unsigned>(first(PT_DYNAMIC).p_filesz / sizeof(Elf64_Dyn)); }
};

const std::string kVictimProg = "rom/tests/ld/ld_search_victim";
const std::string kVictim = "rom/libsearch_victim.so";
// After the bad copy in "rom" is refused, the default list has nothing either.
const std::string kVictimNotLoaded = kVictimProg + ": can't load library 'libsearch_victim.so'\n";

// One row of the table. corrupt edits a fresh copy of the good library in place, and message must
// hold the complete text with its newline, because the test compares the entire console.
struct BadFile {
  const char* what;
  std::function<void(std::string&)> corrupt;
  std::string message;  // the loader's message about the file itself
  bool loads = false;   // the message is a warning and the library is used
};

std::vector<BadFile> bad_files() {
  // Left without an ending because rows append different reasons, whereas cannot_map is already a
  // whole line.
  const std::string p = kVictimProg + ": '" + kVictim + "'";
  const std::string cannot_map = kVictimProg + ":692: can't map '" + kVictim + "'\n";
  // The expected message shows how far the loader got: header checks, then mapping, then the
  // dynamic section. A file cut to 100 bytes still has its full 64-byte ELF header, so it passes
  // as ELF and fails only at mapping.
  return {
      {"text file", [](std::string& b) { b = "this is not a library\n"; }, p + " is not an ELF file\n"},
      {"empty file", [](std::string& b) { b.clear(); }, p + " is not an ELF file\n"},
      {"wrong machine", [](std::string& b) { Elf{b}.eh().e_machine = EM_X86_64; },
       p + " is not an ELF executable for aarch64\n"},
      {"executable type", [](std::string& b) { Elf{b}.eh().e_type = ET_EXEC; },
       p + " is not an ELF executable for aarch64\n"},
      {"first 100 bytes", [](std::string& b) { b.resize(100); }, cannot_map},
      {"cut inside the text", [](std::string& b) { b.resize(0x400); }, cannot_map},
      {"cut inside the data",
       [](std::string& b) { b.resize(Elf{b}.first(PT_LOAD, 1).p_offset + 8); }, cannot_map},
      {"header table beyond the first page", [](std::string& b) { Elf{b}.eh().e_phoff = 0x2000; },
       p + " is not an ELF file\n"},
      {"header table across the page end",
       [](std::string& b) {
         Elf e{b};
         // Has to come before e_phoff changes, since it reads the first header from the table's
         // old place.
         std::memcpy(&b[4096 - 8], &b[e.eh().e_phoff], 8);
         // 4096 - 8 is 4088, so the first 56-byte program header would have 8 bytes on the first
         // page and 48 on the next.
         e.eh().e_phoff = 4096 - 8;
       },
       p + " is not an ELF file\n"},
      {"overlapping loads",
       [](std::string& b) {
         Elf e{b};
         // Starts the second segment 0x100 bytes after the start of the first, so their address
         // ranges overlap.
         e.first(PT_LOAD, 1).p_vaddr = e.first(PT_LOAD).p_vaddr + 0x100;
       },
       cannot_map},
      {"load wrapping the address space",
       [](std::string& b) { Elf{b}.first(PT_LOAD, 1).p_memsz = ~0ull - 0x1000; }, cannot_map},
      {"file size above memory size",
       [](std::string& b) {
         Elf e{b};
         // ELF requires a loadable segment's p_filesz to be no larger than its p_memsz; this
         // exceeds it by one 4 KiB page.
         e.first(PT_LOAD, 1).p_filesz = e.first(PT_LOAD, 1).p_memsz + 0x1000;
       },
       cannot_map},
      {"no dynamic header", [](std::string& b) { Elf{b}.first(PT_DYNAMIC).p_type = PT_NOTE; },
       p + " is missing a dynamic section\n"},
      {"dynamic without DT_NULL",
       [](std::string& b) {
         Elf e{b};
         // Walks all slots without stopping at the first DT_NULL, because any spare one behind it
         // would still end the section. The replacement tag carries a zero value.
         for (unsigned i = 0; i < e.dyn_count(); ++i)
           if (e.dyn(i)->d_tag == DT_NULL) *e.dyn(i) = Elf64_Dyn{DT_SYMBOLIC, {0}};
       },
       p + " is missing a dynamic section\n"},
      {"second dynamic header, the later one is used",
       [](std::string& b) {
         Elf e{b};
         Elf64_Phdr& dyn = e.first(PT_DYNAMIC);
         // Saves the real header in a later slot before the next line spoils the original. There
         // are then two PT_DYNAMIC headers, and the value is printed only if the loader uses the
         // second.
         e.first(PT_GNU_EH_FRAME) = dyn;
         dyn.p_offset = dyn.p_vaddr = 0x100;  // text, no dynamic section
       },
       p + " has more than one dynamic section\n", true},
      {"dynamic beyond the file data",
       [](std::string& b) {
         Elf e{b};
         // Only the address moves; p_offset stays. With 0x158 bytes of file data, a section at
         // segment offset 0x10 would land at 0x168, which is inside the segment's memory but past
         // what the file fills.
         e.first(PT_DYNAMIC).p_vaddr += e.first(PT_LOAD, 1).p_filesz;
       },
       p + " is missing a dynamic section\n"},
  };
}

TEST(LoaderSearchBadFile, EachIsRefusedWithItsMessageAndTheLoaderStops) {
  const std::string good = read_file(kLdRom + "/libsearch_victim.so");
  // Catches a missing fixture, which reads as an empty string, and makes sure the fixed offsets
  // patched above, up to 0x2000, lie within the file.
  ASSERT_GT(good.size(), 0x10000u);
  for (auto const& c : bad_files()) {
    SCOPED_TRACE(c.what);
    TempRom rom;
    // Copied afresh for each row so that one corruption can't carry over into the next.
    std::string bytes = good;
    c.corrupt(bytes);
    write_file(rom.dir + "/libsearch_victim.so", bytes);
    auto r = run("tests/ld/ld_search_victim", {}, {rom.dir});
    EXPECT_EQ(r.exit_status, c.loads ? 0 : kStopped);
    // The intact library is still present in kLdRom, yet a refused file ends in kVictimNotLoaded:
    // the loader doesn't fall back to the copy in the later directory.
    EXPECT_EQ(r.console, c.message + (c.loads ? "victim value=47 bss=0\n" : kVictimNotLoaded));
  }
}

TEST(LoaderSearchBadFile, IntactCopyLoadsAndItsLargeBssIsZeroAndWritable) {
  // The copy's writable segment has 0x158 bytes of file data and 0x51c0 of memory: the rest
  // of its last file page (followed by other file contents) and five anonymous pages.
  TempRom rom;
  // Serves an unpatched copy through the same kind of directory as the bad files, so their
  // refusals come from the corruption and not from the way they are served.
  fs::copy_file(kLdRom + "/libsearch_victim.so", rom.dir + "/libsearch_victim.so");
  auto r = run("tests/ld/ld_search_victim", {}, {rom.dir});
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.console, "victim value=47 bss=0\n");
}

TEST(LoaderSearchBadFile, NeededNameOutsideTheStringTableStopsTheLoader) {
  std::string bytes = read_file(kLdRom + "/libsearch_victim.so");
  Elf e{bytes};
  unsigned patched = 0;
  for (unsigned i = 0; i < e.dyn_count() && e.dyn(i)->d_tag != DT_NULL; ++i)
    if (e.dyn(i)->d_tag == DT_NEEDED) {
      // DT_NEEDED holds an offset into the string table, and this one lies 1 MiB in, past the
      // table's end.
      e.dyn(i)->d_un.d_val = 0x100000;
      ++patched;
    }
  // Exactly one entry must have been patched, otherwise the failure below couldn't be tied to it.
  ASSERT_EQ(patched, 1u);
  TempRom rom;
  write_file(rom.dir + "/libsearch_victim.so", bytes);
  auto r = run("tests/ld/ld_search_victim", {}, {rom.dir});
  EXPECT_EQ(r.exit_status, kStopped);
  // The victim itself is accepted; the load fails on its dependency, which is why the quoted name
  // is empty and not libsearch_victim.so.
  EXPECT_EQ(r.console, kVictimProg + ": can't load library ''\n");
}

TEST(LoaderSearch, MissingLibraryIsLookedForInRomThenTheDefaultList) {
  const std::string prog = "rom/tests/ld/ld_search_missing";
  auto r = run("tests/ld/ld_search_missing");
  EXPECT_EQ(r.exit_status, kStopped);
  EXPECT_EQ(r.console, prog + ": can't load library 'libsearch_missing.so'\n");
  // Only the candidate in "rom" reaches the namespace; the default list's directories are
  // not mounted and fail inside the file system.
  EXPECT_EQ(opens_containing(r, "missing"), std::vector<std::string>{"libsearch_missing.so"});

  auto d = run("tests/ld/ld_search_missing", {"LD_DEBUG=1"});
  EXPECT_EQ(d.exit_status, kStopped);
  // A name without a slash goes straight to the directory searches, so there is no "trying file"
  // line as in the next test.
  EXPECT_EQ(d.console,
            "_dl_get_ready_to_run:1119: \tfile='libsearch_missing.so';  needed by '" + prog + "'\n"
            "_dl_load_shared_library:226: \tfind library='libsearch_missing.so'; searching\n"
            "_dl_load_shared_library:331: \tsearching ldso dir='rom'\n"
            "_dl_load_shared_library:339: \tsearching full lib path list\n"
            "_dl_load_shared_library:388: Bummer: could not find 'libsearch_missing.so'!\n" +
                prog + ": can't load library 'libsearch_missing.so'\n");
}

TEST(LoaderSearch, NameWithAMissingDirectoryIsSearchedByItsBaseName) {
  // Needs "nodir/libsearch_dep.so" (found in "rom"), then "nodir/libsearch_missing.so".
  const std::string prog = "rom/tests/ld/ld_search_nodir";
  auto r = run("tests/ld/ld_search_nodir", {"LD_DEBUG=1"});
  EXPECT_EQ(r.exit_status, kStopped);
  // The first library is really loaded here, so the output has link map addresses that must be
  // blanked. The search lines use the base name, while the final error keeps the name as the
  // program gave it.
  EXPECT_EQ(blank_addresses(r.console),
            "_dl_get_ready_to_run:1119: \tfile='nodir/libsearch_dep.so';  needed by '" + prog + "'\n"
            "_dl_load_shared_library:226: \tfind library='libsearch_dep.so'; searching\n"
            "_dl_load_shared_library:232: \ttrying file='nodir/libsearch_dep.so'\n"
            "_dl_load_shared_library:331: \tsearching ldso dir='rom'\n"
            "_dl_load_elf_shared_library:1001: \n\tfile='rom/libsearch_dep.so';  generating link map\n"
            "_dl_load_elf_shared_library:1002: \t\tdynamic: 0x?  base: 0x?\n"
            "_dl_load_elf_shared_library:1003: \t\t  entry: 0x?  phdr: 0x?  phnum: 0x?\n\n"
            "_dl_get_ready_to_run:1119: \tfile='nodir/libsearch_missing.so';  needed by '" + prog + "'\n"
            "_dl_load_shared_library:226: \tfind library='libsearch_missing.so'; searching\n"
            "_dl_load_shared_library:232: \ttrying file='nodir/libsearch_missing.so'\n"
            "_dl_load_shared_library:331: \tsearching ldso dir='rom'\n"
            "_dl_load_shared_library:339: \tsearching full lib path list\n"
            "_dl_load_shared_library:388: Bummer: could not find 'libsearch_missing.so'!\n" +
                prog + ": can't load library 'nodir/libsearch_missing.so'\n");
  // The "trying file" attempts under "nodir/" leave no record in the namespace; only the base
  // names tried in "rom" arrive there.
  EXPECT_EQ(opens_containing(r, "libsearch"),
            (std::vector<std::string>{"libsearch_dep.so", "libsearch_missing.so"}));
}

TEST(LoaderSearch, NeededNameOfMoreThan1024CharactersIsNotSearched) {
  // 1021 letters and the 3 of ".so" make 1024, the longest name still searched; the next line
  // makes 1025.
  const std::string n1024 = std::string(1021, 'n') + ".so";
  const std::string n1025 = std::string(1022, 'n') + ".so";
  const std::string p1024 = "rom/tests/ld/ld_search_name1024";
  const std::string p1025 = "rom/tests/ld/ld_search_name1025";
  const std::string needed = "_dl_get_ready_to_run:1119: \tfile='";

  auto a = run("tests/ld/ld_search_name1024", {"LD_DEBUG=1"});
  EXPECT_EQ(a.exit_status, kStopped);
  EXPECT_EQ(a.console,
            needed + n1024 + "';  needed by '" + p1024 + "'\n"
            "_dl_load_shared_library:226: \tfind library='" + n1024 + "'; searching\n"
            "_dl_load_shared_library:331: \tsearching ldso dir='rom'\n"
            "_dl_load_shared_library:339: \tsearching full lib path list\n"
            "_dl_load_shared_library:388: Bummer: could not find '" + n1024 + "'!\n" +
                p1024 + ": can't load library '" + n1024 + "'\n");

  auto b = run("tests/ld/ld_search_name1025", {"LD_DEBUG=1"});
  EXPECT_EQ(b.exit_status, kStopped);
  // Neither the "find library" line nor any directory line appears, so the name is rejected before
  // a search begins.
  EXPECT_EQ(b.console,
            needed + n1025 + "';  needed by '" + p1025 + "'\n"
            "_dl_load_shared_library:388: Bummer: could not find '" + n1025 + "'!\n" +
                p1025 + ": can't load library '" + n1025 + "'\n");
  EXPECT_TRUE(opens_containing(b, "nnnn").empty());
}

TEST(LoaderSearch, CandidateLongerThanThePathBufferIsSkipped) {
  // The interpreter lies nine directories of 240 characters deep below "rom", so every
  // candidate in its directory exceeds the 2064-byte buffer.
  TempRom rom;
  std::string rel;
  // Nine names of 240 characters and eight slashes make 2168, already over 2064 before "rom/" and
  // the file name are added. The empty check keeps a slash from the front.
  for (int i = 0; i < 9; ++i) rel += (rel.empty() ? "" : "/") + std::string(240, 'd');
  fs::create_directories(rom.dir + "/" + rel);
  fs::copy_file(VQ_ROM "/libloader.so", rom.dir + "/" + rel + "/libloader.so");
  // The library does exist next to the interpreter, so failing to find it is down to the path's
  // length and not to a missing file.
  fs::copy_file(kLdRom + "/libsearch_dep.so", rom.dir + "/" + rel + "/libsearch_dep.so");
  const std::string prog = "rom/tests/ld/ld_search_long_interp";

  auto r = run("tests/ld/ld_search_long_interp", {"LD_DEBUG=1"}, {rom.dir});
  EXPECT_EQ(r.exit_status, kStopped);
  std::string console = r.console;
  for (std::size_t at; (at = console.find(rel)) != std::string::npos;)
    console.replace(at, rel.size(), "<dir>");
  // Must follow the loop above: with rel already "<dir>", the loop would replace the marker with
  // itself forever.
  rel = "<dir>";
  EXPECT_EQ(console,
            "_dl_get_ready_to_run:1119: \tfile='libsearch_dep.so';  needed by '" + prog + "'\n"
            "_dl_load_shared_library:226: \tfind library='libsearch_dep.so'; searching\n"
            "_dl_load_shared_library:331: \tsearching ldso dir='rom/" + rel + "'\n"
            "_dl_load_shared_library:339: \tsearching full lib path list\n"
            "_dl_load_shared_library:388: Bummer: could not find 'libsearch_dep.so'!\n" +
                prog + ": can't load library 'libsearch_dep.so'\n");
  EXPECT_TRUE(opens_containing(r, "libsearch_dep.so").empty());
}

TEST(LoaderSearchRefs, EachFileHasOneRecordCountingAllItsReferences) {
  // The program needs libsearch_user, libsearch_nodelete, "x/libloader.so", "libloader.so/",
  // libloader.so and libsearch_shared; libsearch_user needs libsearch_shared and libloader.so.
  auto r = run("tests/ld/ld_search_refs");
  EXPECT_EQ(r.exit_status, 0);
  // The loader's 4 references are the program's three spellings of its name plus the one from
  // libsearch_user. libsearch_shared has 2, one from the program and one from libsearch_user.
  EXPECT_EQ(r.console,
            "rom/tests/ld/ld_search_refs kind=1 refs=1\n"
            "rom/libsearch_user.so kind=0 refs=1\n"
            "rom/libsearch_nodelete.so kind=0 refs=2\n"
            "rom/libloader.so kind=2 refs=4\n"
            "rom/libsearch_shared.so kind=0 refs=2\n"
            "close 3: -9\n"
            "close 4: -9\n"
            "close 5: -9\n"
            "user=4\n");
  // The loader's own names never reach the file system as libraries; only its record's stat.
  EXPECT_EQ(namespace_opens(r),
            (std::vector<std::string>{"libsearch_user.so", "libsearch_nodelete.so", "libloader.so",
                                      "libsearch_shared.so", "libsearch_shared.so"}));
}

// Pairs each namespace open with the selector its reply delivered, then looks up those selectors
// in the equality calls to see which stored file the second open was matched with.
TEST(LoaderSearchRefs, SecondOpenOfALoadedFileIsRecognisedByCapabilityEquality) {
  auto r = run("tests/ld/ld_search_refs");
  ASSERT_EQ(r.exit_status, 0);
  // The selector each namespace open returned, in order.
  std::vector<std::pair<std::string, std::uint64_t>> opened;
  auto names = namespace_opens(r);
  std::size_t k = 0;
  for (auto const& t : r.trace) {
    if (t.dest_kind != "namespace" || t.op != "call") continue;
    // Clearing the low 12 bits leaves the selector, so 0x5e00f gives 0x5e000. A reply without
    // items is recorded as 0, which the checks below reject.
    std::uint64_t sel = t.reply_items.empty() ? 0 : t.reply_items[0].w1 & ~std::uint64_t{0xfff};
    // The k-th name belongs to the k-th namespace call, as both walks follow trace order; this
    // holds as long as namespace_opens() skipped none of the calls.
    opened.emplace_back(names[k++], sel);
  }
  ASSERT_EQ(opened.size(), 5u);
  ASSERT_EQ(opened[3].first, "libsearch_shared.so");
  ASSERT_EQ(opened[4].first, "libsearch_shared.so");
  const std::uint64_t first = opened[3].second, second = opened[4].second;
  ASSERT_NE(first, 0u);
  ASSERT_NE(second, 0u);

  // Equality calls on the own task capability: [2, stored selector, new selector].
  std::vector<Vqsim::Trace_record> eq;
  for (auto const& t : r.trace)
    if (t.dest_kind == "task" && t.op == "call" && t.dest == 0x1000 && t.label == -11 &&
        t.words.size() == 3 && t.words[0] == 2)
      eq.push_back(t);
  // Stops the test here when nothing was collected, since back() on an empty vector is undefined.
  ASSERT_FALSE(eq.empty());
  // Only the last one, the second open against the first, finds its object.
  for (std::size_t i = 0; i + 1 < eq.size(); ++i) EXPECT_EQ(eq[i].reply_label, 0) << i;
  EXPECT_EQ(eq.back().words[1], first);
  EXPECT_EQ(eq.back().words[2], second);
  EXPECT_NE(eq.back().reply_label, 0);
  // The second open asked about every module before it in the list: the program (no
  // object), libsearch_user, libsearch_nodelete, the loader, libsearch_shared.
  std::size_t asked = 0;
  // Each comparison adds 0 or 1. Matching on the new selector leaves out the calls made for
  // earlier opens.
  for (auto const& t : eq) asked += t.words[2] == second;
  EXPECT_EQ(asked, 5u);
}

}  // namespace
