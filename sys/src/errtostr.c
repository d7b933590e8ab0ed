/*
 * Turns a runtime error code into a constant text. Three ranges of codes have a table each: the
 * range picks the table, and the distance from the range's start is the index. The strings are
 * static, so callers never free them.
 */
#include <vq/sys/err.h>

/* Indexed by -code, -code - 1000 and -code - 2000. */
static char const *const posix_texts[100] = {
    [0] = "OK",
    [1] = "Operation not permitted",
    [2] = "No such object found",
    [5] = "I/O error",
    [11] = "Try again",
    [12] = "Insufficient memory",
    [13] = "Access not permitted",
    [14] = "Invalid memory address",
    [16] = "Function busy",
    [17] = "Object exists",
    [19] = "No such device",
    [20] = "Not a directory",
    [22] = "Invalid argument",
    [34] = "Argument out of range",
    [36] = "Name too long",
    [38] = "Invalid request",
    [39] = "Invalid protocol",
    [99] = "Address not available",
};

static char const *const msg_texts[4] = {
    "Do not reply",
    "Message too short",
    "Message too long",
    "Message is missing (an) argument(s)",
};

static char const *const ipc_texts[31] = {
    [0] = "OK",
    [2] = "Send timeout",
    [3] = "Receive timeout",
    [4] = "Void capability invoked",
    [6] = "Send operation canceled",
    [7] = "Receive operation canceled",
    [8] = "Overflow during send operation",
    [9] = "Overflow during receive operation",
    [10] = "Send page-fault timeout (send phase)",
    [11] = "Send page-fault timeout (receive phase)",
    [12] = "Receive page-fault timeout (send phase)",
    [13] = "Receive page-fault timeout (receive phase)",
    [14] = "Send operation aborted",
    [15] = "Receive operation aborted",
    [16] = "Map operation failed (send phase)",
    [17] = "Map operation failed (receive phase)",
};

/* Each lower bound follows its table's size: 100 entries end at -99, 4 at -1003 and 31 at -2030,
   so change them together. Code -1002 gives index 2, "Message too long". An index without an entry
   gives a null pointer; codes outside the ranges, positive ones too, get the fallback text. */
char const *vqsys_errtostr(long code) {
  if (code <= 0 && code >= -99)
    return posix_texts[-code];
  if (code <= -1000 && code >= -1003)
    return msg_texts[-code - 1000];
  if (code <= -2000 && code >= -2030)
    return ipc_texts[-code - 2000];
  return "bad, unknown runtime error";
}
