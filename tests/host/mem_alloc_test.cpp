// The memory allocator: factory requests for dataspaces, their limits and malformed requests.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <initializer_list>
#include <vector>

#include "kernel/kernel.hpp"
#include "servers/dataspace.hpp"
#include "servers/mem_alloc.hpp"
#include "server_request.hpp"
#include "sim_fixture.hpp"

using namespace Vqsim;

namespace {

constexpr Word arg = 0x80081;

Message factory(std::initializer_list<Word> words, long label = VQ_PROTO_FACTORY) {
  Message m;
  m.label = label;
  for (Word w : words)
    m.set_word(m.words, w);
  return m;
}

// The request of the client: size, flags, alignment (and a physical address with flag 0x8).
Message alloc_request(std::int64_t size, Word flags = 0, Word align = 0) {
  return factory({VQ_PROTO_DATASPACE, arg, Word(size), arg, flags, arg, align});
}

class MemAlloc : public ::testing::Test {
protected:
  Kernel k{Kernel::Config{}};
  // The protocol's own bounds, whatever the host's memory.
  std::shared_ptr<Mem_alloc> ma = std::make_shared<Mem_alloc>(Mem_alloc::max_total);

  Message call(Message const& m) { return Vqtest::call(k, *ma, m); }
  // The dataspace of a successful reply, or null.
  static Dataspace_ptr dataspace(Message const& r) {
    if (r.label != 0 || r.items != 1 || r.item[0].kind != Msg_item::Kind::Object)
      return nullptr;
    return std::dynamic_pointer_cast<Dataspace>(r.item[0].object);
  }
};

TEST_F(MemAlloc, CreatesZeroedWritableDataspaces) {
  for (std::int64_t size : {std::int64_t{1}, std::int64_t{4096}, std::int64_t{5000}, std::int64_t{256} << 20}) {
    Message r = call(alloc_request(size, 0x4, 21));  // other flags and the alignment are accepted
    Dataspace_ptr ds = dataspace(r);
    ASSERT_TRUE(ds) << size;
    EXPECT_EQ(r.words, 0u);
    EXPECT_EQ(ds->size(), std::uint64_t(size));
    EXPECT_EQ(ds->rights(), unsigned(ds_flags_rw));
    EXPECT_EQ(ds->backing()->size(), page_round_up(size));
    EXPECT_EQ(ds->backing()->data()[size - 1], 0);
  }
}

TEST_F(MemAlloc, RefusedRequests) {
  std::int64_t const max = std::int64_t(Mem_alloc::max_dataspace);
  struct Case {
    char const* what;
    Message m;
    long label;
  } cases[] = {
      {"size 0", alloc_request(0), -12},
      {"negative size", alloc_request(-4096), -12},
      {"largest size", alloc_request(max), 0},
      {"too large", alloc_request(max + 1), -12},
      {"fixed physical address", factory({VQ_PROTO_DATASPACE, arg, 4096, arg, 0x8, arg, 0, arg, 0x100000}), -22},
      {"fixed physical address without it", alloc_request(4096, 0x8), -22},
      {"size only", factory({VQ_PROTO_DATASPACE, arg, 4096}), 0},
      {"no size", factory({VQ_PROTO_DATASPACE}), -22},
      {"no words", factory({}), -22},
      {"value without descriptor", factory({VQ_PROTO_DATASPACE, arg, 4096, arg}), -22},
      {"wrong descriptor type", factory({VQ_PROTO_DATASPACE, 0x80082, 4096, arg, 0, arg, 0}), -22},
      {"wrong descriptor length", factory({VQ_PROTO_DATASPACE, 0x40081, 4096, arg, 0, arg, 0}), -22},
      {"too many arguments", factory({VQ_PROTO_DATASPACE, arg, 4096, arg, 0, arg, 0, arg, 0}), -22},
      {"another protocol", factory({VQ_PROTO_RM, arg, 4096, arg, 0, arg, 0}), -19},
      {"wrong label", factory({VQ_PROTO_DATASPACE, arg, 4096, arg, 0, arg, 0}, VQ_PROTO_DATASPACE), -39},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    Message r = call(c.m);
    EXPECT_EQ(r.label, c.label);
    EXPECT_EQ(r.items, c.label == 0 ? 1u : 0u);
  }
}

TEST_F(MemAlloc, TotalCountsOnlyLiveDataspaces) {
  std::int64_t const max = std::int64_t(Mem_alloc::max_dataspace);
  std::vector<Dataspace_ptr> held;
  for (std::uint64_t n = 0; n < Mem_alloc::max_total / Mem_alloc::max_dataspace; ++n) {
    held.push_back(dataspace(call(alloc_request(max))));
    ASSERT_TRUE(held.back()) << n;
  }
  EXPECT_EQ(call(alloc_request(4096)).label, -12);
  held.pop_back();  // the last reference goes: its size is free again
  Message small = call(alloc_request(4096));
  ASSERT_EQ(small.label, 0);
  EXPECT_EQ(call(alloc_request(max)).label, -12);
  EXPECT_EQ(call(alloc_request(max - 4096)).label, 0);
}

// The memory limit counts the page-rounded sizes of the dataspaces alive.
TEST_F(MemAlloc, LimitBoundsTheLiveDataspaces) {
  ma = std::make_shared<Mem_alloc>(std::uint64_t{64} << 20);
  Dataspace_ptr a = dataspace(call(alloc_request(std::int64_t{32} << 20)));
  Dataspace_ptr b = dataspace(call(alloc_request((std::int64_t{32} << 20) - 4095)));  // rounds up to the rest
  ASSERT_TRUE(a && b);
  EXPECT_EQ(call(alloc_request(1)).label, -12);
  b.reset();
  EXPECT_EQ(call(alloc_request(std::int64_t{64} << 20)).label, -12);
  EXPECT_EQ(call(alloc_request(std::int64_t{32} << 20)).label, 0);
  // The default fits the host: at most half its memory.
  long pages = ::sysconf(_SC_PHYS_PAGES), size = ::sysconf(_SC_PAGESIZE);
  EXPECT_LE(Mem_alloc::host_default_limit(), std::uint64_t(pages) * std::uint64_t(size) / 2);
  EXPECT_LE(Mem_alloc::host_default_limit(), Mem_alloc::max_total);
  EXPECT_GT(Mem_alloc::host_default_limit(), 0u);
}

}  // namespace

namespace {

// A program that allocates until it fails gets ENOMEM once the dataspaces alive reach the
// memory limit (the runtime takes its anonymous memory in dataspaces of 256 MiB).
TEST(MemoryLimit, ProgramGetsEnomemPastIt) {
  auto o = Vqtest::guest("tests/libc/mem_limit");
  o.memory_limit = std::uint64_t{256} << 20;
  Vqsim::Result r = Vqtest::run(o);
  ASSERT_EQ(r.end.kind, Run_end::Kind::Exit) << r.end.report << r.console;
  int mib = 0;
  ASSERT_EQ(std::sscanf(r.console.c_str(), "malloc %d MiB, then ENOMEM\nmmap ENOMEM\n", &mib), 1) << r.console;
  EXPECT_GT(mib, 200);
  EXPECT_LT(mib, 256);
  EXPECT_TRUE(r.console.ends_with("mmap ENOMEM\n")) << r.console;
  // Below what the loader needs for its first block, the loader stops with its message.
  o.memory_limit = std::uint64_t{16} << 20;
  r = Vqtest::run(o);
  EXPECT_EQ(r.exit_status, 208) << r.end.report;
}

}  // namespace
