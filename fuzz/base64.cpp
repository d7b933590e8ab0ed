// Base64 of the utility library: decoding any text stays inside its buffer, and encoding
// then decoding gives the input back.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <vq/util/base64.h>

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size) {
  if (size > 1 << 16)
    return -1;
  char const *in = reinterpret_cast<char const *>(data);
  unsigned len = unsigned(size);

  char *decoded = nullptr;
  base64_decode(in, len, &decoded);
  if (decoded)
    (void)std::strlen(decoded);  // terminated inside the buffer
  std::free(decoded);

  char *encoded = nullptr;
  char *r = base64_encode(in, len, &encoded);
  if (!r || r != encoded)
    abort();
  size_t elen = std::strlen(encoded);
  if (elen != (size + 2) / 3 * 4)
    abort();
  char *back = nullptr;
  base64_decode(encoded, unsigned(elen), &back);
  if (!back || std::memcmp(back, data, size) != 0)
    abort();
  std::free(back);
  std::free(encoded);
  return 0;
}
