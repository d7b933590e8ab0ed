// The loader's formatter: its few conversions, one write per piece, the work page, its
// fatal conditions, and the caller's UTCB registers kept across the output.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <vq/sys/utcb.h>

#include "ldso_fake_sys.hpp"

namespace {

// Calls the loader's small formatter and reads back what it wrote, through a fake system layer
// that records writes, mappings and unmappings. The fixture installs that layer before a test and
// removes it afterwards. Normal output is checked both as joined text and as separate writes;
// fatal conditions surface as a Dl_halted exception, so a test can still read the message written
// before the stop. The last test checks that registers overwritten during output are put back.
class LdsoDprintf : public ::testing::Test {
 protected:
  void SetUp() override { fake_sys.install(); }
  void TearDown() override { fake_sys.uninstall(); }
  std::vector<std::string> pieces() const {
    std::vector<std::string> v;
    for (auto &w : fake_sys.writes) v.push_back(w.text);
    return v;
  }
};

struct Format_case {
  const char *what;
  // Wrapped in a function because the calls differ in the number and types of their variadic
  // arguments.
  std::function<void()> print;
  std::string expected;
};

TEST_F(LdsoDprintf, Conversions) {
  // Decimal output is unsigned: -1 is widened to 64 bits and prints as 2^64 - 1, and LONG_MIN as
  // 2^63. An unsupported conversion prints "(null)" and uses up the single character after the
  // percent sign, so in "%5d" the 5 is taken as the conversion and the d comes out as plain text.
  const Format_case cases[] = {
      {"%x of 255", [] { _dl_dprintf(2, "%x", uint64_t{255}); }, "0xff"},
      {"%x of 0", [] { _dl_dprintf(2, "%x", uint64_t{0}); }, "0x0"},
      {"%x is 64-bit", [] { _dl_dprintf(2, "%x", uint64_t{0xfedcba9876543210}); },
       "0xfedcba9876543210"},
      {"%lx", [] { _dl_dprintf(2, "%lx", 0xabcul); }, "0xabc"},
      {"%zx", [] { _dl_dprintf(2, "%zx", size_t{0x1000}); }, "0x1000"},
      {"%p", [] { _dl_dprintf(2, "%p", reinterpret_cast<void *>(0x4000a0)); }, "0x4000a0"},
      {"%i of -1", [] { _dl_dprintf(2, "%i", -1); }, "18446744073709551615"},
      {"%d of -2", [] { _dl_dprintf(2, "%d", -2); }, "18446744073709551614"},
      {"%d of 0", [] { _dl_dprintf(2, "%d", 0); }, "0"},
      {"%d of INT_MAX", [] { _dl_dprintf(2, "%d", INT_MAX); }, "2147483647"},
      {"%ld of a 64-bit value", [] { _dl_dprintf(2, "%ld", 1l << 40); }, "1099511627776"},
      {"%li of LONG_MIN", [] { _dl_dprintf(2, "%li", LONG_MIN); }, "9223372036854775808"},
      {"%zd takes an int", [] { _dl_dprintf(2, "%zd", 42); }, "42"},
      {"%s", [] { _dl_dprintf(2, "%s", "libc.so"); }, "libc.so"},
      {"%s of null", [] { _dl_dprintf(2, "%s", static_cast<const char *>(nullptr)); }, "(null)"},
      {"%s of empty", [] { _dl_dprintf(2, "[%s]", ""); }, "[]"},
      {"%u", [] { _dl_dprintf(2, "%u", 5u); }, "(null)"},
      {"%%", [] { _dl_dprintf(2, "100%%"); }, "100(null)"},
      {"%lu", [] { _dl_dprintf(2, "%lu", 5ul); }, "(null)"},
      {"no field width", [] { _dl_dprintf(2, "%5d", 7); }, "(null)d"},
      {"'%' at the end", [] { _dl_dprintf(2, "end%"); }, "end(null)"},
      {"'%l' at the end", [] { _dl_dprintf(2, "end%l"); }, "end(null)"},
      {"plain text", [] { _dl_dprintf(2, "no conversions\n"); }, "no conversions\n"},
      {"empty format", [] { _dl_dprintf(2, ""); }, ""},
      {"loader message",
       [] { _dl_dprintf(2, "%s:%i: can't map '%s'\n", "greeter", 692, "rom/libc.so"); },
       "greeter:692: can't map 'rom/libc.so'\n"},
      {"mixed",
       [] { _dl_dprintf(2, "%s:%i: \t\tdynamic: %lx  base: %zx\n", "f", 1002, 0x1f000ul, 0x0ul); },
       "f:1002: \t\tdynamic: 0x1f000  base: 0x0\n"},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    // All cases run in one test and share the record, so earlier output has to go first.
    fake_sys.writes.clear();
    c.print();
    EXPECT_EQ(fake_sys.output(2), c.expected);
  }
}

TEST_F(LdsoDprintf, EachPieceIsOneWriteToTheGivenDescriptor) {
  // Six writes are expected: literal text and converted values alternate, and a hexadecimal value
  // goes out in one piece with its prefix.
  _dl_dprintf(9, "a%sb%x%ic", "xyz", uint64_t{16}, 3);
  EXPECT_EQ(pieces(), (std::vector<std::string>{"a", "xyz", "b", "0x10", "3", "c"}));
  for (auto &w : fake_sys.writes) EXPECT_EQ(w.fd, 9);
  fake_sys.writes.clear();
  // Adjacent conversions produce no empty writes between them.
  _dl_dprintf(2, "%s%s", "p", "q");
  EXPECT_EQ(pieces(), (std::vector<std::string>{"p", "q"}));
}

TEST_F(LdsoDprintf, NullFormatDoesNothing) {
  _dl_dprintf(2, nullptr);
  // Neither a write nor a mapping is recorded, so the null check comes before the work page is
  // requested.
  EXPECT_TRUE(fake_sys.writes.empty());
  EXPECT_TRUE(fake_sys.mmaps.empty());
}

TEST_F(LdsoDprintf, WorkPageIsMappedAndReleased) {
  _dl_dprintf(2, "x");
  // Fatal, because the next line takes the first element.
  ASSERT_EQ(fake_sys.mmaps.size(), 1u);
  auto &m = fake_sys.mmaps[0];
  EXPECT_EQ(m.len, 4096u);
  EXPECT_EQ(m.prot, DL_PROT_READ | DL_PROT_WRITE);
  EXPECT_EQ(m.flags, DL_MAP_PRIVATE | DL_MAP_ANONYMOUS);
  ASSERT_EQ(fake_sys.munmaps.size(), 1u);
  // The page that is unmapped must be the very one that was mapped, in its full length, and
  // nothing may be left live afterwards.
  EXPECT_EQ(fake_sys.munmaps[0].first, m.addr);
  EXPECT_EQ(fake_sys.munmaps[0].second, 4096u);
  EXPECT_TRUE(fake_sys.live.empty());
}

TEST_F(LdsoDprintf, FormatLengthLimit) {
  std::string longest(4094, 'a');  // a page minus two still fits with its terminator
  _dl_dprintf(2, longest.c_str());
  EXPECT_EQ(fake_sys.output(), longest);
  fake_sys.writes.clear();
  // With 4096-byte pages, 4095 characters is the first length refused; the others are a full page
  // and more than two pages.
  for (size_t len : {4095u, 4096u, 9000u}) {
    SCOPED_TRACE(len);
    fake_sys.writes.clear();
    std::string too_long(len, 'a');
    EXPECT_THROW(_dl_dprintf(3, too_long.c_str()), Dl_halted);
    // The message goes to the descriptor of the failed call, and none of the text that was too
    // long comes before it.
    EXPECT_EQ(fake_sys.output(3), "overflow\n");
  }
}

TEST_F(LdsoDprintf, LimitFollowsThePageSize) {
  dl_auxv_pair aux[DL_AUXVT_COUNT] = {};
  // The table is indexed by tag, so the entry sits at its own tag's position; the others stay
  // zero.
  aux[DL_AT_PAGESZ] = {DL_AT_PAGESZ, 16384};
  _dl_setup_malloc(aux);
  // 8000 characters would overflow a 4096-byte page but fit in one of 16384, so success shows that
  // the new size is used for the limit as well as for the mapping.
  std::string text(8000, 'b');
  _dl_dprintf(2, text.c_str());
  EXPECT_EQ(fake_sys.output(), text);
  EXPECT_EQ(fake_sys.mmaps.at(0).len, 16384u);
}

TEST_F(LdsoDprintf, UnmappableWorkPageIsFatal) {
  // Makes the next mapping fail. The message has to get out without the work page, and the
  // argument must not be printed.
  fake_sys.fail_mmaps = 1;
  EXPECT_THROW(_dl_dprintf(4, "%s", "never"), Dl_halted);
  EXPECT_EQ(fake_sys.output(4), "mmap of a spare page failed!\n");
}

vq_utcb_t utcb;

// Gives each of the first 128 words its own value, seed plus index, so that a register restored to
// the wrong place shows up. The structure must be at least 1024 bytes long for this.
void fill(vq_utcb_t &u, uint64_t seed) {
  auto *w = reinterpret_cast<uint64_t *>(&u);
  for (unsigned i = 0; i < 128; ++i) w[i] = seed + i;
}

TEST_F(LdsoDprintf, CallersUtcbRegistersAreRestored) {
  fill(utcb, 0x1000);
  // Points the loader at this block in place of a real thread's registers.
  _dl_host_utcb = &utcb;
  // Every write is an IPC that overwrites the registers.
  fake_sys.on_write = [] { fill(utcb, 0xdead0000); };
  _dl_dprintf(2, "%s and %x\n", "words", uint64_t{1});
  // "words", " and ", "0x1" and the newline: four writes, so the registers were overwritten four
  // times before the checks below.
  EXPECT_EQ(fake_sys.writes.size(), 4u);
  for (unsigned i = 0; i < VQ_UTCB_MR_COUNT; ++i) EXPECT_EQ(utcb.mr[i], 0x1000u + i) << i;
  // In the filled block the 64 message registers come first, then bdr as word 64, then the buffer
  // registers from word 65.
  EXPECT_EQ(utcb.bdr, 0x1000u + 64);
  for (unsigned i = 0; i < VQ_UTCB_BR_COUNT; ++i) EXPECT_EQ(utcb.br[i], 0x1000u + 65 + i) << i;
}

}  // namespace
