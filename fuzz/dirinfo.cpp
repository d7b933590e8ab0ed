// The ".dirinfo" listing parser: any text and cursor, any room for records. Records stay
// inside the buffer, each well formed with a name a directory entry can have (no '/', no
// NUL inside), and the cursor only moves forward inside the text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <vq/orvel_vfs/dirent.h>

using namespace Orvel::Vfs;

namespace {

uint16_t le16(char const *p) { return uint16_t(uint8_t(p[0]) | uint8_t(p[1]) << 8); }

}  // namespace

// Input: one byte of buffer room (in 16-byte steps), then the listing.
extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size) {
  if (size < 1)
    return -1;
  size_t space = size_t(data[0]) * 16;
  std::vector<char> text(data + 1, data + size);
  // The listing is read in several calls, each from the cursor the last one returned, as
  // getdents does.
  size_t cursor = 0;
  for (int round = 0; round < 64; ++round) {
    char *buf = static_cast<char *>(std::malloc(space ? space : 1));
    Dirent::Parsed p = Dirent::parse_listing(text.data(), text.size(), cursor, space ? buf : nullptr, space);
    if (p.bytes > space)
      abort();
    for (size_t at = 0; at < p.bytes;) {
      size_t reclen = le16(buf + at + Dirent::Reclen_offset);
      if (reclen < Dirent::Name_offset || reclen > p.bytes - at)
        abort();
      char const *name = buf + at + Dirent::Name_offset;
      if (std::memchr(name, 0, reclen - Dirent::Name_offset) == nullptr)
        abort();
      size_t n = std::strlen(name);
      if (std::memchr(name, '/', n) || Dirent::reclen(n) != reclen)
        abort();
      at += reclen;
    }
    std::free(buf);
    if (!p.bytes)
      break;
    if (p.cursor <= cursor || p.cursor > text.size())
      abort();
    cursor = p.cursor;
  }
  return 0;
}
