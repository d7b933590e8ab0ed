// The pieces of start-up that live with the objects they build.
#pragma once

#include <vq/orvel_vfs/vfs.h>

namespace Orvel::Vfs {

class Log_stream;

struct Startup
{
  // The namespace, dataspace and log factories, registered in that order.
  static void register_factories(Fs &fs) noexcept;
  // The static console of descriptors 0 to 2.
  static Log_stream *make_console(vq_cap_idx_t log, vq_cap_idx_t factory) noexcept;
};

}  // namespace Orvel::Vfs
