/*
 * Starts a guest program on the simulated kernel. launch loads the program and the interpreter it
 * may name, maps them, adds the kernel info page, the UTCB area, the environment record and the
 * stack, and last creates and starts the main thread; a step that fails ends it with a message.
 * Segments, info page, environment and the used part of the stack are each attached in the region
 * manager and also mapped in the kernel's address space. map_image records each file in symbols_,
 * which symbolize searches, adding libraries from the guest's module list when an address is in no
 * known file.
 */
#include "launcher/launcher.hpp"

#include <ldso/dl_module.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <elf.h>

#include <vq/sys/env.h>
#include <vq/sys/kip.h>
#include <vq/sys/utcb.h>

#include "kernel/kernel.hpp"
#include "launcher/elf_image.hpp"
#include "launcher/host_file.hpp"
#include "servers/region_manager.hpp"
#include "servers/rom_namespace.hpp"

namespace Vqsim {

namespace {

constexpr std::uint64_t sel(std::uint64_t slot) { return slot << VQ_CAP_SHIFT; }

// The KIP: version strings at 16 * v and the clock routine at 0x900.
Dataspace_ptr make_kip() {
  std::string page(page_size, '\0');
  constexpr unsigned v = 0x20;  // strings at 0x200
  page[VQ_KIP_VERSION_BYTE] = char(v);
  char const* strings[] = {"Vq microkernel (vqrun simulator)", "abiver:1", "vqrun", "smp:1"};
  // The strings follow each other, each with its NUL, from 16 * 0x20 = 0x200. The first takes 33
  // bytes, so the second starts at 0x221.
  std::size_t off = 16 * v;
  for (char const* s : strings) {
    std::memcpy(&page[off], s, std::strlen(s) + 1);
    off += std::strlen(s) + 1;
  }
  page[off] = 0;  // the empty string ends the list
  // mrs x0, cntpct_el0 (the kernel clock in microseconds); ret
  std::uint32_t code[] = {0xd53be020, 0xd65f03c0};
  std::memcpy(&page[VQ_KIP_CLOCK_ENTRY], code, sizeof code);
  return Dataspace::create_from(page, VQ_FPAGE_R | VQ_FPAGE_X);
}

}  // namespace

std::string Launcher::load_file(std::string const& path, std::string& bytes) {
  // A rom name loses its prefix ("rom/libc.so" is opened as "libc.so") and is copied out of its
  // dataspace; any other name is a host path, under the type and size checks of read_host_file.
  if (path.rfind("rom/", 0) == 0) {
    Dataspace_ptr ds = rom_.open_file(path.substr(4));
    if (!ds)
      return path + ": no such file in the rom";
    bytes.assign(reinterpret_cast<char const*>(ds->backing()->data()), ds->size());
    return {};
  }
  return read_host_file(path, bytes);
}

std::string Launcher::map_image(std::string const& name, std::string const& bytes, std::uint64_t base_if_dyn,
                                std::uint64_t& base, Elf_image const& img) {
  // A movable image is shifted so that its lowest page lands on base_if_dyn: with min_vaddr 0x1000
  // and 0x400000 asked for, base is 0x3ff000 and lo is 0x400000. If min_vaddr is the larger, the
  // unsigned subtraction wraps and the addition on the next line wraps back. A fixed image keeps
  // its own addresses.
  base = img.is_dyn() ? base_if_dyn - img.min_vaddr() : 0;
  std::uint64_t lo = img.min_vaddr() + base, hi = img.max_vaddr() + base;
  // hi <= lo refuses an image without pages as well as one whose end wrapped past 64 bits.
  if (hi > Address_space::limit || hi <= lo)
    return name + ": does not fit the address space";
  auto ds = Dataspace::create_anonymous(hi - lo, ds_flags_rw);
  if (!ds)
    return name + ": out of memory";
  // Per-page rights: the union of the segments on each page.
  std::vector<unsigned> rights((hi - lo) / page_size, 0);
  for (auto const& s : img.segments()) {
    if (s.type != PT_LOAD || !s.memsz)
      continue;
    // No range is checked here: img must have passed ok(), and the copy relies on offset + filesz
    // lying inside bytes and the target inside the image.
    std::memcpy(ds->backing()->data() + (s.vaddr + base - lo), bytes.data() + s.offset, s.filesz);
    unsigned r = (s.flags & PF_R ? VQ_FPAGE_R : 0) | (s.flags & PF_W ? VQ_FPAGE_W : 0) | (s.flags & PF_X ? VQ_FPAGE_X : 0);
    std::uint64_t p0 = page_round_down(s.vaddr + base), p1 = page_round_up(s.vaddr + base + s.memsz);
    // Segments may share a page, so rights are collected with |=. With an R+X segment at
    // 0x400000-0x400800 and an R+W one at 0x400800-0x401800, the first page gets R, W and X and
    // the second R and W, which makes two regions below.
    for (std::uint64_t p = p0; p < p1; p += page_size)
      rights[(p - lo) / page_size] |= r;
  }
  // One region per run of pages with equal rights; pages of no segment stay unattached.
  for (std::size_t i = 0; i < rights.size();) {
    std::size_t j = i;
    while (j < rights.size() && rights[j] == rights[i])
      ++j;
    if (rights[i]) {
      std::uint64_t start = lo + i * page_size, size = (j - i) * page_size;
      // The offset i * page_size equals start - lo, so every region shows its own part of the
      // single dataspace.
      long r = rm_.attach(start, size, rights[i], ds, i * page_size, 12, ~std::uint64_t{0x7ff});
      if (r < 0)
        return name + ": cannot attach its segments";
      k_.space().map(start, ds->backing(), i * page_size, j - i, rights[i]);
    }
    i = j;
  }
  files_.push_back(bytes);
  symbols_.add(name, files_.back(), base, img.min_vaddr(), img.max_vaddr());
  return {};
}

std::string Launcher::host_file(std::string const& name) const {
  std::string host = name.rfind("rom/", 0) == 0 ? rom_.host_path(name.substr(4)) : name;
  // The error_code overloads keep a missing or unreachable path from throwing; it gives an empty
  // result instead.
  std::error_code ec;
  if (host.empty() || !std::filesystem::is_regular_file(host, ec))
    return {};
  auto abs = std::filesystem::absolute(host, ec);
  return ec ? host : abs.lexically_normal().string();
}

std::string Launcher::symbolize(std::uint64_t pc) {
  std::string s = symbols_.lookup(pc);
  // lookup answers for any address inside a known module, even one with no symbol there, so the
  // guest's list is walked only for an address outside all of them.
  if (s.empty() && add_loaded_module(pc))
    s = symbols_.lookup(pc);
  return s;
}

// Walks the loader's module list in guest memory (whatever the guest left there: every read
// is checked and the walk is bounded) for the module whose segments hold `pc`, and adds the
// symbols of its rom file. Only names in the rom namespace are read: the list is the
// guest's, and a host path in it must not make vqrun open that file.
bool Launcher::add_loaded_module(std::uint64_t pc) {
  // Looked up again on each call until the symbol is found, then kept. It is the address of the
  // list's head pointer, so one read through it gives the first module.
  if (!module_list_)
    module_list_ = symbols_.address_of("_dl_loaded_modules");
  std::uint64_t at = 0;
  if (!module_list_ || !k_.space().read(module_list_, &at, sizeof at))
    return false;
  for (unsigned n = 0; at && n < 512; ++n) {
    // m is a copy of a guest structure: the pointers in it are guest addresses, to be used only
    // through the checked reads of space(), not followed on the host.
    dl_module m;
    if (!k_.space().read(at, &m, sizeof m))
      return false;
    // lo and hi start the wrong way round, so a module without a readable PT_LOAD header fails lo
    // < hi and is passed over. Segments at 0-0x1200 and 0x2000-0x2800 give lo 0 and hi 0x2800, to
    // which load_base is added.
    std::uint64_t lo = ~std::uint64_t{0}, hi = 0;
    for (std::uint64_t i = 0; m.phdr && i < m.phnum && i < 256; ++i) {
      dl_elf64_phdr ph;
      if (!k_.space().read(reinterpret_cast<std::uint64_t>(m.phdr) + i * sizeof ph, &ph, sizeof ph))
        break;
      if (ph.p_type != PT_LOAD)
        continue;
      lo = std::min(lo, ph.p_vaddr);
      hi = std::max(hi, ph.p_vaddr + ph.p_memsz);
    }
    if (lo < hi && pc >= m.load_base + lo && pc < m.load_base + hi) {
      std::string name, bytes;
      // The first module that holds pc settles the search: if its name is unreadable, outside the
      // rom, already added or cannot be loaded, no later entry is tried.
      if (!k_.space().read_string(reinterpret_cast<std::uint64_t>(m.name), name, 4096) ||
          name.rfind("rom/", 0) != 0 || symbols_.has_module(name) || !load_file(name, bytes).empty())
        return false;
      files_.push_back(std::move(bytes));
      symbols_.add(name, files_.back(), m.load_base, lo, hi);
      return true;
    }
    at = reinterpret_cast<std::uint64_t>(m.next);
  }
  return false;
}

std::string Launcher::launch(Launch_request const& req, Launch_objects const& o, Launch_info& info) {
  std::string prog_bytes;
  if (auto e = load_file(req.program, prog_bytes); !e.empty())
    return e;
  // prog refers to prog_bytes without copying it, so that string must stay alive and unchanged
  // until launch returns.
  Elf_image prog(prog_bytes);
  if (!prog.ok())
    return req.program + ": " + prog.error();
  // A program built for Linux (glibc's start files, or a Linux interpreter) would make Linux
  // system calls, which this platform does not have: say so rather than fault.
  std::string const& interp = prog.interpreter();
  bool linux_interp = interp.find("/ld-linux") != std::string::npos || interp.find("/ld-musl") != std::string::npos;
  if (prog.is_linux_program() || linux_interp) {
    std::string what = interp.empty() ? "statically linked" : "interpreter " + interp;
    return req.program + ": a Linux program (" + what +
           "): it needs the Linux kernel's system calls, which this platform does not have; build it for this "
           "runtime (the SDK's vq-cc or vq-c++), with rom/libloader.so as its interpreter";
  }

  // Capability table: the fixed slots, the environment's services, the named capabilities.
  auto& caps = k_.caps();
  caps.install(sel(Slots::task), o.task);
  caps.install(sel(Slots::kernel_log), o.log);
  caps.install(sel(Slots::debugger), o.debugger);
  caps.install(sel(Slots::parent), o.parent);
  caps.install(sel(Slots::rm), o.rm);
  caps.install(sel(Slots::mem_alloc), o.mem_alloc);
  caps.install(sel(Slots::factory), o.factory);
  caps.install(sel(Slots::scheduler), o.scheduler);
  // This service is optional: without it the slot is not filled, and the environment record below
  // gives VQ_INVALID_CAP for it.
  if (o.itas)
    caps.install(sel(Slots::itas), o.itas);
  caps.install(sel(Slots::log), o.log);
  // Slots 12 to 63 hold the named capabilities, 52 at most; one more would land on slot 64, which
  // the program is told is its first free one.
  if (req.named.size() > Slots::first_free - Slots::first_named)
    return "too many named capabilities";

  std::uint64_t prog_base = 0;
  if (auto e = map_image(req.program, prog_bytes, Layout::program_base, prog_base, prog); !e.empty())
    return e;
  info.program_entry = prog.entry() + prog_base;
  info.entry = info.program_entry;

  std::uint64_t interp_base = 0;
  // The interpreter finds the program's headers through AT_PHDR.
  if (!prog.interpreter().empty() && !prog.phdrs_mapped())
    return req.program + ": program header table not in a loadable segment";
  if (!prog.interpreter().empty()) {
    std::string ib;
    std::string ipath = prog.interpreter();
    if (auto e = load_file(ipath, ib); !e.empty())
      return req.program + ": interpreter " + e;
    Elf_image interp(ib);
    std::string const what = req.program + ": interpreter " + ipath + ": ";
    if (!interp.ok())
      return what + interp.error();
    // The interpreter goes to interpreter_base whatever its own addresses are, so it must be
    // movable. Only one level is loaded, so it may not name another.
    if (!interp.is_dyn())
      return what + "not a shared object";
    if (!interp.interpreter().empty())
      return what + "has an interpreter of its own";
    if (!interp.entry_in_code())
      return what + "entry point outside its executable segments";
    // Only a fixed program is tested, and before the interpreter is mapped, so that the message
    // names the cause of the clash.
    if (prog.max_vaddr() + prog_base > Layout::interpreter_base && !prog.is_dyn())
      return req.program + ": overlaps the interpreter's place";
    if (auto e = map_image(ipath, ib, Layout::interpreter_base, interp_base, interp); !e.empty())
      return e;
    // The first instruction is now the interpreter's; program_entry keeps the program's own, which
    // AT_ENTRY passes on.
    info.entry = interp.entry() + interp_base;
    info.interp_base = interp_base;
  }

  // KIP, where the program asks for it.
  std::uint64_t kip = Layout::kip;
  prog.elf_aux(VQ_ELF_AUX_KIP_ADDR, kip);
  // The page size is taken from the limit rather than added to kip, so a kip near the top of the
  // 64-bit range cannot wrap and slip through.
  if (kip & (page_size - 1) || kip >= Address_space::limit - page_size)
    return req.program + ": bad kernel info page address in its launcher directives";
  info.kip = kip;
  auto kip_ds = make_kip();
  {
    std::uint64_t a = kip;
    if (rm_.attach(a, page_size, VQ_FPAGE_R | VQ_FPAGE_X, kip_ds, 0, 12, ~std::uint64_t{0x7ff}) < 0)
      return req.program + ": the kernel info page collides with the program";
    k_.space().map(kip, kip_ds->backing(), 0, 1, VQ_FPAGE_R | VQ_FPAGE_X);
  }

  // UTCB area: kernel-user memory, reserved in the region manager.
  {
    std::uint64_t a = Layout::utcb_area;
    // The range is 1 << 16 bytes, 64 KiB. It is attached without a dataspace because its memory
    // comes from add_kumem.
    if (rm_.attach(a, std::uint64_t{1} << Layout::utcb_area_order, rm_reserved, nullptr, 0, 12, ~std::uint64_t{0x7ff}) < 0 ||
        !k_.add_kumem(Layout::utcb_area, Layout::utcb_area_order))
      return "cannot set up the UTCB area";
  }
  info.utcb = Layout::utcb_area;

  // Environment record, the named-capability table and its names.
  auto env_ds = Dataspace::create_anonymous(page_size, ds_flags_rw);
  {
    std::uint64_t a = Layout::env_page;
    if (!env_ds || rm_.attach(a, page_size, VQ_FPAGE_R | VQ_FPAGE_W, env_ds, 0, 12, ~std::uint64_t{0x7ff}) < 0)
      return "cannot set up the environment record";
    k_.space().map(Layout::env_page, env_ds->backing(), 0, 1, VQ_FPAGE_R | VQ_FPAGE_W);
  }
  orvel_env_record env{};
  env.parent = sel(Slots::parent);
  env.rm = sel(Slots::rm);
  env.mem_alloc = sel(Slots::mem_alloc);
  env.log = sel(Slots::log);
  env.main_thread = sel(Slots::main_thread);
  env.factory = sel(Slots::factory);
  env.scheduler = sel(Slots::scheduler);
  env.itas = o.itas ? sel(Slots::itas) : VQ_INVALID_CAP;
  env.first_free_cap = Slots::first_free;
  env.utcb_area = vq_mem_fpage(Layout::utcb_area, Layout::utcb_area_order, VQ_FPAGE_R | VQ_FPAGE_W);
  // The main thread is bound to the first UTCB of the area, so the free ones start just after it.
  env.first_free_utcb = Layout::utcb_area + VQ_UTCB_SIZE;
  // The table lies directly behind the record. This is its guest address; off below is the same
  // place counted from envp, the host's view of the page.
  env.caps = Layout::env_page + sizeof(orvel_env_record);
  std::uint8_t* envp = env_ds->backing()->data();
  std::memcpy(envp, &env, sizeof env);
  std::uint64_t off = sizeof env;
  for (std::size_t i = 0; i < req.named.size(); ++i) {
    orvel_env_cap_entry e{};
    e.cap = sel(Slots::first_named + i);
    e.flags = 0;
    // At most 16 bytes of the name are copied. e starts zeroed, so a shorter name is padded with
    // NULs, while one of 16 bytes or more gets no NUL from this copy.
    std::memcpy(e.name, req.named[i].first.data(), std::min<std::size_t>(16, req.named[i].first.size()));
    caps.install(e.cap, req.named[i].second);
    std::memcpy(envp + off, &e, sizeof e);
    off += sizeof e;
  }
  // The table carries no count: this entry, with an invalid capability and the end flags, closes
  // it, also when there are no named capabilities.
  orvel_env_cap_entry end{};
  end.cap = VQ_INVALID_CAP;
  end.flags = ORVEL_ENV_CAP_END_FLAGS;
  std::memcpy(envp + off, &end, sizeof end);
  info.env_record = Layout::env_page;

  // Initial stack: strings at the top, then auxv, envp, argv, argc.
  auto stack_ds = Dataspace::create_anonymous(Layout::stack_size, ds_flags_rw);
  std::uint64_t stack_lo = Layout::stack_top - Layout::stack_size;
  {
    std::uint64_t a = stack_lo;
    if (!stack_ds || rm_.attach(a, Layout::stack_size, VQ_FPAGE_R | VQ_FPAGE_W, stack_ds, 0, 12, ~std::uint64_t{0x7ff}) < 0)
      return "cannot set up the stack";
  }
  std::uint8_t* st = stack_ds->backing()->data();
  std::uint64_t sp = Layout::stack_top;
  // Returns the guest address of the string and writes through the host's view of the stack. A
  // first string "ab" takes 3 bytes, so sp goes from 0xf00000000 to 0xefffffffd. It checks no
  // bound itself.
  auto push_string = [&](std::string const& s) {
    sp -= s.size() + 1;
    std::memcpy(st + (sp - stack_lo), s.c_str(), s.size() + 1);
    return sp;
  };
  // Counted with the NULs before anything is pushed: more than 4 MiB, half the stack, is refused.
  std::uint64_t text_bytes = 0;
  for (auto const& s : req.argv)
    text_bytes += s.size() + 1;
  for (auto const& s : req.envp)
    text_bytes += s.size() + 1;
  if (text_bytes > Layout::stack_size / 2)
    return "arguments and environment too large";
  std::vector<std::uint64_t> argv_p, envp_p;
  for (auto const& s : req.argv)
    argv_p.push_back(push_string(s));
  for (auto const& s : req.envp)
    envp_p.push_back(push_string(s));
  sp &= ~std::uint64_t{15};
  std::vector<std::uint64_t> words;
  words.push_back(req.argv.size());
  words.insert(words.end(), argv_p.begin(), argv_p.end());
  words.push_back(0);
  words.insert(words.end(), envp_p.begin(), envp_p.end());
  words.push_back(0);
  auto aux = [&](std::uint64_t t, std::uint64_t v) {
    words.push_back(t);
    words.push_back(v);
    info.auxv.push_back(t);
    info.auxv.push_back(v);
  };
  // A table that is not loaded is passed as plain 0; adding prog_base to it would look like a real
  // address.
  aux(AT_PHDR, prog.phdr_vaddr() ? prog.phdr_vaddr() + prog_base : 0);
  aux(AT_PHENT, sizeof(Elf64_Phdr));
  aux(AT_PHNUM, prog.phnum());
  aux(AT_PAGESZ, page_size);
  aux(AT_BASE, interp_base);
  aux(AT_FLAGS, 0);
  aux(AT_ENTRY, info.program_entry);
  aux(AT_UID, std::uint64_t(req.ids[0]));
  aux(AT_EUID, std::uint64_t(req.ids[1]));
  aux(AT_GID, std::uint64_t(req.ids[2]));
  aux(AT_EGID, std::uint64_t(req.ids[3]));
  aux(AT_HWCAP, 0x3);  // FP and ASIMD; no LSE atomics
  aux(VQ_AT_ENV, Layout::env_page);
  aux(AT_NULL, 0);
  // The vector is 28 words, and argc with the two NULL ends makes 31 before any pointers. One
  // argument and one variable give 33, so a word is added and sp drops by 34 * 8 = 272, a multiple
  // of 16. The extra word goes behind AT_NULL, where it moves nothing that is read from sp
  // upwards.
  if (words.size() % 2)
    words.push_back(0);  // keep the stack pointer 16-byte aligned
  sp -= words.size() * 8;
  std::memcpy(st + (sp - stack_lo), words.data(), words.size() * 8);
  // Only the pages that hold data now are mapped; the rest of the 8 MiB is attached but not mapped
  // here.
  for (std::uint64_t p = page_round_down(sp); p < Layout::stack_top; p += page_size)
    k_.space().map(p, stack_ds->backing(), p - stack_lo, 1, VQ_FPAGE_R | VQ_FPAGE_W);
  info.stack_pointer = sp;

  // The main thread.
  Thread_ptr t = k_.create_thread();
  t->set_name("main");
  t->bind(Layout::utcb_area, k_.utcb_at(Layout::utcb_area));
  t->pager = o.rm;
  t->exception_handler = o.rm;
  t->ctx.pc = info.entry;
  t->ctx.sp = sp;
  // The record already names this slot; it is filled only now that the thread exists.
  caps.install(sel(Slots::main_thread), t);
  k_.run_thread(*t, Layout::main_prio, 0);
  // The callback holds this, so the launcher must live as long as the kernel may ask for symbol
  // names.
  k_.set_symbolizer([this](Word pc) { return symbolize(pc); });
  return {};
}

}  // namespace Vqsim
