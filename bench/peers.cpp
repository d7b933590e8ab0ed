// Our C library next to glibc and musl as Debian ships them for arm64: the same C programs
// (tests/guest/libc/bench) linked dynamically against each, run under qemu-aarch64 and
// counted as qemu_count.hpp counts. From the interpreter's entry to main; one free mutex
// locked and unlocked and one read of the monotonic clock (a run with 2n operations minus one
// with n, the loop around the call staying in, as in ours).
//
// qemu-aarch64 gives these programs no vDSO, so a peer's clock read is a system call whose
// kernel side goes uncounted; ours reads the kernel info page's clock in user space and every
// instruction of it counts.
#include "peers.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "qemu_count.hpp"

namespace {

namespace fs = std::filesystem;
using Qemu_count::qemu_instructions_to_main;
using Qemu_count::qemu_per_operation;

constexpr std::uint64_t peer_operations = 1000;

void print(char const* name, std::uint64_t v) { std::printf("%s %llu\n", name, (unsigned long long)v); }

// A peer's figure and our ratio to it; a line on stderr when the peer did not run.
void print_peer(std::string const& peer, char const* figure, std::uint64_t theirs, char const* ours_name,
                std::uint64_t ours) {
  if (!theirs) {
    std::fprintf(stderr, "vqbench: the %s %s program did not run under qemu-aarch64\n", peer.c_str(), figure);
    return;
  }
  print((peer + "." + figure + ".instructions").c_str(), theirs);
  std::printf("%s_vs_%s.%s.ratio %.2f\n", ours_name, peer.c_str(), figure, double(ours) / double(theirs));
}

bool link_to(fs::path const& link, fs::path const& target) {
  std::error_code ec;
  fs::create_directories(link.parent_path(), ec);
  fs::remove(link, ec);
  fs::create_symlink(target, link, ec);
  return !ec;
}

bool write_file(fs::path const& path, std::string const& text) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  std::ofstream out(path, std::ios::trunc);
  out << text;
  return bool(out.flush());
}

// glibc.entry_to_main and glibc's other figures run with -L /usr/aarch64-linux-gnu, the cross
// libraries' directory. qemu looks a guest's absolute path up in the -L tree and, when it is
// not there, takes the host's own file: the tree has no /etc/ld.so.cache, so glibc maps the
// host's amd64 cache, rejects its entries and probes its default directories and their
// hardware-capability subdirectories (on bookworm 23 failed opens and 21 failed stats, about
// 4,400 instructions) before /lib/libc.so.6 answers. An arm64 Debian system names the library
// in its cache at once. The hermetic tree gives glibc that: lib/ld-linux-aarch64.so.1 and an
// etc/ld.so.cache that Debian's arm64 ldconfig (libc-bin:arm64, unpacked by scripts/bootstrap,
// statically linked) writes under qemu for the cross libraries. glibc_hermetic.entry_to_main
// differs from glibc.entry_to_main by the cost of that search.
bool make_hermetic_glibc_root(fs::path const& roots, fs::path const& root) {
  fs::path const ldconfig = VQ_ARM64_LDCONFIG;
  std::error_code ec;
  if (!fs::exists(ldconfig, ec)) {
    std::fprintf(stderr, "vqbench: no arm64 ldconfig at %s (scripts/bootstrap unpacks libc-bin:arm64 there)\n",
                 ldconfig.c_str());
    return false;
  }
  fs::path const lib = fs::path(Qemu_count::glibc_root) / "lib";
  fs::path const conf = root / "etc/ld.so.conf", cache = root / "etc/ld.so.cache";
  // ldconfig always rewrites its auxiliary cache, /var/cache/ldconfig/aux-cache, through a
  // temporary beside it. Both names exist in a scratch tree given to qemu as -L, so those
  // writes go there and the host's own file stays untouched.
  fs::path const scratch = roots / "ldconfig-scratch", aux = scratch / "var/cache/ldconfig/aux-cache";
  if (!link_to(root / "lib/ld-linux-aarch64.so.1", lib / "ld-linux-aarch64.so.1") ||
      !write_file(conf, lib.string() + "\n") || !write_file(aux, "") || !write_file(aux.string() + "~", ""))
    return false;
  fs::remove(cache, ec);
  std::string cmd = "env -i qemu-aarch64 -L " + scratch.string() + " " + ldconfig.string() + " -X -C " +
                    cache.string() + " -f " + conf.string() + " >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0 || fs::file_size(cache, ec) == 0 || ec) {
    std::fprintf(stderr, "vqbench: the arm64 ldconfig wrote no ld.so.cache under qemu-aarch64\n");
    return false;
  }
  return true;
}

// musl's dynamic linker is its C library, and a program that needs only libc.so searches for
// nothing: the tree holds the interpreter alone, so the figure depends on no host file.
bool make_musl_root(fs::path const& root) {
  return link_to(root / "lib/ld-musl-aarch64.so.1", "/lib/ld-musl-aarch64.so.1");
}

}  // namespace

void print_libc_peers(Libc_figures const& ours) {
  fs::path const roots = VQ_PEER_ROOTS;

  fs::path const glibc_root = roots / "glibc";
  if (make_hermetic_glibc_root(roots, glibc_root))
    print_peer("glibc_hermetic", "entry_to_main", qemu_instructions_to_main(VQ_GLIBC_GREETER_ENTRY, glibc_root),
               "greeter", ours.entry_to_main);
  else
    std::fprintf(stderr, "vqbench: no glibc_hermetic figures\n");

  // Per-operation figures: start-up cancels out, so glibc runs in the cross libraries' tree.
  print_peer("glibc", "mutex_lock_unlock", qemu_per_operation(VQ_GLIBC_LIBC_OPS, ".", "mutex", peer_operations),
             "libc", ours.mutex_lock_unlock);
  print_peer("glibc", "clock_gettime", qemu_per_operation(VQ_GLIBC_LIBC_OPS, ".", "clock", peer_operations),
             "libc", ours.clock_gettime);

  std::string const musl_entry = VQ_MUSL_GREETER_ENTRY, musl_ops = VQ_MUSL_LIBC_OPS;
  fs::path const musl_root = roots / "musl";
  if (musl_entry.empty() || musl_ops.empty()) {
    std::fprintf(stderr, "vqbench: no musl figures: aarch64-linux-musl-gcc (musl-dev:arm64) was missing when "
                         "the build was configured\n");
    return;
  }
  if (!make_musl_root(musl_root)) {
    std::fprintf(stderr, "vqbench: no musl figures: cannot make the tree %s\n", musl_root.c_str());
    return;
  }
  print_peer("musl", "entry_to_main", qemu_instructions_to_main(musl_entry, musl_root), "greeter",
             ours.entry_to_main);
  print_peer("musl", "mutex_lock_unlock", qemu_per_operation(musl_ops, ".", "mutex", peer_operations, musl_root),
             "libc", ours.mutex_lock_unlock);
  print_peer("musl", "clock_gettime", qemu_per_operation(musl_ops, ".", "clock", peer_operations, musl_root), "libc",
             ours.clock_gettime);
}
