/* Pointers in data, linked with the compact relative table: a run long enough to need
   two bitmap words, plain words in between that must stay as they are, and a lone
   pointer after the gap. */
static int objs[80];

#define P(i) &objs[i]
#define P10(i) P(i), P(i + 1), P(i + 2), P(i + 3), P(i + 4), P(i + 5), P(i + 6), P(i + 7), \
               P(i + 8), P(i + 9)

struct relr_table {
  int *run[70];
  long plain[3];
  int *after_gap[2];
  long far_plain[100];
  int *lone;
};

struct relr_table rl_relr_table = {
    {P10(0), P10(10), P10(20), P10(30), P10(40), P10(50), P10(60)},
    {1, 2, 3},
    {P(70), P(71)},
    {0},
    P(79),
};

/* Pointers that do not match their objects, and plain words that changed. */
int rl_relr_bad(void) {
  int bad = 0;
  for (int i = 0; i < 70; ++i) bad += rl_relr_table.run[i] != &objs[i];
  bad += rl_relr_table.after_gap[0] != &objs[70] || rl_relr_table.after_gap[1] != &objs[71];
  bad += rl_relr_table.lone != &objs[79];
  for (int i = 0; i < 3; ++i) bad += rl_relr_table.plain[i] != i + 1;
  for (int i = 0; i < 100; ++i) bad += rl_relr_table.far_plain[i] != 0;
  return bad;
}
