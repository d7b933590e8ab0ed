// The loader's view of the environment, and the debug settings taken from it.
#include <ldso/dl_core.h>

// Finds and removes entries in a null-terminated envp array and turns LD_DEBUG into the flags
// below. Lookup and removal both go through match, so they agree on what counts as a name.
// _dl_setup_debug keeps the LD_DEBUG text, sets each flag to 1 or 0 by substring search, then
// redirects debug output if LD_DEBUG_OUTPUT is present. Values are pointers into the environment
// strings, not copies.
char *_dl_debug = nullptr;
unsigned long _dl_debug_detail = 0;
unsigned long _dl_debug_move = 0;
unsigned long _dl_debug_symbols = 0;
unsigned long _dl_debug_reloc = 0;
unsigned long _dl_debug_nofixups = 0;
unsigned long _dl_debug_bindings = 0;
unsigned long _dl_debug_vdso = 0;

namespace {

// The text after "name=" when entry starts with it, else null.
char *match(const char *name, char *entry) {
  const char *n = name;
  char *e = entry;
  while (*n != '\0' && *e == *n) {
    ++n;
    ++e;
  }
  // The '=' test keeps LD_DEBUG from matching LD_DEBUG_OUTPUT=x, where '_' follows the name.
  return (*n == '\0' && *e == '=') ? e + 1 : nullptr;
}

bool contains(const char *text, const char *word) {
  for (; *text != '\0'; ++text) {
    const char *t = text;
    const char *w = word;
    while (*w != '\0' && *t == *w) {
      ++t;
      ++w;
    }
    if (*w == '\0') return true;
  }
  return false;
}

}  // namespace

char *_dl_getenv(const char *name, char **envp) {
  if (name == nullptr || envp == nullptr) return nullptr;
  for (; *envp != nullptr; ++envp)
    if (char *value = match(name, *envp)) return value;
  return nullptr;
}

void _dl_unsetenv(const char *name, char **envp) {
  if (name == nullptr || envp == nullptr) return;
  char **out = envp;
  // Compacts in place: out never passes in, so kept entries retain their order and every duplicate
  // of name goes.
  for (char **in = envp; *in != nullptr; ++in)
    if (match(name, *in) == nullptr) *out++ = *in;
  *out = nullptr;
}

void _dl_setup_debug(char **envp, dl_open_fn open_fn) {
  _dl_debug = _dl_getenv("LD_DEBUG", envp);
  struct Flag {
    const char *word;
    unsigned long *flag;
  };
  const Flag flags[] = {
      {"detail", &_dl_debug_detail},   {"move", &_dl_debug_move},
      {"sym", &_dl_debug_symbols},     {"reloc", &_dl_debug_reloc},
      {"nofix", &_dl_debug_nofixups},  {"bind", &_dl_debug_bindings},
      {"vdso", &_dl_debug_vdso},
  };
  // Words match anywhere in the text: "symbols,bindings" sets the sym and bind flags.
  const bool all = _dl_debug != nullptr && contains(_dl_debug, "all");
  for (const Flag &f : flags)
    *f.flag = (_dl_debug != nullptr && (all || contains(_dl_debug, f.word))) ? 1 : 0;

  const char *output = _dl_getenv("LD_DEBUG_OUTPUT", envp);
  if (output == nullptr) return;
  // The loader's process number is always 10.
  const unsigned long len = _dl_strlen(output);
  // sizeof counts the NUL: "log" takes 3 + 4 bytes and becomes "log.10".
  char *path = static_cast<char *>(_dl_malloc(len + sizeof(".10")));
  if (path == nullptr) return;
  _dl_memcpy(path, output, len);
  _dl_memcpy(path + len, ".10", sizeof(".10"));
  // A null open_fn counts as a failed open, so output goes to descriptor 2.
  const int fd = open_fn ? open_fn(path, DL_DEBUG_OUTPUT_FLAGS, DL_DEBUG_OUTPUT_MODE) : -1;
  if (fd >= 0) {
    _dl_debug_file = fd;
  } else {
    _dl_debug_file = 2;
    _dl_dprintf(2, "can't open file: '%s'\n", path);
  }
}
