// Directory records as getdents produces them, and the parser of namespace listings.
//
// Pure logic: no kernel, no allocation, bounds given by the caller. The records have the
// layout of the C library's 64-bit dirent (d_ino 0, d_off 8, d_reclen 16, d_type 18, d_name
// 19) and are written byte-wise, so the caller's buffer needs no alignment.
#pragma once

#include <stddef.h>

namespace Orvel::Vfs::Dirent {

enum : size_t
{
  Ino_offset = 0,
  Off_offset = 8,
  Reclen_offset = 16,
  Type_offset = 18,
  Name_offset = 19,
  Max_name = 255,  // longer names are cut to this
};

// Bytes of the record for a name of `len` characters: header, name, NUL, rounded up to 8.
constexpr size_t reclen(size_t len) { return (Name_offset + len + 1 + 7) & ~size_t{7}; }

// Writes one record (d_ino 1, the name cut to Max_name) at buf when it fits into `space`
// bytes, and zeroes its padding. `next` is its d_off: the directory's listing position
// after this record, which a seek to it continues from (what telldir reports). Its length,
// or 0 when it does not fit.
size_t put(char *buf, size_t space, char const *name, size_t len, unsigned char type,
           long long next) noexcept;

struct Parsed
{
  size_t bytes;   // written into the buffer
  size_t cursor;  // where the next call continues; 0 when nothing was written
};

// Parses the listing text[0..size) from `cursor` into records of type 0, each with the
// byte offset of the record after it as d_off. The text is a sequence of records: a
// decimal length n, ':', n bytes of name, then any number of line feeds and carriage
// returns. Parsing stops at the first malformed record (a name holding '/' or NUL is
// malformed), at a record
// that would run past the end of the text, and at one that does not fit into the space
// left. A null buffer holds nothing.
Parsed parse_listing(char const *text, size_t size, size_t cursor, char *buf, size_t space) noexcept;

}  // namespace Orvel::Vfs::Dirent
