/* A good library that the host tests corrupt copies of. It needs libsearch_dep.so and has a
   writable segment whose memory runs several pages past its file data. */
int search_dep_value(void);

int victim_data[4] = {1, 2, 3, 4};
unsigned char victim_bss[5 * 4096 + 100];

/* Non-zero when a byte of the bss reads non-zero; then writes every byte. */
int victim_bss_dirty(void) {
  int dirty = 0;
  for (unsigned long i = 0; i < sizeof victim_bss; ++i)
    if (victim_bss[i]) dirty = 1;
  for (unsigned long i = 0; i < sizeof victim_bss; ++i) victim_bss[i] = (unsigned char)(i + 1);
  for (unsigned long i = 0; i < sizeof victim_bss; ++i)
    if (victim_bss[i] != (unsigned char)(i + 1)) dirty = 2;
  return dirty;
}

int victim_value(void) { return victim_data[3] * 10 + search_dep_value(); }
