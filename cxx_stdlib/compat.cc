// What GCC's full C++ library has beyond the subset kit: its compatibility objects define the
// one-argument istream::ignore for char and wchar_t, which the kit's istream code calls.
// Discarding up to n characters, stopping only at the end of the input, is ignore(n, eof).
#include <istream>

namespace std {

template <>
basic_istream<char>& basic_istream<char>::ignore(streamsize n) {
  return ignore(n, traits_type::eof());
}

template <>
basic_istream<wchar_t>& basic_istream<wchar_t>::ignore(streamsize n) {
  return ignore(n, traits_type::eof());
}

}  // namespace std
