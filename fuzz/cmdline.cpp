// The option parser of the utility library: argument vectors cut from the input, the
// parser of option text with a delimiter, and the in-place argument splitter, over a
// descriptor list with every option kind.
#include <getopt.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <vq/util/parse_cmdline.h>

// parse_cmdline_extra keeps its copy of the text for good once an option took a string
// from it: that is no leak.
extern "C" char const *__asan_default_options() { return "detect_leaks=0"; }

namespace {

int number, flag, count;
char const *text, *other;
int called, called_value, called_number;
char const *called_arg;

void on_call(int v) { called += v; }
void on_call_arg(int v, char const *arg, int n) {
  called_value = v;
  called_arg = arg;
  called_number = n;
  (void)std::strlen(arg);
}

// One descriptor list for all: a number, a switch, two strings, both calls, counting up
// and down, a long-only option and a short-only one.
#define VQ_FUZZ_OPTIONS                                                                  \
  'n', "number", "a number", opt_number, 7, &number,                                      \
  'f', "flag", "a switch", opt_switch, 3, &flag,                                          \
  's', "string", "a string", opt_string, "none", &text,                                   \
  ' ', "other", "long only", opt_string, (char const *)nullptr, &other,                   \
  'c', "call", "a call", opt_call, 5, on_call,                                            \
  'a', "arg", "a call with the argument", opt_call_arg, 9, on_call_arg,                   \
  'v', "verbose", "more", opt_increment, 0, &count,                                       \
  'q', nullptr, "less", opt_decrement, 0, &count, 0

void check_strings() {
  if (text)
    (void)std::strlen(text);
  if (other)
    (void)std::strlen(other);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  // Usage lists go to the standard output.
  if (!std::freopen("/dev/null", "w", stdout))
    return 0;
  return 0;
}

// Input: a mode byte, then the text. Mode bits 0-1: 0 argument vector (arguments cut at NUL
// bytes), 1 option text cut at the delimiter in the next byte, 2 the argument splitter.
// Bit 2 switches getopt's own messages off.
extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size) {
  if (size < 2 || size > 4096)
    return -1;
  unsigned mode = data[0] & 3;
  opterr = data[0] & 4 ? 0 : 1;
  std::string rest(reinterpret_cast<char const *>(data + 1), size - 1);
  int r = 0;
  if (mode == 0) {
    std::vector<std::string> pieces{"prog"};
    size_t at = 0;
    for (;;) {
      size_t end = rest.find('\0', at);
      pieces.push_back(rest.substr(at, end == std::string::npos ? std::string::npos : end - at));
      if (end == std::string::npos)
        break;
      at = end + 1;
    }
    std::vector<char const *> argv;
    for (auto &p : pieces)
      argv.push_back(p.c_str());
    argv.push_back(nullptr);
    int argc = int(pieces.size());
    char const **av = argv.data();
    r = parse_cmdline(&argc, &av, VQ_FUZZ_OPTIONS);
    if (r == 0) {
      // What is left are the arguments after the options, a tail of the vector.
      if (argc < 0 || av < argv.data() || av + argc != argv.data() + pieces.size())
        abort();
      for (int i = 0; i < argc; ++i)
        (void)std::strlen(av[i]);
    }
    check_strings();
  } else if (mode == 1) {
    if (rest.size() < 1)
      return -1;
    char delimiter = rest[0];
    std::string t = rest.substr(1);
    t = t.substr(0, t.find('\0'));
    r = parse_cmdline_extra("prog", t.c_str(), delimiter, VQ_FUZZ_OPTIONS);
    check_strings();
  } else {
    std::string t = rest.substr(0, rest.find('\0'));
    std::vector<char> buf(t.begin(), t.end());
    buf.push_back('\0');
    __vqutil_parse_args(buf.data());
    if (vqutil_argc < 0 || vqutil_argc >= VQUTIL_ARGV_SIZE || vqutil_argv[vqutil_argc])
      abort();
    for (int i = 0; i < vqutil_argc; ++i) {
      char *a = vqutil_argv[i];
      if (a < buf.data() || a >= buf.data() + buf.size())
        abort();
      (void)std::strlen(a);
    }
  }
  if (r != 0 && r != PARSE_CMDLINE_BAD_OPTION && r != PARSE_CMDLINE_HELP)
    abort();
  text = other = nullptr;
  return 0;
}
