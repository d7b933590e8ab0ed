// Directory records and the listing parser, on the host under the sanitizers: every text
// lives in a block of exactly its size and every buffer is exactly as large as the parser
// is told, so a byte read or written beyond either is reported.
#include <vq/orvel_vfs/dirent.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace Orvel::Vfs;

namespace {

struct Record
{
  std::uint64_t ino;
  std::int64_t off;
  unsigned reclen, type;
  std::string name;

  bool operator==(Record const &) const = default;
};

// Parses the records of a getdents buffer, checking that each ends inside it.
std::vector<Record> records(char const *buf, size_t n)
{
  std::vector<Record> out;
  size_t off = 0;
  while (off < n)
    {
      Record r{};
      std::uint16_t reclen;
      std::memcpy(&r.ino, buf + off, 8);
      std::memcpy(&r.off, buf + off + 8, 8);
      std::memcpy(&reclen, buf + off + 16, 2);
      r.reclen = reclen;
      r.type = (unsigned char)buf[off + 18];
      EXPECT_GE(reclen, 24u);
      EXPECT_EQ(reclen % 8, 0u);
      EXPECT_LE(off + reclen, n);
      if (reclen < 24 || off + reclen > n)
        break;
      r.name = std::string(buf + off + 19);  // NUL-terminated inside the record
      EXPECT_LT(19 + r.name.size(), reclen);
      out.push_back(r);
      off += reclen;
    }
  return out;
}

// A listing record whose d_off is `next`, the byte offset of the record after it.
Record rec(std::string name, std::int64_t next)
{
  unsigned reclen = unsigned(19 + name.size() + 1 + 7) / 8 * 8;
  return Record{1, next, reclen, 0, std::move(name)};
}

// One listing call over an exactly sized copy of `text` into an exactly sized buffer.
struct Call
{
  std::vector<Record> got;
  size_t bytes, cursor;
};
Call list(std::string const &text, size_t cursor, size_t space)
{
  auto t = std::make_unique<char[]>(text.size());
  std::memcpy(t.get(), text.data(), text.size());
  auto b = std::make_unique<char[]>(space);
  Dirent::Parsed p = Dirent::parse_listing(t.get(), text.size(), cursor, space ? b.get() : nullptr, space);
  EXPECT_LE(p.bytes, space);
  return {records(b.get(), p.bytes), p.bytes, p.cursor};
}

}  // namespace

TEST(VfsDirent, RecordLengthsAndTheCutAt255)
{
  EXPECT_EQ(Dirent::reclen(0), 24u);
  EXPECT_EQ(Dirent::reclen(4), 24u);
  EXPECT_EQ(Dirent::reclen(5), 32u);
  EXPECT_EQ(Dirent::reclen(16), 40u);
  EXPECT_EQ(Dirent::reclen(255), 280u);

  std::string const long_name(300, 'n');
  auto buf = std::make_unique<char[]>(280);
  EXPECT_EQ(Dirent::put(buf.get(), 279, long_name.data(), long_name.size(), 4, 7), 0u);
  ASSERT_EQ(Dirent::put(buf.get(), 280, long_name.data(), long_name.size(), 4, 0x123456789ab), 280u);
  auto r = records(buf.get(), 280);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0], (Record{1, 0x123456789ab, 280, 4, long_name.substr(0, 255)}));
  EXPECT_EQ(Dirent::put(nullptr, 4096, "a", 1, 0, 1), 0u);
}

TEST(VfsDirent, ListingsGoodAndBad)
{
  struct Row
  {
    char const *name;
    std::string text;
    size_t cursor, space;
    std::vector<Record> got;
    size_t next;  // the cursor afterwards
  };
  std::string const x300(300, 'x');
  Row const rows[] = {
      {"two", "3:abc\n2:de", 0, 4096, {rec("abc", 6), rec("de", 10)}, 10},
      {"from_the_cursor", "3:abc\n2:de", 6, 4096, {rec("de", 10)}, 10},
      {"at_the_end", "3:abc\n2:de", 10, 4096, {}, 0},
      {"cursor_beyond_the_text", "3:abc", 99, 4096, {}, 0},
      {"line_ends", "3:abc\r\n\r\n2:de\n\n", 0, 4096, {rec("abc", 9), rec("de", 15)}, 15},
      {"stops_at_malformed", "3:abc\n-1:x\n", 0, 4096, {rec("abc", 6)}, 6},
      {"digits_only", "3:abc\n12", 0, 4096, {rec("abc", 6)}, 6},
      {"digits_then_end_of_text", "3", 0, 4096, {}, 0},
      {"no_digits", ":abc", 0, 4096, {}, 0},
      {"past_the_end", "3:abc\n4:de", 0, 4096, {rec("abc", 6)}, 6},
      {"exactly_to_the_end", "2:de", 0, 4096, {rec("de", 4)}, 4},
      {"huge_length", "184467440737095516160:x", 0, 4096, {}, 0},
      {"name_with_separators", "3:a:b\n3:c\nd", 0, 4096, {rec("a:b", 6), rec("c\nd", 11)}, 11},
      {"stops_at_a_slash", "3:abc\n4:../x\n1:y", 0, 4096, {rec("abc", 6)}, 6},
      {"stops_at_a_nul", "3:abc\n3:a" + std::string(1, '\0') + "b\n1:y", 0, 4096, {rec("abc", 6)}, 6},
      {"long_name", "300:" + x300, 0, 4096, {Record{1, 304, 280, 0, x300.substr(0, 255)}}, 304},
      {"room_for_one", "3:abc\n2:de", 0, 47, {rec("abc", 6)}, 6},
      {"room_for_none", "3:abc\n2:de", 0, 23, {}, 0},
      {"no_buffer", "3:abc", 0, 0, {}, 0},
  };
  for (Row const &row : rows)
    {
      SCOPED_TRACE(row.name);
      Call c = list(row.text, row.cursor, row.space);
      EXPECT_EQ(c.got, row.got);
      EXPECT_EQ(c.cursor, row.next);
    }
}

// Whatever the text and however small the buffer, repeated calls either make progress or
// rewind, and the records that arrive are the listing's, in order.
TEST(VfsDirent, EveryBufferSizeWalksTheWholeListing)
{
  std::string text;
  std::vector<std::string> names;
  for (int i = 0; i < 40; ++i)
    {
      std::string n(size_t(i % 7), char('a' + i % 26));
      names.push_back(n);
      text += std::to_string(n.size()) + ":" + n + (i % 3 ? "\n" : "\r\n");
    }
  for (size_t space = 0; space <= 100; ++space)
    {
      SCOPED_TRACE(space);
      std::vector<std::string> seen;
      size_t cursor = 0;
      for (int calls = 0; calls < 100; ++calls)
        {
          Call c = list(text, cursor, space);
          for (auto const &r : c.got)
            seen.push_back(r.name);
          if (!c.bytes)
            break;
          EXPECT_GT(c.cursor, cursor);
          cursor = c.cursor;
        }
      // The first name of 5 characters needs 32 bytes; a record that does not fit rewinds.
      if (space >= 32)
        EXPECT_EQ(seen, names);
      else if (space >= 24)
        EXPECT_EQ(seen, std::vector<std::string>(names.begin(), names.begin() + 5));
      else
        EXPECT_TRUE(seen.empty());
    }
}

// A record's d_off is where telldir/seekdir resume: listing from it gives exactly the
// records after it, whatever the line ends between them, and the last one's d_off is where
// the call stopped.
TEST(VfsDirent, EachRecordsOffsetResumesTheListingAfterIt)
{
  std::string const text = "1:a\n3:bcd\r\n\n0:\n5:efghi\r4:jklm";
  std::vector<std::string> const names = {"a", "bcd", "", "efghi", "jklm"};
  Call all = list(text, 0, 4096);
  ASSERT_EQ(all.got.size(), names.size());
  EXPECT_EQ(all.got.back().off, std::int64_t(all.cursor));
  for (size_t i = 0; i < all.got.size(); ++i)
    {
      SCOPED_TRACE(i);
      EXPECT_EQ(all.got[i].name, names[i]);
      Call rest = list(text, size_t(all.got[i].off), 4096);
      std::vector<std::string> got;
      for (auto const &r : rest.got)
        got.push_back(r.name);
      EXPECT_EQ(got, std::vector<std::string>(names.begin() + long(i) + 1, names.end()));
    }
}
