/*
 * Backtrace placeholder that leaves the array untouched and reports zero frames.
 */
#include <vq/util/util.h>

int vqutil_backtrace(void **pc_array, int max) {
  (void)pc_array;
  (void)max;
  return 0;
}
