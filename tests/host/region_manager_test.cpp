// The region manager: attach placement (exact, search, in areas), detach results, find,
// areas, the region and area lists, and the resolution of page faults in regions.
#include <gtest/gtest.h>

#include <cstring>
#include <tuple>
#include <vector>

#include "kernel/kernel.hpp"
#include "servers/region_manager.hpp"
#include "server_request.hpp"

using namespace Vqsim;
using Vqtest::Request;

namespace {

// Sends hand-built request messages to a Region_manager and checks the reply label, the reply
// words and the tables it keeps. The fixture's helpers marshal one operation each, so a test reads
// as a sequence of attach, reserve, detach and find calls on a single address space. State builds
// up in the manager between calls, and several tables of cases depend on that order, while others
// undo each case. The page fault tests attach a region and then touch addresses through the
// kernel's address space, which leads back to the manager for pages not yet mapped.
enum : std::uint32_t {
  op_attach = 0,
  op_detach = 1,
  op_find = 2,
  op_reserve_area = 3,
  op_free_area = 4,
  op_get_regions = 5,
  op_get_areas = 6,
};
constexpr unsigned rw = VQ_FPAGE_R | VQ_FPAGE_W, ro = VQ_FPAGE_R;
constexpr unsigned search = rm_search_addr, in_area = rm_in_area;
constexpr Word invalid = VQ_INVALID_CAP;
// A recognisable selector: the manager has to store it with the region and return it from find and
// detach, so the tests compare against this value.
constexpr Word ds_sel = 0x7000;

// The start comes from the first reply word whatever the label says, so a test has to check the
// label before it relies on the address.
struct Reply {
  long label;
  std::uint64_t start;
};

class RegionManager : public ::testing::Test {
protected:
  // The manager is built from this kernel, so the kernel must be declared first. Members are
  // destroyed in reverse order, which also lets the manager go before the kernel.
  Kernel k{Kernel::Config{}};
  // Held by shared_ptr because one test passes the manager itself as a message object, and another
  // replaces it for each case.
  std::shared_ptr<Region_manager> rm = std::make_shared<Region_manager>(k);
  // This is 256 pages of 4 KiB. The last page starts at offset 0xff000, which the tests at the
  // dataspace's end rely on.
  Dataspace_ptr ds = Dataspace::create_anonymous(0x100000);

  Message call(Request const& r) { return Vqtest::call(k, *rm, r.m); }

  // Attach as the client stub does: the dataspace item only with rights and without 0x800.
  Reply attach(std::uint64_t start, std::uint64_t size, unsigned flags, std::uint64_t offset = 0,
               std::uint8_t align = 12, Dataspace_ptr with = nullptr) {
    // The low four flag bits are the rights. With rw this is true; with 0, or with rw |
    // rm_reserved, it is false and the selector word carries the invalid value instead.
    bool send_ds = (flags & 0xf) && !(flags & rm_reserved);
    Request r(VQ_PROTO_RM, op_attach);
    // The first argument to at() is a byte offset, with the operation code before it at 0. The
    // flags take four bytes at 24, and the next 64-bit field starts at 32, so bytes 28 to 31 stay
    // unused here.
    r.at<std::uint64_t>(8, start)
        .at<std::uint64_t>(16, size)
        .at<std::uint32_t>(24, flags)
        .at<std::uint64_t>(32, offset)
        .at<std::uint8_t>(40, align)
        .at<std::uint64_t>(48, send_ds ? ds_sel : invalid);
    if (send_ds)
      r.object(with ? with : ds, ds_sel);
    Message m = call(r);
    return {m.label, m.get<std::uint64_t>(0)};
  }
  Reply reserve(std::uint64_t start, std::uint64_t size, unsigned flags = 0, std::uint8_t align = 12) {
    Request r(VQ_PROTO_RM, op_reserve_area);
    // Unlike in attach, the alignment byte follows the flags directly at 28, since no dataspace
    // offset comes between them. The two layouts must not be mixed up.
    r.at<std::uint64_t>(8, start).at<std::uint64_t>(16, size).at<std::uint32_t>(24, flags).at<std::uint8_t>(28, align);
    Message m = call(r);
    return {m.label, m.get<std::uint64_t>(0)};
  }
  // Flag 1 cuts just the given range out of a region, while flag 2 removes the whole region that
  // the range touches. The full message is returned because callers need the three reply words as
  // well as the label.
  Message detach(std::uint64_t addr, std::uint64_t size, unsigned flags = 1) {
    return call(Request(VQ_PROTO_RM, op_detach)
                    .at<std::uint64_t>(8, addr)
                    .at<std::uint64_t>(16, size)
                    .at<std::uint32_t>(24, flags));
  }
  Message find(std::uint64_t addr, std::uint64_t size) {
    return call(Request(VQ_PROTO_RM, op_find).at<std::uint64_t>(8, addr).at<std::uint64_t>(16, size));
  }
  long free_area(std::uint64_t addr) {
    return call(Request(VQ_PROTO_RM, op_free_area).at<std::uint64_t>(8, addr)).label;
  }
  Message list(std::uint32_t op, std::uint64_t from) {
    return call(Request(VQ_PROTO_RM, op).at<std::uint64_t>(8, from));
  }

  // (start, size, offset) of every region.
  std::vector<std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>> layout() const {
    // The expected layouts are written in ascending start order, so comparing them needs regions()
    // to iterate in that order too.
    std::vector<std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>> v;
    for (auto const& [s, r] : rm->regions())
      v.emplace_back(r.start, r.size, r.offset);
    return v;
  }
};

using Layout = std::vector<std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>>;

TEST_F(RegionManager, AttachAtAnExactAddress) {
  Reply r = attach(0x10000, 0x1001, rw, 0x2000);
  ASSERT_EQ(r.label, 0);
  EXPECT_EQ(r.start, 0x10000u);
  // Size 0x1001 rounds up to 0x2000, so the region is [0x10000, 0x12000). This looks up its last
  // byte, and the final check looks up the first byte after it.
  Region_manager::Region const* reg = rm->region_at(0x11fff);
  ASSERT_NE(reg, nullptr);
  EXPECT_EQ(reg->start, 0x10000u);
  EXPECT_EQ(reg->size, 0x2000u);  // rounded up to pages
  EXPECT_EQ(reg->offset, 0x2000u);
  EXPECT_EQ(reg->ds, ds);
  EXPECT_EQ(reg->client_sel, ds_sel);
  EXPECT_EQ(rm->region_at(0x12000), nullptr);
}

TEST_F(RegionManager, AttachErrors) {
  ASSERT_EQ(attach(0x10000, 0x2000, rw).label, 0);
  ASSERT_EQ(reserve(0x40000, 0x10000).label, 0);
  std::uint64_t const top = Address_space::limit;
  // Arguments that are wrong in themselves give -22, and ranges that cannot be placed give -99.
  // For example, 0x4f000 plus 0x2000 ends at 0x51000, past the area's end at 0x50000, so even an
  // in-area attach fails.
  struct Case {
    char const* what;
    std::uint64_t start, size;
    unsigned flags;
    std::uint64_t offset;
    long label;
  } cases[] = {
      {"unaligned start", 0x20800, 0x1000, rw, 0, -22},
      {"unaligned offset", 0x20000, 0x1000, rw, 0x800, -22},
      {"size zero", 0x20000, 0, rw, 0, -22},
      {"size wraps when rounded", 0x20000, ~std::uint64_t{0}, rw, 0, -22},
      {"overlaps a region", 0x11000, 0x2000, rw, 0, -99},
      {"covers a region", 0x8000, 0x10000, rw, 0, -99},
      {"overlaps an area", 0x3f000, 0x2000, rw, 0, -99},
      {"in an area that is not there", 0x60000, 0x1000, rw | in_area, 0, -99},
      {"straddles the area's end", 0x4f000, 0x2000, rw | in_area, 0, -99},
      {"beyond the address space", top - 0x1000, 0x2000, rw, 0, -99},
      {"at the end of the address space", top, 0x1000, rw, 0, -99},
      {"fits below the top", top - 0x1000, 0x1000, rw, 0, 0},
  };
  // The failing cases must not leave a region behind, since they share the two ranges set up
  // above. The one case that succeeds comes last.
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(attach(c.start, c.size, c.flags, c.offset).label, c.label);
  }
  // Rights without a dataspace item.
  Message m = call(Request(VQ_PROTO_RM, op_attach)
                       .at<std::uint64_t>(8, 0x20000)
                       .at<std::uint64_t>(16, 0x1000)
                       .at<std::uint32_t>(24, rw)
                       .at<std::uint64_t>(48, invalid));
  // The range at 0x20000 is free and aligned, so the refusal can come only from the absent item,
  // not from the placement.
  EXPECT_EQ(m.label, -22);
  // An item that is not a dataspace.
  m = call(Request(VQ_PROTO_RM, op_attach)
               .at<std::uint64_t>(8, 0x20000)
               .at<std::uint64_t>(16, 0x1000)
               .at<std::uint32_t>(24, rw)
               .at<std::uint64_t>(48, ds_sel)
               .object(rm, ds_sel));
  // Here the item is present and its selector is valid, but the object is the manager itself. The
  // type of the object therefore has to be checked, not just its presence.
  EXPECT_EQ(m.label, -22);
}

TEST_F(RegionManager, SearchTakesTheFirstFitAvoidingRegionsAndAreas) {
  // Layout: region [0x1000, 0x3000), area [0x4000, 0x10000), region [0x12000, 0x13000).
  ASSERT_EQ(attach(0x1000, 0x2000, rw).label, 0);
  // 0x4000 plus 0xc000 ends at 0x10000. That leaves two gaps below 0x13000: [0x3000, 0x4000) with
  // one page and [0x10000, 0x12000) with two.
  ASSERT_EQ(reserve(0x4000, 0xc000).label, 0);
  ASSERT_EQ(attach(0x12000, 0x1000, rw).label, 0);
  struct Case {
    char const* what;
    std::uint64_t start, size;
    std::uint8_t align;
    std::uint64_t expect;
  } cases[] = {
      {"gap between region and area", 0, 0x1000, 12, 0x3000},
      {"too large for the gap: past the area", 0, 0x2000, 12, 0x10000},
      {"too large for both gaps", 0, 0x3000, 12, 0x13000},
      {"aligned", 0, 0x3000, 16, 0x20000},
      {"from a hint", 0x14001, 0x1000, 12, 0x15000},
      {"alignment below a page counts as a page", 0x2800, 0x1000, 0, 0x3000},
  };
  // The candidate address is rounded up to the alignment before the size is tried. With align 16,
  // 0x10000 is aligned but has just 0x2000 free bytes, so a size of 0x3000 moves on to 0x20000.
  // The hint 0x14001 becomes 0x15000.
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    Reply r = attach(c.start, c.size, rw | search, 0, c.align);
    ASSERT_EQ(r.label, 0);
    EXPECT_EQ(r.start, c.expect);
    // Removing the region again gives the next case the same three occupied ranges, so the
    // expected addresses do not depend on the order of the cases.
    ASSERT_EQ(detach(r.start, c.size).label, 0);
  }
  EXPECT_EQ(attach(0, 0x1000, rw | search, 0, 40).label, -99);  // no address is that aligned
  // Such a size would need almost the whole address space in one piece, which the ranges above
  // already break up. The next line asks for more than the space holds at all.
  EXPECT_EQ(attach(0, Address_space::limit - 0x1000, rw | search).label, -99);
  EXPECT_EQ(attach(0, Address_space::limit + 0x1000, rw | search).label, -99);
}

TEST_F(RegionManager, SearchNeverStartsBelowTheFloor) {
  Reply r = attach(0, 0x1000, rw | search);
  ASSERT_EQ(r.label, 0);
  // A hint of 0 is raised to the floor, so a successful search does not hand out address 0 and
  // callers can tell it from a null pointer.
  EXPECT_EQ(r.start, Region_manager::search_floor);
}

TEST_F(RegionManager, SearchInsideAreas) {
  ASSERT_EQ(reserve(0x100000, 0x3000).label, 0);
  ASSERT_EQ(reserve(0x200000, 0x10000).label, 0);
  // This takes the middle page of the three-page area [0x100000, 0x103000), leaving one free page
  // on either side.
  ASSERT_EQ(attach(0x101000, 0x1000, rw | in_area).label, 0);
  struct Case {
    std::uint64_t start, size;
    std::uint64_t expect;
  } cases[] = {
      {0, 0x1000, 0x100000},         // the first free page of the first area
      {0, 0x1000, 0x102000},         // after the region inside it
      {0, 0x1000, 0x200000},         // the first area is full
      {0x208000, 0x2000, 0x208000},  // from a hint inside an area
      {0, 0x6000, 0x201000},
  };
  // Nothing is detached here, so each case sees the regions of the cases before it and their order
  // matters. The first two fill the small area, which pushes the third into the large one.
  for (auto const& c : cases) {
    Reply r = attach(c.start, c.size, rw | search | in_area);
    ASSERT_EQ(r.label, 0) << std::hex << c.expect;
    EXPECT_EQ(r.start, c.expect);
  }
  // After the loop the large area has [0x207000, 0x208000) and [0x20a000, 0x210000) free. The
  // bigger gap is 0x6000 bytes, one page short of this request.
  EXPECT_EQ(attach(0, 0x7000, rw | search | in_area).label, -99);  // no area has room
  // The areas stay; a plain search goes elsewhere.
  Reply r = attach(0x100000, 0x1000, rw | search);
  ASSERT_EQ(r.label, 0);
  // The hint lies in the first area. Without in_area the whole area counts as occupied, so the
  // search continues at its end, 0x103000.
  EXPECT_EQ(r.start, 0x103000u);
}

TEST_F(RegionManager, ReservedRegionsCarryNoDataspace) {
  // There are two ways to get a region without a dataspace: no rights at all, or rights together
  // with rm_reserved. The helper sends no item in either case.
  for (unsigned flags : {0u, unsigned(rw | rm_reserved)}) {
    Reply r = attach(0, 0x2000, flags | search);
    ASSERT_EQ(r.label, 0);
    Region_manager::Region const* reg = rm->region_at(r.start);
    ASSERT_NE(reg, nullptr);
    EXPECT_EQ(reg->ds, nullptr);
    Message f = find(r.start, 1);
    EXPECT_EQ(f.label, 0);
    // The search bit was part of the attach request but must not come back, because it describes
    // how to place the region and not the region itself.
    EXPECT_EQ(f.get<std::uint32_t>(16), flags);
    EXPECT_EQ(f.get<std::uint64_t>(32), invalid);
    // With no dataspace there is nothing to map, so a fault inside the region stays unresolved
    // although the region exists.
    EXPECT_EQ(k.space().host_page(r.start, Access::Read), nullptr);
    // A size of 1 with flag 2 removes the full 0x2000 bytes, so the next round starts from an
    // empty table. The invalid selector in the reply tells the client that no capability belongs
    // to the region.
    Message d = detach(r.start, 1, 2);
    EXPECT_EQ(d.label, 0);
    EXPECT_EQ(d.get<std::uint64_t>(16), invalid);
  }
}

// One region [0x10000, 0x20000) at dataspace offset 0x3000, cut in every way.
TEST_F(RegionManager, DetachResults) {
  // Label 0 means a whole region went away, 1 that one end was cut off, and 2 that the region was
  // split in two. The reply's start and size describe the part removed, clipped to the region:
  // 0x8000 plus 0x9000 removes just [0x10000, 0x11000).
  struct Case {
    char const* what;
    std::uint64_t addr, size;
    unsigned flags;
    long label;
    std::uint64_t out_start, out_size;
    Layout left;
  } cases[] = {
      {"exactly the region", 0x10000, 0x10000, 1, 0, 0x10000, 0x10000, {}},
      {"a range covering it", 0x8000, 0x20000, 1, 0, 0x10000, 0x10000, {}},
      {"overlap flag takes it whole", 0x14000, 1, 2, 0, 0x10000, 0x10000, {}},
      {"head", 0x10000, 0x4000, 1, 1, 0x10000, 0x4000, {{0x14000, 0xc000, 0x7000}}},
      {"head from below", 0x8000, 0x9000, 1, 1, 0x10000, 0x1000, {{0x11000, 0xf000, 0x4000}}},
      {"tail", 0x1c000, 0x4000, 1, 1, 0x1c000, 0x4000, {{0x10000, 0xc000, 0x3000}}},
      {"tail past the end", 0x1f000, 0x8000, 1, 1, 0x1f000, 0x1000, {{0x10000, 0xf000, 0x3000}}},
      {"unaligned range covers its pages", 0x1f800, 0x10, 1, 1, 0x1f000, 0x1000, {{0x10000, 0xf000, 0x3000}}},
      {"middle", 0x14000, 0x2000, 1, 2, 0x14000, 0x2000,
       {{0x10000, 0x4000, 0x3000}, {0x16000, 0xa000, 0x9000}}},
      {"size 0 is one page", 0x15000, 0, 1, 2, 0x15000, 0x1000,
       {{0x10000, 0x5000, 0x3000}, {0x16000, 0xa000, 0x9000}}},
      {"nothing there", 0x30000, 0x1000, 1, -2, 0, 0, {{0x10000, 0x10000, 0x3000}}},
      {"just below", 0xf000, 0x1000, 1, -2, 0, 0, {{0x10000, 0x10000, 0x3000}}},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    // A new manager gives each case an uncut region. The kernel is kept, which works because this
    // test maps no pages.
    rm = std::make_shared<Region_manager>(k);
    ASSERT_EQ(attach(0x10000, 0x10000, rw, 0x3000).label, 0);
    Message d = detach(c.addr, c.size, c.flags);
    EXPECT_EQ(d.label, c.label);
    if (c.label >= 0) {
      ASSERT_EQ(d.words, 3u);
      EXPECT_EQ(d.mr[0], c.out_start);
      EXPECT_EQ(d.mr[1], c.out_size);
      EXPECT_EQ(d.mr[2], ds_sel);
    }
    // When the front is cut off, the dataspace offset must move with the start, or addresses would
    // show different data. Cutting 0x4000 bytes off the head turns offset 0x3000 into 0x7000; in
    // the middle case the upper piece starts 0x6000 in and gets 0x9000.
    EXPECT_EQ(layout(), c.left);
    // Both halves of a split still refer to the same capability, so the selector must be copied
    // into the new piece.
    for (auto const& [s, r] : rm->regions())
      EXPECT_EQ(r.client_sel, ds_sel);
  }
}

TEST_F(RegionManager, DetachSaysWhenMoreRegionsLieInTheRange) {
  ASSERT_EQ(attach(0x10000, 0x8000, rw).label, 0);
  ASSERT_EQ(attach(0x18000, 0x8000, rw).label, 0);
  ASSERT_EQ(attach(0x30000, 0x1000, rw).label, 0);
  // One call handles one region, and bit 4 tells the client to repeat the same call. The range
  // ends at 0x30800, rounded up to 0x31000. The first call cuts the tail [0x14000, 0x18000) off
  // the lowest region and leaves two regions for later calls.
  Message d = detach(0x14000, 0x1c800);
  EXPECT_EQ(d.label, 1 | 4);
  EXPECT_EQ(d.mr[0], 0x14000u);
  EXPECT_EQ(d.mr[1], 0x4000u);
  d = detach(0x14000, 0x1c800);
  EXPECT_EQ(d.label, 0 | 4);
  EXPECT_EQ(d.mr[0], 0x18000u);
  d = detach(0x14000, 0x1c800);
  EXPECT_EQ(d.label, 0);  // [0x30000, 0x31000) lies inside the rounded range
  EXPECT_EQ(d.mr[0], 0x30000u);
  // The remaining head [0x10000, 0x14000) ends exactly where the range starts, so it is not
  // touched and the loop of a client ends here.
  EXPECT_EQ(detach(0x14000, 0x1c800).label, -2);
  EXPECT_EQ(layout(), (Layout{{0x10000, 0x4000, 0}}));
}

TEST_F(RegionManager, DetachLeavesTheMappingsToTheClient) {
  ASSERT_EQ(attach(0x10000, 0x1000, rw).label, 0);
  // Touching the page first makes the fault handler install a mapping. Without this step there
  // would be nothing left over for the lookup after the detach to find.
  ASSERT_NE(k.space().host_page(0x10000, Access::Write), nullptr);
  ASSERT_EQ(detach(0x10000, 0x1000).label, 0);
  EXPECT_NE(k.space().lookup(0x10000), nullptr);  // the client unmaps with the task
  k.space().unmap(0x10000, 0x1000);
  EXPECT_EQ(k.space().host_page(0x10000, Access::Read), nullptr);  // and no region resolves it
}

TEST_F(RegionManager, FindRegionsThenAreas) {
  ASSERT_EQ(reserve(0x100000, 0x100000, 0x200).label, 0);
  ASSERT_EQ(attach(0x180000, 0x2000, rw | in_area, 0x5000).label, 0);
  ASSERT_EQ(attach(0x10000, 0x1000, ro).label, 0);
  struct Case {
    char const* what;
    std::uint64_t addr, size;
    long label;
    std::uint64_t start, rsize;
    unsigned flags;
    std::uint64_t offset, sel;
  } cases[] = {
      {"inside a region", 0x10800, 1, 0, 0x10000, 0x1000, ro, 0, ds_sel},
      {"a range reaching a region", 0x8000, 0x9000, 0, 0x10000, 0x1000, ro, 0, ds_sel},
      {"the lowest region in the range", 0x0, 0x200000, 0, 0x10000, 0x1000, ro, 0, ds_sel},
      {"region inside an area wins", 0x181000, 1, 0, 0x180000, 0x2000, rw, 0x5000, ds_sel},
      {"area where no region is", 0x100000, 0x1000, 0, 0x100000, 0x100000, 0x200 | rm_reserved, 0, invalid},
      {"nothing", 0x20000, 0x1000, -2, 0, 0, 0, 0, 0},
      {"size 0 is the page", 0x11000, 0, -2, 0, 0, 0, 0, 0},
  };
  // Regions are looked up before areas, and the lowest match is returned. The range from 0x8000
  // with 0x9000 bytes ends at 0x11000 and so reaches the region at 0x10000. Size 0 at 0x11000
  // means the page just after that region, which is empty.
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    Message f = find(c.addr, c.size);
    EXPECT_EQ(f.label, c.label);
    if (c.label < 0)
      continue;
    ASSERT_EQ(f.words, 5u);
    EXPECT_EQ(f.get<std::uint64_t>(0), c.start);
    EXPECT_EQ(f.get<std::uint64_t>(8), c.rsize);
    // Areas come back with rm_reserved added, which is how a caller tells them from regions with a
    // dataspace. The region attached with rw | in_area reports plain rw.
    EXPECT_EQ(f.get<std::uint32_t>(16), c.flags);
    EXPECT_EQ(f.get<std::uint64_t>(24), c.offset);
    EXPECT_EQ(f.get<std::uint64_t>(32), c.sel);
  }
}

TEST_F(RegionManager, AreasMayCoverRegionsButNotEachOther) {
  ASSERT_EQ(attach(0x10000, 0x4000, rw).label, 0);
  struct Case {
    char const* what;
    std::uint64_t start, size;
    unsigned flags;
    std::uint8_t align;
    long label;
    std::uint64_t expect;
  } cases[] = {
      {"exactly over a region", 0x10000, 0x4000, 0, 12, 0, 0x10000},
      {"overlapping that area", 0x12000, 0x4000, 0, 12, -99, 0},
      {"next to it", 0x14000, 0x1000, 0, 12, 0, 0x14000},
      {"search avoids regions and areas", 0x10000, 0x2000, search, 12, 0, 0x15000},
      {"search, aligned", 0, 0x1000, search, 20, 0, 0x100000},
      {"search from the floor", 0, 0x1000, search, 12, 0, 0x1000},
      {"unaligned", 0x30800, 0x1000, 0, 12, -22, 0},
      {"size 0", 0x30000, 0, 0, 12, -22, 0},
  };
  // Areas stay reserved from case to case. The search from 0x10000 passes the area over the region
  // and the one at 0x14000 next to it, so it lands on 0x15000. Alignment 20 asks for a 1 MiB
  // boundary and gives 0x100000.
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    Reply r = reserve(c.start, c.size, c.flags, c.align);
    EXPECT_EQ(r.label, c.label);
    if (c.label == 0) {
      EXPECT_EQ(r.start, c.expect);
    }
  }
  ASSERT_NE(rm->area_at(0x13fff), nullptr);
  EXPECT_EQ(rm->area_at(0x13fff)->start, 0x10000u);
}

TEST_F(RegionManager, FreeAreaKeepsItsRegions) {
  ASSERT_EQ(reserve(0x100000, 0x10000).label, 0);
  ASSERT_EQ(attach(0x104000, 0x1000, rw | in_area).label, 0);
  EXPECT_EQ(free_area(0x104000), -2);  // not where an area starts
  EXPECT_EQ(free_area(0x100000), 0);
  EXPECT_EQ(free_area(0x100000), -2);
  EXPECT_EQ(rm->area_at(0x100000), nullptr);
  EXPECT_NE(rm->region_at(0x104000), nullptr);
  // The address lies where the area was. With the area gone an in-area attach has no place to go,
  // even though the region next to it is still attached.
  EXPECT_EQ(attach(0x105000, 0x1000, rw | in_area).label, -99);
}

TEST_F(RegionManager, RegionListIsCappedAt31) {
  // One-page regions at a distance of 0x2000 leave a free page between neighbours, which lets the
  // cases start a listing from inside a gap.
  for (unsigned i = 0; i < 40; ++i)
    ASSERT_EQ(attach(0x100000 + i * 0x2000, 0x1000, rw).label, 0);
  struct Case {
    std::uint64_t from;
    long count;
    std::uint64_t first;
  } cases[] = {
      {0, 31, 0x100000},
      {0x100fff, 31, 0x100000},  // the region containing `from` comes first
      {0x101000, 31, 0x102000},  // ... one that ended before it does not
      {0x100000 + 20 * 0x2000, 20, 0x100000 + 20 * 0x2000},
      {0x200000, 0, 0},
  };
  for (auto const& c : cases) {
    Message m = list(op_get_regions, c.from);
    ASSERT_EQ(m.label, c.count) << std::hex << c.from;
    // The label carries the count, and each region takes two words, first and last byte. 31
    // regions fill 62 words; a caller gets the rest by asking again from behind the last one.
    EXPECT_EQ(m.words, unsigned(2 * c.count));
    for (long i = 0; i < c.count; ++i) {
      EXPECT_EQ(m.mr[2 * i], c.first + i * 0x2000);
      EXPECT_EQ(m.mr[2 * i + 1], c.first + i * 0x2000 + 0xfff);  // the last byte
    }
  }
}

TEST_F(RegionManager, AreaList) {
  // Reserved in descending order on purpose: the reply must be sorted by address, not by creation.
  // The region attached below must not appear in it.
  ASSERT_EQ(reserve(0x200000, 0x3000).label, 0);
  ASSERT_EQ(reserve(0x100000, 0x1000).label, 0);
  ASSERT_EQ(attach(0x300000, 0x1000, rw).label, 0);
  Message m = list(op_get_areas, 0);
  ASSERT_EQ(m.label, 2);
  EXPECT_EQ(m.mr[0], 0x100000u);
  EXPECT_EQ(m.mr[1], 0x100fffu);
  EXPECT_EQ(m.mr[2], 0x200000u);
  EXPECT_EQ(m.mr[3], 0x202fffu);
  // The last byte 0x202fff still belongs to the area, so it is listed. One byte further on,
  // nothing is left.
  EXPECT_EQ(list(op_get_areas, 0x202fff).label, 1);
  EXPECT_EQ(list(op_get_areas, 0x203000).label, 0);
}

TEST_F(RegionManager, DebugOperationPrintsTheLists) {
  ASSERT_EQ(attach(0x10000, 0x1000, rw).label, 0);
  ASSERT_EQ(reserve(0x20000, 0x1000).label, 0);
  ::testing::internal::CaptureStderr();
  Message r = call(Request(VQ_PROTO_DEBUG, 0));
  std::string out = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(r.label, 0);
  EXPECT_NE(out.find("1 regions"), std::string::npos) << out;
  EXPECT_NE(out.find("0x0000010000"), std::string::npos) << out;
  EXPECT_NE(out.find("1 areas"), std::string::npos) << out;
  EXPECT_EQ(call(Request(VQ_PROTO_DEBUG, 1)).label, -38);
}

TEST_F(RegionManager, MalformedRequests) {
  // Each words() count stops just before a required field. Five words are 40 bytes, which excludes
  // the alignment byte of attach at 40; three words are 24 bytes, which excludes the flags of
  // detach and reserve.
  struct Case {
    char const* what;
    Request r;
    long label;
  } cases[] = {
      {"unknown op", Request(VQ_PROTO_RM, 7), -38},
      {"wrong protocol", Request(VQ_PROTO_DATASPACE, 0), -39},
      {"no op word", Request(VQ_PROTO_RM, op_find).words(0), -1001},
      {"attach too short", Request(VQ_PROTO_RM, op_attach).words(5), -1001},
      {"detach too short", Request(VQ_PROTO_RM, op_detach).words(3), -1001},
      {"find too short", Request(VQ_PROTO_RM, op_find).words(2), -1001},
      {"reserve too short", Request(VQ_PROTO_RM, op_reserve_area).words(3), -1001},
      {"free_area too short", Request(VQ_PROTO_RM, op_free_area), -1001},
      {"get_regions too short", Request(VQ_PROTO_RM, op_get_regions), -1001},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(call(c.r).label, c.label);
  }
}

// ------------------------------------------------------------------ page faults

TEST_F(RegionManager, FaultsMapTheDataspacesPages) {
  // Address 0x42000 lies 0x2000 into the region, and the region starts at dataspace offset 0x3000,
  // so it must show the bytes at 0x5000.
  std::memcpy(ds->backing()->data() + 0x5000, "paged", 5);
  ASSERT_EQ(attach(0x40000, 0x8000, rw, 0x3000).label, 0);
  std::uint8_t* p = k.space().host_page(0x42000, Access::Write);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(std::memcmp(p, "paged", 5), 0);
  p[5] = '!';
  EXPECT_EQ(ds->backing()->data()[0x5005], '!');
  char buf[6];
  ASSERT_TRUE(k.space().read(0x42000, buf, 6));
  EXPECT_EQ(std::memcmp(buf, "paged!", 6), 0);
  // These are the last two bytes of the region: 0x7ffe into it, plus offset 0x3000, gives 0xaffe
  // in the backing.
  ASSERT_TRUE(k.space().write(0x47ffe, "xy", 2));
  EXPECT_EQ(std::memcmp(ds->backing()->data() + 0xaffe, "xy", 2), 0);
}

TEST_F(RegionManager, FaultsMapAnAlignedBlockInsideRegionAndDataspace) {
  auto small = Dataspace::create_anonymous(0x3000);
  // A single fault maps a naturally aligned power-of-two block of up to 64 KiB around the address,
  // shrunk until it fits both region and dataspace. For the fault at 0x304000, a 32 KiB block
  // would begin at 0x300000, below the region, so 16 KiB are mapped.
  struct Case {
    char const* what;
    std::uint64_t start, size, offset;
    Dataspace_ptr with;
    std::uint64_t fault;
    std::uint64_t first, last;  // the pages mapped
  } cases[] = {
      {"a 64 KiB block", 0x100000, 0x20000, 0, nullptr, 0x105000, 0x100000, 0x10f000},
      {"the region's end cuts it", 0x200000, 0x3000, 0, nullptr, 0x201000, 0x200000, 0x201000},
      {"unaligned region start", 0x303000, 0x20000, 0, nullptr, 0x304000, 0x304000, 0x307000},
      {"the dataspace's end cuts it", 0x400000, 0x10000, 0, small, 0x400000, 0x400000, 0x401000},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(attach(c.start, c.size, rw, c.offset, 12, c.with).label, 0);
    ASSERT_NE(k.space().host_page(c.fault, Access::Read), nullptr);
    // Walking the whole region shows both that the block is complete and that nothing beyond it
    // was mapped.
    for (std::uint64_t a = c.start; a < c.start + c.size; a += page_size)
      EXPECT_EQ(k.space().lookup(a) != nullptr, a >= c.first && a <= c.last) << std::hex << a;
  }
}

TEST_F(RegionManager, FaultRightsFollowRegionAndDataspace) {
  auto rodata = Dataspace::create_from(std::string(0x2000, 'r'), ds_flags_ro);
  // The access must be allowed by the region and by the dataspace together, so rw on a read-only
  // dataspace still refuses writes. A region with just the execute right can also be read.
  struct Case {
    char const* what;
    unsigned flags;
    Dataspace_ptr with;
    Access access;
    bool resolved;
  } cases[] = {
      {"read a read-only region", ro, nullptr, Access::Read, true},
      {"write a read-only region", ro, nullptr, Access::Write, false},
      {"execute a region without x", rw, nullptr, Access::Execute, false},
      {"execute an rx region", ro | VQ_FPAGE_X, rodata, Access::Execute, true},
      {"write a writable region of a read-only dataspace", rw, rodata, Access::Write, false},
      {"read it", rw, rodata, Access::Read, true},
      {"read an execute-only region", VQ_FPAGE_X, nullptr, Access::Read, true},
  };
  std::uint64_t at = 0x100000;
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(attach(at, 0x1000, c.flags, 0, 12, c.with).label, 0);
    EXPECT_EQ(k.space().host_page(at, c.access) != nullptr, c.resolved);
    // A new address for each case keeps a mapping made earlier from answering for the next one.
    at += 0x10000;
  }
}

TEST_F(RegionManager, WriteFaultUpgradesAReadOnlyMapping) {
  ASSERT_EQ(attach(0x100000, 0x2000, rw).label, 0);
  ASSERT_TRUE(k.space().map(0x100000, ds->backing(), 0, 2, ro));  // as an eager read-only map leaves it
  // A page is present but lacks the write right, so the access still has to reach the manager,
  // which replaces the entry for this page.
  ASSERT_NE(k.space().host_page(0x100000, Access::Write), nullptr);
  EXPECT_EQ(k.space().lookup(0x100000)->rights, unsigned(rw));
  EXPECT_EQ(k.space().lookup(0x101000)->rights, unsigned(ro));  // neighbours already mapped stay
}

TEST_F(RegionManager, NoFaultResolvedOutsideRegions) {
  // Offset 0xff000 plus one page is exactly the dataspace's size, so this region is fully backed.
  // The next one has a second page at offset 0x100000, where no data exists, and a fault on it
  // must fail.
  ASSERT_EQ(attach(0x10000, 0x1000, rw, 0xff000).label, 0);  // the dataspace's last page
  ASSERT_EQ(attach(0x20000, 0x2000, rw, 0xff000).label, 0);  // runs past the dataspace
  ASSERT_EQ(reserve(0x30000, 0x1000).label, 0);
  EXPECT_NE(k.space().host_page(0x10000, Access::Write), nullptr);
  EXPECT_NE(k.space().host_page(0x20000, Access::Write), nullptr);
  EXPECT_EQ(k.space().host_page(0x21000, Access::Write), nullptr);
  EXPECT_EQ(k.space().host_page(0x30000, Access::Read), nullptr);  // an area is no region
  EXPECT_EQ(k.space().host_page(0x11000, Access::Read), nullptr);
  EXPECT_EQ(k.space().host_page(Address_space::limit - page_size, Access::Read), nullptr);
}

}  // namespace
