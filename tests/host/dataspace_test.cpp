// The dataspace server: map offers, clear, info, copy_in, allocate and map_info, with the
// bounds and rights checks of each.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kernel/kernel.hpp"
#include "servers/dataspace.hpp"
#include "server_request.hpp"

using namespace Vqsim;
using Vqtest::Request;

namespace {

// Sends hand-built request messages to dataspace servers and checks both the reply and the bytes
// held afterwards. The fixture's helpers put the op number in the first word and the arguments at
// byte offsets 8, 16 and 24; `call` delivers the message through the fixture's kernel and returns
// the reply. A label of 0 means success, a negative one names the error. Content is set up and
// read back directly through `backing()`, so the checks do not depend on what the server reports.
enum : std::uint32_t { op_map = 0, op_clear = 1, op_info = 2, op_copy_in = 3, op_allocate = 4, op_map_info = 5 };

class DataspaceServer : public ::testing::Test {
protected:
  Kernel k{Kernel::Config{}};

  Message call(Dataspace& ds, Request const& r) { return Vqtest::call(k, ds, r.m); }
  static Request req(std::uint32_t op) { return Request(VQ_PROTO_DATASPACE, op); }
  // Each argument is a 64-bit word, so byte 24 is word 3; cutting this request to three words
  // drops exactly the flags.
  static Request map(std::uint64_t offset, std::uint64_t hot_spot, std::uint64_t flags) {
    return req(op_map).at<std::uint64_t>(8, offset).at<std::uint64_t>(16, hot_spot).at<std::uint64_t>(24, flags);
  }
  static Request range(std::uint32_t op, std::uint64_t offset, std::uint64_t size) {
    return req(op).at<std::uint64_t>(8, offset).at<std::uint64_t>(16, size);
  }
  static Request copy_in(std::uint64_t dst, std::uint64_t src, std::uint64_t size) {
    return req(op_copy_in).at<std::uint64_t>(8, dst).at<std::uint64_t>(16, src).at<std::uint64_t>(24, size);
  }
  // Reads the backing memory with no bounds check, so off + n must stay within
  // `backing()->size()`, which can be larger than `size()`.
  static std::string text(Dataspace const& ds, std::uint64_t off, std::size_t n) {
    return std::string(reinterpret_cast<char const*>(ds.backing()->data() + off), n);
  }
  static void fill(Dataspace& ds, std::uint64_t off, std::string_view s) {
    std::memcpy(ds.backing()->data() + off, s.data(), s.size());
  }
};

TEST_F(DataspaceServer, InfoReportsSizeAndRights) {
  struct Case {
    Dataspace_ptr ds;
    std::uint64_t size;
    unsigned flags;
  } cases[] = {
      {Dataspace::create_anonymous(5000), 5000, ds_flags_rw},
      {Dataspace::create_from("abc", ds_flags_ro), 3, ds_flags_ro},
      {Dataspace::create_anonymous(0x10000, VQ_FPAGE_R), 0x10000, VQ_FPAGE_R},
  };
  for (auto& c : cases) {
    ASSERT_TRUE(c.ds);
    Message r = call(*c.ds, req(op_info));
    EXPECT_EQ(r.label, 0);
    ASSERT_EQ(r.words, 2u);
    EXPECT_EQ(r.mr[0], c.size);
    EXPECT_EQ(r.mr[1], c.flags);
  }
}

TEST_F(DataspaceServer, CreateFromCopiesAndPadsWithZeros) {
  auto ds = Dataspace::create_from("hello", ds_flags_ro);
  ASSERT_TRUE(ds);
  EXPECT_EQ(ds->size(), 5u);
  EXPECT_EQ(ds->backing()->size(), page_size);
  EXPECT_EQ(text(*ds, 0, 6), std::string("hello\0", 6));
  EXPECT_EQ(ds->backing()->data()[page_size - 1], 0);
}

TEST_F(DataspaceServer, CreateFailsWhenTheHostCannotReserve) {
  EXPECT_EQ(Dataspace::create_anonymous(std::uint64_t{1} << 50), nullptr);
}

// The offer is the largest block around `offset` that lands in the window at the hot spot
// (window base = offset - hot spot in dataspace terms) and stays inside the dataspace.
TEST_F(DataspaceServer, MapOffersTheLargestBlockThatFits) {
  // Blocks are aligned relative to the window, not to the dataspace. With offset 0x5000 and hot
  // spot 0x1000 the window base is 0x4000; order 15 covers 0x4000 to 0xc000, while order 16 would
  // reach 0x14000, past the end at 0x10000. With offset 0x1000 and hot spot 0x3000 the base lies
  // 0x2000 below the dataspace, so order 13 covers 0x0 to 0x2000 and order 14 would begin before
  // offset 0. A size of 5000 counts as two pages, hence order 13.
  struct Case {
    char const* what;
    std::uint64_t size, offset, hot_spot, flags;
    long label;
    std::uint64_t block_offset;
    unsigned order, rights;
  } cases[] = {
      {"window base at offset 0", 0x10000, 0x5000, 0x5000, 6, 0, 0x0, 16, 6},
      {"window base inside", 0x10000, 0x5000, 0x1000, 6, 0, 0x4000, 15, 6},
      {"single page at the end", 0x10000, 0xf000, 0x0, 4, 0, 0xf000, 12, 4},
      {"hot spot below offset 0", 0x10000, 0x1000, 0x3000, 6, 0, 0x0, 13, 6},
      {"unaligned values round down", 0x10000, 0x5123, 0x5456, 6, 0, 0x0, 16, 6},
      {"last partial page is mapped", 5000, 0x1000, 0x1000, 4, 0, 0x0, 13, 4},
      {"no rights asked: readable", 0x2000, 0, 0, 0, 0, 0x0, 13, 4},
      {"execute", 0x1000, 0, 0, 5, 0, 0x0, 12, 5},
      {"offset at the end", 0x10000, 0x10000, 0, 4, -34, 0, 0, 0},
      {"offset far beyond", 0x10000, ~std::uint64_t{0} - 0xfff, 0, 4, -34, 0, 0, 0},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    auto ds = Dataspace::create_anonymous(c.size);
    ASSERT_TRUE(ds);
    Message r = call(*ds, map(c.offset, c.hot_spot, c.flags));
    EXPECT_EQ(r.label, c.label);
    if (c.label < 0) {
      EXPECT_EQ(r.items, 0u);
      continue;
    }
    ASSERT_EQ(r.items, 1u);
    Msg_item const& it = r.item[0];
    EXPECT_EQ(it.kind, Msg_item::Kind::Memory);
    EXPECT_EQ(it.mem.backing, ds->backing());
    EXPECT_EQ(it.mem.offset, c.block_offset);
    EXPECT_EQ(it.mem.order, c.order);
    EXPECT_EQ(it.mem.rights, c.rights);
    // The hot spot comes back as it was sent: 0x5456 is rounded for choosing the block but not in
    // the reply.
    EXPECT_EQ(it.mem.hot_spot, c.hot_spot);
  }
}

TEST_F(DataspaceServer, MapRefusesRightsTheDataspaceLacks) {
  auto ro = Dataspace::create_from(std::string(0x3000, 'x'), ds_flags_ro);
  auto r_only = Dataspace::create_anonymous(0x1000, VQ_FPAGE_R);
  EXPECT_EQ(call(*ro, map(0, 0, VQ_FPAGE_R | VQ_FPAGE_W)).label, -1);
  EXPECT_EQ(call(*ro, map(0, 0, VQ_FPAGE_W)).label, -1);
  EXPECT_EQ(call(*r_only, map(0, 0, VQ_FPAGE_R | VQ_FPAGE_X)).label, -1);
  Message r = call(*ro, map(0x1000, 0x1000, VQ_FPAGE_R | VQ_FPAGE_X | 0xf0));  // bits 4-7 pass
  EXPECT_EQ(r.label, 0);
  ASSERT_EQ(r.items, 1u);
  // The extra bits 0xf0 do not cause a refusal, and they must not show up in the offered rights
  // either.
  EXPECT_EQ(r.item[0].mem.rights, unsigned(VQ_FPAGE_R | VQ_FPAGE_X));
}

TEST_F(DataspaceServer, ClearZeroesTheRangeOnly) {
  // Clear shortens a range that runs past the end: 0x2f000 + 0x10000 is cut at 0x30000 and
  // succeeds, while an offset beyond the end is refused. Where zero_from equals zero_to, the whole
  // dataspace must keep its fill.
  struct Case {
    char const* what;
    std::uint64_t offset, size;
    long label;
    std::uint64_t zero_from, zero_to;  // what reads as zero afterwards (within the data)
  } cases[] = {
      {"inside a page", 0x10, 0x20, 0, 0x10, 0x30},
      {"across pages", 0xff0, 0x20, 0, 0xff0, 0x1010},
      {"many whole pages", 0x800, 0x20000, 0, 0x800, 0x20800},
      {"past the end stops at the end", 0x2f000, 0x10000, 0, 0x2f000, 0x30000},
      {"empty", 0x100, 0, 0, 0, 0},
      {"offset beyond the end", 0x30001, 1, -22, 0, 0},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    auto ds = Dataspace::create_anonymous(0x30000);
    ASSERT_TRUE(ds);
    // A nonzero fill makes both mistakes visible: bytes left uncleared inside the range and bytes
    // cleared outside it.
    std::memset(ds->backing()->data(), 0xab, 0x30000);
    EXPECT_EQ(call(*ds, range(op_clear, c.offset, c.size)).label, c.label);
    std::uint8_t const* d = ds->backing()->data();
    std::uint64_t wrong = 0;
    for (std::uint64_t i = 0; i < 0x30000; ++i)
      wrong += (i >= c.zero_from && i < c.zero_to) ? d[i] != 0 : d[i] != 0xab;
    EXPECT_EQ(wrong, 0u);
  }
}

TEST_F(DataspaceServer, ClearNeedsWriteRights) {
  auto ro = Dataspace::create_from("keep", ds_flags_ro);
  EXPECT_EQ(call(*ro, range(op_clear, 0, 4)).label, -1);
  EXPECT_EQ(text(*ro, 0, 4), "keep");
}

TEST_F(DataspaceServer, CopyInBetweenDataspaces) {
  auto dst = Dataspace::create_anonymous(0x3000);
  auto src = Dataspace::create_from("0123456789", ds_flags_ro);
  // Five bytes from source offset 2 land on 0x1ffe to 0x2002, across the page boundary at 0x2000.
  Message r = call(*dst, copy_in(0x1ffe, 2, 5).object(src));
  EXPECT_EQ(r.label, 0);
  // Reading starts one byte early and ends one byte late to catch a copy that spills over. The
  // literal is split because \0 followed directly by 23 would be read as one octal escape.
  EXPECT_EQ(text(*dst, 0x1ffd, 7), std::string("\0" "23456\0", 7));
  // The zero padding of the source's last page can be copied too (file mappings copy whole pages).
  std::memset(dst->backing()->data(), 0xff, 0x3000);
  EXPECT_EQ(call(*dst, copy_in(0x1000, 0, page_size).object(src)).label, 0);
  EXPECT_EQ(text(*dst, 0x1000, 11), std::string("0123456789\0", 11));
  EXPECT_EQ(dst->backing()->data()[0x1fff], 0);
  EXPECT_EQ(dst->backing()->data()[0xfff], 0xff);
}

TEST_F(DataspaceServer, CopyInWithinOneDataspaceOverlapping) {
  auto ds = Dataspace::create_anonymous(0x1000);
  fill(*ds, 0, "abcdefgh");
  // Source and destination overlap by four bytes, so the copy must behave like memmove: a plain
  // forward byte loop would read bytes it had already overwritten and give "abababab".
  EXPECT_EQ(call(*ds, copy_in(2, 0, 6).object(ds)).label, 0);
  EXPECT_EQ(text(*ds, 0, 8), "ababcdef");
}

TEST_F(DataspaceServer, CopyInErrors) {
  auto dst = Dataspace::create_anonymous(0x2000);
  auto src = Dataspace::create_anonymous(0x1000);
  auto ro = Dataspace::create_from("ro", ds_flags_ro);
  // As a destination offset with size 0x100 this value wraps around to 0xef, which would look in
  // range to a check that just adds and compares.
  std::uint64_t const huge = ~std::uint64_t{0} - 0x10;
  // A message without an item (-1003) is told apart from an item that carries no dataspace (-22).
  // Cutting to three words removes the size, and -1001 comes back although the source is attached.
  // Offsets equal to the end are valid as long as nothing is copied.
  struct Case {
    char const* what;
    Dataspace_ptr target;
    Request r;
    long label;
  } cases[] = {
      {"no source item", dst, copy_in(0, 0, 1), -1003},
      {"source is not a dataspace", dst, copy_in(0, 0, 1).object(nullptr), -22},
      {"destination read-only", ro, copy_in(0, 0, 1).object(src), -1},
      {"destination range past the end", dst, copy_in(0x1fff, 0, 2).object(src), -22},
      {"source range past the end", dst, copy_in(0, 0xfff, 2).object(src), -22},
      {"wrapping size", dst, copy_in(0x10, 0x10, huge).object(src), -22},
      {"wrapping offset", dst, copy_in(huge, 0, 0x100).object(src), -22},
      {"request too short", dst, copy_in(0, 0, 1).words(3).object(src), -1001},
      {"empty copy at the end", dst, copy_in(0x2000, 0x1000, 0).object(src), 0},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(call(*c.target, c.r).label, c.label);
  }
}

TEST_F(DataspaceServer, AllocateChecksTheRange) {
  auto ds = Dataspace::create_anonymous(5000);
  // The limit is 5000 rounded up to 0x2000. 0x1000 + 0x1001 is one byte over, offset 0x2001 fails
  // even with size 0, and 0x1000 plus the largest 64-bit value would wrap to 0xfff.
  struct Case {
    std::uint64_t offset, size;
    long label;
  } cases[] = {
      {0, 5000, 0},
      {0, 0x2000, 0},  // whole pages
      {0x1000, 0x1000, 0},
      {0x1000, 0x1001, -22},
      {0x2001, 0, -22},
      {0x1000, ~std::uint64_t{0}, -22},
  };
  for (auto const& c : cases)
    EXPECT_EQ(call(*ds, range(op_allocate, c.offset, c.size)).label, c.label) << c.offset << " " << c.size;
}

TEST_F(DataspaceServer, MapInfoHasNoConstraints) {
  auto ds = Dataspace::create_anonymous(0x1000);
  Message r = call(*ds, req(op_map_info));
  EXPECT_EQ(r.label, 0);
  ASSERT_EQ(r.words, 2u);
  EXPECT_EQ(r.mr[0], 0u);
  EXPECT_EQ(r.mr[1], 0u);
}

TEST_F(DataspaceServer, MalformedRequests) {
  auto ds = Dataspace::create_anonymous(0x1000);
  // The op is a valid one, so the protocol alone can cause the refusal.
  Request wrong_label(VQ_PROTO_RM, op_info);
  struct Case {
    char const* what;
    Request r;
    long label;
  } cases[] = {
      {"unknown op", req(6), -38},
      {"wrong protocol", wrong_label, -39},
      {"no op word", req(op_info).words(0), -1001},
      {"map without flags", map(0, 0, 4).words(3), -1001},
      {"clear without size", range(op_clear, 0, 1).words(2), -1001},
      {"allocate without size", range(op_allocate, 0, 1).words(2), -1001},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    Message r = call(*ds, c.r);
    EXPECT_EQ(r.label, c.label);
    EXPECT_EQ(r.items, 0u);
  }
}

}  // namespace
