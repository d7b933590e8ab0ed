// Directory records and the listing parser.
#include <vq/orvel_vfs/dirent.h>

namespace Orvel::Vfs::Dirent {

namespace {

// Little-endian stores that need no alignment and call no library function.
void store(char *p, unsigned long long v, unsigned bytes)
{
  for (unsigned i = 0; i < bytes; ++i)
    p[i] = char(v >> (8 * i));
}

// Whether name[0..n) holds a '/' or a NUL.
bool bad_name_char(char const *name, size_t n)
{
  for (size_t i = 0; i < n; ++i)
    if (name[i] == '/' || name[i] == '\0')
      return true;
  return false;
}

}  // namespace

size_t put(char *buf, size_t space, char const *name, size_t len, unsigned char type,
           long long next) noexcept
{
  if (len > Max_name)
    len = Max_name;
  size_t n = reclen(len);
  if (!buf || n > space)
    return 0;
  store(buf + Ino_offset, 1, 8);
  store(buf + Off_offset, (unsigned long long)next, 8);
  store(buf + Reclen_offset, n, 2);
  buf[Type_offset] = char(type);
  char *d = buf + Name_offset;
  for (size_t i = 0; i < len; ++i)
    d[i] = name[i];
  for (size_t i = Name_offset + len; i < n; ++i)
    buf[i] = '\0';
  return n;
}

Parsed parse_listing(char const *text, size_t size, size_t cursor, char *buf, size_t space) noexcept
{
  if (!buf)
    space = 0;
  size_t out = 0;
  size_t pos = cursor;
  while (pos < size)
    {
      size_t p = pos;
      size_t n = 0;
      bool digits = false;
      // Lengths beyond the text are all equally wrong: saturate instead of overflowing.
      while (p < size && text[p] >= '0' && text[p] <= '9')
        {
          if (__builtin_mul_overflow(n, 10, &n) || __builtin_add_overflow(n, size_t(text[p] - '0'), &n))
            n = ~size_t{0};
          digits = true;
          ++p;
        }
      if (!digits || p == size || text[p] != ':')
        break;
      ++p;
      if (n > size - p)
        break;
      char const *name = text + p;
      // A directory entry's name holds no '/' or NUL (a name "../x" would lead a program
      // walking the tree elsewhere): a listing that says otherwise is malformed from there.
      if (bad_name_char(name, n))
        break;
      p += n;
      while (p < size && (text[p] == '\n' || text[p] == '\r'))
        ++p;
      size_t r = put(buf + out, space - out, name, n, 0, (long long)p);
      if (!r)
        break;
      out += r;
      pos = p;
    }
  return Parsed{out, out ? pos : 0};
}

}  // namespace Orvel::Vfs::Dirent
