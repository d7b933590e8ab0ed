// Digest of dynamic sections: which tag lands where, the flag normalisation, rebasing,
// the DT_DEBUG store, and the end of an unterminated section.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include <ldso/dl_core.h>

namespace {

// Runs the loader's dynamic section parser over small hand-made sections and checks the index
// table it fills and the flags it returns. Most tests go through this helper, which adds the
// terminating entry and parses at once, so a test just reads the results. The tests of a section's
// end call the bounded parser directly, because they need control over the size and the
// terminator. The section is kept as a member since the parser can write into it.
struct Digest {
  std::vector<dl_elf64_dyn> dyn;
  uint64_t info[DL_DI_COUNT] = {};
  unsigned long flags = 0;

  // The base defaults to zero, so addresses come out unchanged unless a test asks for rebasing.
  // The info table and flags are zeroed before the body runs the parser.
  explicit Digest(std::vector<dl_elf64_dyn> entries, uint64_t base = 0, void *debug = nullptr)
      : dyn(std::move(entries)) {
    dyn.push_back({DL_DT_NULL, 0});
    flags = _dl_parse_dynamic_info(dyn.data(), info, debug, base);
  }
};

TEST(LdsoDynamic, DirectTagsAreStoredRawAtTheirIndex) {
  // Every tag 0..37 except those normalised to 1 and DT_DEBUG, which is checked below.
  for (int64_t tag = 1; tag <= 37; ++tag) {
    if (tag == DL_DT_TEXTREL || tag == DL_DT_BIND_NOW) continue;
    // A different value for each tag; tag 5 gives 0x1051. The last digit is always 1, which leaves
    // the 0x8 bit of DF_BIND_NOW clear when the tag is DT_FLAGS, so no second entry is set.
    uint64_t value = 0x1000 + static_cast<uint64_t>(tag) * 0x10 + 1;
    Digest d({{tag, value}});
    SCOPED_TRACE(tag);
    EXPECT_EQ(d.info[tag], value);
    EXPECT_EQ(d.flags, 0u);
    // The other indices must stay zero, which catches a value stored in the wrong place or twice.
    for (unsigned i = 0; i < DL_DI_COUNT; ++i)
      if (i != static_cast<unsigned>(tag)) {
        EXPECT_EQ(d.info[i], 0u) << i;
      }
  }
}

TEST(LdsoDynamic, OsRangeTagsGoToTheirOwnIndices) {
  Digest d({{DL_DT_RELACOUNT, 17},
            {DL_DT_GNU_HASH, 0x2000},
            {DL_DT_TLSDESC_PLT, 0x3000},
            {DL_DT_TLSDESC_GOT, 0x4000}});
  // These tags are far too large to index the table directly, so they are given small indices of
  // their own.
  EXPECT_EQ(d.info[DL_DI_RELACOUNT], 17u);
  EXPECT_EQ(d.info[DL_DI_GNU_HASH], 0x2000u);
  EXPECT_EQ(d.info[DL_DI_TLSDESC_PLT], 0x3000u);
  EXPECT_EQ(d.info[DL_DI_TLSDESC_GOT], 0x4000u);
}

TEST(LdsoDynamic, UnknownTagsAreIgnored) {
  // 38..41 are indices, not tags; versioning tags, the top of the range and negative tags
  // have no place either.
  Digest d({{38, 1}, {39, 2}, {40, 3}, {41, 4}, {0x6ffffff0, 5}, {0x6ffffffe, 6},
            {0x6fffffff, 7}, {0x7fffffff, 8}, {-1, 9}, {0x70000001, 10}});
  // The whole table is searched, because a wrongly accepted tag could land at any index.
  for (unsigned i = 0; i < DL_DI_COUNT; ++i) EXPECT_EQ(d.info[i], 0u) << i;
  EXPECT_EQ(d.flags, 0u);
}

struct Flag_case {
  const char *what;
  std::vector<dl_elf64_dyn> entries;
  // The expected table entries, 1 when the property is set and 0 when it is not, whichever tag it
  // came from.
  uint64_t textrel, bind_now;
  // The expected return value of the parser, separate from the table.
  unsigned long open_flags;
};

TEST(LdsoDynamic, FlagNormalisation) {
  // For DT_TEXTREL the presence counts and not the value: 0 and 5 both give 1. Bind-now can come
  // from three different tags and ends up in the same entry, while NODELETE shows up in the
  // returned flags alone.
  const Flag_case cases[] = {
      {"DT_TEXTREL with value 0", {{DL_DT_TEXTREL, 0}}, 1, 0, 0},
      {"DT_TEXTREL with value 5", {{DL_DT_TEXTREL, 5}}, 1, 0, 0},
      {"DT_BIND_NOW", {{DL_DT_BIND_NOW, 0}}, 0, 1, 0},
      {"DT_FLAGS DF_BIND_NOW", {{DL_DT_FLAGS, DL_DF_BIND_NOW}}, 0, 1, 0},
      {"DT_FLAGS other bits", {{DL_DT_FLAGS, 0x1 | 0x2 | 0x4 | 0x10}}, 0, 0, 0},
      {"DT_FLAGS_1 DF_1_NOW", {{DL_DT_FLAGS_1, DL_DF_1_NOW}}, 0, 1, 0},
      {"DT_FLAGS_1 DF_1_NODELETE", {{DL_DT_FLAGS_1, DL_DF_1_NODELETE}}, 0, 0, 0x1000},
      {"DT_FLAGS_1 both", {{DL_DT_FLAGS_1, DL_DF_1_NOW | DL_DF_1_NODELETE}}, 0, 1, 0x1000},
      {"DT_FLAGS_1 other bits", {{DL_DT_FLAGS_1, 0x2 | 0x4 | 0x80}}, 0, 0, 0},
      {"none", {{DL_DT_STRSZ, 9}}, 0, 0, 0},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    Digest d(c.entries);
    EXPECT_EQ(d.info[DL_DT_TEXTREL], c.textrel);
    EXPECT_EQ(d.info[DL_DT_BIND_NOW], c.bind_now);
    EXPECT_EQ(d.flags, c.open_flags);
  }
  // DT_FLAGS keeps its raw value beside the normalised bind-now entry.
  Digest d({{DL_DT_FLAGS, DL_DF_BIND_NOW | 0x4}});
  // Bit 0x4 has no effect of its own here and shows that the value was kept whole rather than
  // masked.
  EXPECT_EQ(d.info[DL_DT_FLAGS], uint64_t(DL_DF_BIND_NOW | 0x4));
}

TEST(LdsoDynamic, DebugEntryReceivesTheRendezvousRecord) {
  int record = 0;
  Digest d({{DL_DT_DEBUG, 0x77}}, 0, &record);
  // The table holds the value from the file, 0x77, while the section in memory receives the
  // record's address, so the entry is read before it is overwritten.
  EXPECT_EQ(d.info[DL_DT_DEBUG], 0x77u);
  EXPECT_EQ(d.dyn[0].d_val, reinterpret_cast<uint64_t>(&record));
  // No other entry of the section is written.
  Digest e({{DL_DT_STRSZ, 3}, {DL_DT_HASH, 0x100}}, 0x10000, &record);
  // DT_HASH stays at 0x100 in the section although a base of 0x10000 was given: rebasing is
  // applied to the table, not to the entries.
  EXPECT_EQ(e.dyn[0].d_val, 3u);
  EXPECT_EQ(e.dyn[1].d_val, 0x100u);
}

TEST(LdsoDynamic, OnlyTheSevenTableAddressesAreRebased) {
  const uint64_t base = 0x40000000;
  std::vector<dl_elf64_dyn> entries;
  const int64_t rebased[] = {DL_DT_PLTGOT, DL_DT_HASH,   DL_DT_STRTAB, DL_DT_SYMTAB,
                             DL_DT_RELA,   DL_DT_JMPREL, DL_DT_GNU_HASH};
  // Some of these are addresses too, such as DT_INIT and DT_RELR, but they are kept as offsets, so
  // code that uses them has to add the base itself.
  const int64_t raw[] = {DL_DT_INIT,       DL_DT_FINI,        DL_DT_INIT_ARRAY, DL_DT_FINI_ARRAY,
                         DL_DT_PREINIT_ARRAY, DL_DT_RELR,     DL_DT_STRSZ,      DL_DT_RELASZ,
                         DL_DT_TLSDESC_GOT, DL_DT_TLSDESC_PLT, DL_DT_RELACOUNT,  DL_DT_SONAME};
  for (auto t : rebased) entries.push_back({t, 0x500});
  for (auto t : raw) entries.push_back({t, 0x600});
  Digest d(entries, base);
  // Maps a tag to its place in the table: the four large tags have their own indices, and the rest
  // here are used as they are.
  auto index = [](int64_t tag) -> unsigned {
    switch (tag) {
      case DL_DT_GNU_HASH: return DL_DI_GNU_HASH;
      case DL_DT_TLSDESC_GOT: return DL_DI_TLSDESC_GOT;
      case DL_DT_TLSDESC_PLT: return DL_DI_TLSDESC_PLT;
      case DL_DT_RELACOUNT: return DL_DI_RELACOUNT;
      default: return static_cast<unsigned>(tag);
    }
  };
  // A rebased entry reads 0x40000500 and a raw one 0x600; the different start values tell the two
  // groups apart.
  for (auto t : rebased) EXPECT_EQ(d.info[index(t)], base + 0x500) << t;
  for (auto t : raw) EXPECT_EQ(d.info[index(t)], 0x600u) << t;

  // Absent (zero) entries stay zero; a zero base changes nothing.
  Digest empty({{DL_DT_STRSZ, 1}}, base);
  // An absent table must not turn into the base address, or it would look like a present one.
  for (auto t : rebased) EXPECT_EQ(empty.info[index(t)], 0u) << t;
  Digest unbased({{DL_DT_SYMTAB, 0x500}}, 0);
  EXPECT_EQ(unbased.info[DL_DT_SYMTAB], 0x500u);
}

TEST(LdsoDynamic, LaterEntryOfTheSameTagWins) {
  Digest d({{DL_DT_STRSZ, 1}, {DL_DT_STRSZ, 2}});
  EXPECT_EQ(d.info[DL_DT_STRSZ], 2u);
}

TEST(LdsoDynamic, ScanEndsAtTheNullEntry) {
  std::vector<dl_elf64_dyn> dyn = {{DL_DT_STRSZ, 1}, {DL_DT_NULL, 0}, {DL_DT_SYMENT, 24}};
  uint64_t info[DL_DI_COUNT] = {};
  // Neither 0 nor 1, so a parser that forgets to set it fails the check.
  int terminated = -1;
  _dl_parse_dynamic_info_bounded(dyn.data(), dyn.size() * sizeof(dl_elf64_dyn), info, nullptr,
                                 0, &terminated);
  EXPECT_EQ(terminated, 1);
  EXPECT_EQ(info[DL_DT_STRSZ], 1u);
  // The entry after the terminator is inside the given size, so it is the DT_NULL that stops the
  // scan and not the length.
  EXPECT_EQ(info[DL_DT_SYMENT], 0u);
}

TEST(LdsoDynamic, UnterminatedSectionStopsAtTheSegmentEnd) {
  // The segment holds two entries; the third lies outside it and would be read by an
  // unbounded scan. The heap copy makes any read past the segment visible to the sanitizer.
  struct Case {
    unsigned long size;
    // The values expected in the table; zero means that the entry was not reached.
    uint64_t strsz, syment;
  };
  const Case cases[] = {
      {2 * sizeof(dl_elf64_dyn), 1, 24},
      {2 * sizeof(dl_elf64_dyn) + 8, 1, 24},  // a partial entry at the end is not read
      {1 * sizeof(dl_elf64_dyn), 1, 0},
      {0, 0, 0},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.size);
    std::vector<dl_elf64_dyn> dyn = {{DL_DT_STRSZ, 1}, {DL_DT_SYMENT, 24}};
    // Allocated at exactly the segment's size, since a larger block would hide a read past the
    // end. One byte stands in for an empty segment.
    auto *seg = static_cast<dl_elf64_dyn *>(::operator new(c.size ? c.size : 1));
    // The two entries take 32 bytes. In the 40-byte case the last eight stay uninitialised, as a
    // partial entry that must not be used.
    std::memcpy(seg, dyn.data(), c.size < 32 ? c.size : 32);
    uint64_t info[DL_DI_COUNT] = {};
    int terminated = -1;
    // A base is passed as well, but neither DT_STRSZ nor DT_SYMENT is an address, so the expected
    // values do not change.
    _dl_parse_dynamic_info_bounded(seg, c.size, info, nullptr, 0x1000, &terminated);
    EXPECT_EQ(terminated, 0);
    EXPECT_EQ(info[DL_DT_STRSZ], c.strsz);
    EXPECT_EQ(info[DL_DT_SYMENT], c.syment);
    ::operator delete(seg);
  }
}

TEST(LdsoDynamic, UnterminatedSectionIsStillRebased) {
  dl_elf64_dyn dyn[] = {{DL_DT_SYMTAB, 0x200}, {DL_DT_FLAGS_1, DL_DF_1_NODELETE}};
  uint64_t info[DL_DI_COUNT] = {};
  int terminated = -1;
  // The 0x1000 expected here is the flag for NODELETE and not the base, which happens to be the
  // same number.
  EXPECT_EQ(_dl_parse_dynamic_info_bounded(dyn, sizeof dyn, info, nullptr, 0x1000, &terminated),
            0x1000u);
  EXPECT_EQ(terminated, 0);
  // 0x200 plus the base of 0x1000: running out of entries still leads to the rebasing step.
  EXPECT_EQ(info[DL_DT_SYMTAB], 0x1200u);
}

}  // namespace
