// The mount tree's path walker: a tree grafted from the input's mount lines, then paths
// resolved through it, directly (lookup) and as opens from the root directory or from a
// file opened before. The rest of a path handed on always lies inside that path, and every
// node and directory is freed at the end.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <vq/orvel_vfs/file.h>
#include <vq/orvel_vfs/mount_tree.h>

using namespace Orvel::Vfs;
using cxx::Ref_ptr;

namespace {

struct Malloc_heap : Heap {
  long live = 0;
  void *malloc(size_t size) override {
    ++live;
    return std::malloc(size);
  }
  void free(void *p) override {
    --live;
    std::free(p);
  }
};

int live_dirs;
char const *asked_from, *asked_end;  // the path of the current open

// A directory that hands out a new directory for every name it is asked.
struct Fuzz_dir : Be_file {
  Fuzz_dir() { ++live_dirs; }
  ~Fuzz_dir() override { --live_dirs; }
  int get_entry(char const *path, int, mode_t, Ref_ptr<File> *out) override {
    if (path < asked_from || path > asked_end)
      abort();
    *out = Ref_ptr<File>(new Fuzz_dir());
    return 0;
  }
};

}  // namespace

// Input lines: "m<path>" mounts a directory at path, "l<path>" looks it up, "o<path>" opens
// it from the root directory, "O<path>" from the file opened last.
extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size) {
  if (size > 8192)
    return -1;
  Malloc_heap heap;
  {
    std::optional<Mount_tree> root;
    root.emplace();
    root->add_ref();
    Ref_ptr<Fuzz_dir> root_dir(new Fuzz_dir());
    root->set_mounted(root_dir);
    root_dir->set_mount_link(Ref_ptr<Mount_tree>(&*root));
    std::vector<Ref_ptr<File>> mounted;
    Ref_ptr<File> last = root_dir;

    std::string text(reinterpret_cast<char const *>(data), size);
    size_t at = 0;
    while (at < text.size()) {
      size_t end = text.find('\n', at);
      if (end == std::string::npos)
        end = text.size();
      std::string line = text.substr(at, end - at);
      at = end + 1;
      if (line.empty())
        continue;
      std::string path = line.substr(1);
      path = path.substr(0, path.find('\0'));
      char const *p = path.c_str();
      asked_from = p;
      asked_end = p + path.size();
      switch (line[0]) {
      case 'm': {
        Ref_ptr<File> d(new Fuzz_dir());
        mounted.push_back(d);
        int r = Mount_tree::mount_dir(&*root, p, d, &heap);
        if (r > 0)
          abort();
        break;
      }
      case 'l': {
        Ref_ptr<Mount_tree> exact, mount;
        Path rest = root->lookup(Path::of(p), &exact, &mount);
        if (rest.path < asked_from || rest.path + rest.length > asked_end || !mount)
          abort();
        Ref_ptr<Mount_tree> deepest;
        rest = root->lookup(Path::of(p), &deepest, nullptr);
        if (rest.path < asked_from || rest.path + rest.length > asked_end)
          abort();
        break;
      }
      case 'o':
      case 'O': {
        Ref_ptr<File> from = line[0] == 'o' ? Ref_ptr<File>(root_dir) : last;
        Ref_ptr<File> f;
        int r = from->openat(p, 0, 0, &f);
        if (r == 0) {
          if (!f)
            abort();
          last = f;
        }
        break;
      }
      default:
        break;
      }
    }
    // A mounted directory and its node hold each other: cut the links so that all is freed.
    last = nullptr;
    for (auto &d : mounted)
      d->set_mount_link(nullptr);
    mounted.clear();
    root_dir->set_mount_link(nullptr);
    root_dir = nullptr;
    root.reset();
  }
  if (heap.live != 0 || live_dirs != 0)
    abort();
  return 0;
}
