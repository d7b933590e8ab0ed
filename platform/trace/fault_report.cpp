#include "trace/fault_report.hpp"

#include <capstone/capstone.h>

#include <cinttypes>
#include <cstdio>

#include "kernel/kernel.hpp"
#include "kernel/thread.hpp"

namespace Vqsim {

namespace {

// Guest memory as the kernel reads it: false where nothing readable is mapped.
bool read_words(Kernel& k, std::uint64_t va, std::uint64_t* out, unsigned n) {
  if (va >= Address_space::limit || Address_space::limit - va < 8 * n)
    return false;
  return k.space().read(va, out, 8 * n);
}

// The instruction before `ret` is a call (bl or blr): `ret` may be a return address.
bool is_call(Kernel& k, std::uint64_t ret) {
  std::uint32_t insn = 0;
  if (ret < 4 || (ret & 3) || ret - 4 >= Address_space::limit || !k.space().read(ret - 4, &insn, 4))
    return false;
  return (insn & 0xfc000000) == 0x94000000 || (insn & 0xfffffc1f) == 0xd63f0000;
}

// The function part of an address's symbol ("main" of "0x400a10 <main+0x10 in rom/x>").
std::string function_of(Kernel& k, std::uint64_t pc) {
  std::string d = k.describe_pc(pc);
  auto lt = d.find('<');
  if (lt == std::string::npos)
    return {};
  auto end = d.find_first_of("+ >", lt + 1);
  return d.substr(lt + 1, end == std::string::npos ? std::string::npos : end - lt - 1);
}

std::string frame_line(Kernel& k, unsigned n, std::uint64_t pc) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "  #%u ", n);
  return buf + k.describe_pc(pc);
}

}  // namespace

std::string disassemble(Kernel& k, std::uint64_t pc) {
  std::uint32_t word = 0;
  if ((pc & 3) || pc >= Address_space::limit || !k.space().read(pc, &word, 4))
    return {};
  char buf[320];
  csh h = 0;
  cs_insn* insn = nullptr;
  std::size_t n = 0;
  if (cs_open(CS_ARCH_ARM64, CS_MODE_ARM, &h) == CS_ERR_OK) {
    n = cs_disasm(h, reinterpret_cast<std::uint8_t const*>(&word), 4, pc, 1, &insn);
    if (n == 1)
      std::snprintf(buf, sizeof buf, "%s%s%s", insn->mnemonic, insn->op_str[0] ? " " : "", insn->op_str);
    if (n)
      cs_free(insn, n);
    cs_close(&h);
  }
  if (n != 1)
    std::snprintf(buf, sizeof buf, ".inst 0x%08x (no instruction)", word);
  return buf;
}

std::vector<std::string> fault_details(Kernel& k, Thread const& t, std::uint64_t pc) {
  std::vector<std::string> lines;
  std::string insn = disassemble(k, pc);
  char buf[80];
  std::snprintf(buf, sizeof buf, "  %#" PRIx64 ": ", pc);
  lines.push_back(buf + (insn.empty() ? std::string("(nothing readable at the pc)") : insn));

  unsigned n = 0;
  lines.push_back(frame_line(k, n++, pc));
  // Frame records: [fp] = the caller's fp, [fp + 8] = the return address.
  std::uint64_t fp = t.ctx.x[29];
  // A function that has not stored a frame record (a leaf, a prologue not yet run, or a
  // jump to where nothing can run) still has its caller's return address in the link
  // register: shown when it lies in another function than the pc and is not the return
  // address of the first record (a function past its calls has its own code there).
  std::uint64_t lr = t.ctx.x[30], first_ret = 0, rec0[2];
  if (fp && !(fp & 7) && read_words(k, fp, rec0, 2))
    first_ret = rec0[1];
  // The register is free for other uses once saved: it counts only behind a call.
  std::string lr_fn = function_of(k, lr - 4), pc_fn = function_of(k, pc);
  if (lr != first_ret && is_call(k, lr) && (insn.empty() || (!lr_fn.empty() && lr_fn != pc_fn)))
    lines.push_back(frame_line(k, n++, lr - 4));
  while (n < max_frames && fp && !(fp & 7)) {
    std::uint64_t rec[2];
    if (!read_words(k, fp, rec, 2)) {
      std::snprintf(buf, sizeof buf, "  (frame record at %#" PRIx64 " not readable)", fp);
      lines.push_back(buf);
      break;
    }
    std::uint64_t ret = rec[1];
    if (ret < 4)
      break;
    lines.push_back(frame_line(k, n++, ret - 4));  // the call instruction
    if (rec[0] <= fp)  // records lie further up the stack, each above the one before
      break;
    fp = rec[0];
  }
  if (n == max_frames)
    lines.push_back("  (more frames not shown)");
  return lines;
}

}  // namespace Vqsim
