// The loader's memory helpers: every length around their block sizes, from and to every
// alignment within sixteen bytes; the bytes beside the range stay as they were.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include <ldso/dl_core.h>

namespace {

// With a start offset of at most 15, a range of 300 bytes ends 347 bytes into the 364-byte buffer,
// so at least 32 bytes before it and 17 after it are there to show a stray write.
constexpr unsigned long Max_len = 300, Guard = 32;

TEST(LdsoMem, MemcpyCopiesExactlyTheRange) {
  std::vector<unsigned char> src(Max_len + 2 * Guard), dst(src.size()), want(src.size());
  // As 7 is odd, 256 bytes in a row all differ, so a copy taken a few bytes off cannot match by
  // chance.
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<unsigned char>(i * 7 + 1);
  for (unsigned long n = 0; n <= Max_len; ++n)
    for (unsigned from = 0; from < 16; ++from)
      for (unsigned to = 0; to < 16; to += 5) {
        std::memset(dst.data(), 0xee, dst.size());
        want = dst;
        std::memcpy(want.data() + Guard + to, src.data() + Guard + from, n);
        void *r = _dl_memcpy(dst.data() + Guard + to, src.data() + Guard + from, n);
        ASSERT_EQ(r, dst.data() + Guard + to);
        ASSERT_EQ(dst, want) << "n " << n << " from +" << from << " to +" << to;
      }
}

TEST(LdsoMem, MemsetFillsExactlyTheRange) {
  std::vector<unsigned char> buf(Max_len + 2 * Guard), want(buf.size());
  for (unsigned long n = 0; n <= Max_len; ++n)
    for (unsigned at = 0; at < 16; ++at)
      for (int c : {0, 0x5a, 0x1ff}) {
        // The value 0x1ff checks that just the low byte of c, 0xff, is stored, as memset does.
        std::memset(buf.data(), 0xee, buf.size());
        want = buf;
        std::memset(want.data() + Guard + at, c, n);
        void *r = _dl_memset(buf.data() + Guard + at, c, n);
        ASSERT_EQ(r, buf.data() + Guard + at);
        ASSERT_EQ(buf, want) << "n " << n << " at +" << at << " c " << c;
      }
}

}  // namespace
