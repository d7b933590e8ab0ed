// The frame-buffer object: set-up from a name in the environment, the buffer attached,
// and the tear-down of what the set-up created.
#include <orvel/rm.hpp>
#include <orvel/util/counting_cap_alloc.hpp>
#include <orvel/util/env_ns.hpp>
#include <orvel/util/video/goos_fb.hpp>

#include "internal.hpp"

extern "C" orvel_env_record* orvel_global_env;

namespace Orvel::Util::Video {

namespace {
enum : unsigned {
  // This is 3600 seconds, so a set-up can wait as long as an hour for the name.
  Lookup_timeout_ms = 3600000,
  Buffer_attach_flags = Rm::F::Search_addr | Rm::F::RW,  // 0x20006
  // The buffer is drawn into: a writable attach needs the capability's write right (1)
  // beside the read right (4), as with the event ring.
  Buffer_rights = 5,
  Buffer_align = 21,  // 2 MiB
};
}  // namespace

// Forgets the selectors without freeing them, so run it on a new object or after the release steps
// in destroy.
void Goos_fb::reset() noexcept {
  _fb.goos = VQ_INVALID_CAP;
  _fb.view = {VQ_INVALID_CAP, -1};
  _fb.buffer = VQ_INVALID_CAP;
  _fb.flags = 0;
  _fb.buffer_index = 0;
}

long Goos_fb::setup(char const* name) noexcept {
  reset();
  if (!name)
    name = "";
  Env_ns ns(&cap_alloc, orvel_global_env);
  Vq::Cap<void> g = ns.query(name, unsigned(Client_impl::text_length(name)), Lookup_timeout_ms, nullptr, true);
  _fb.goos = g.cap();
  // An invalid capability can carry an error code: read as a signed long, a negative value is
  // returned as it is, anything else becomes -2.
  if (!g.is_valid())
    return (long)g.cap() < 0 ? (long)g.cap() : -2;
  // Each flag is set as soon as its step succeeds, so that destroy undoes just what was done if
  // init stops half way.
  _fb.flags |= Looked_up_goos;
  return init();
}

long Goos_fb::init() noexcept {
  Goos goos(_fb.goos);
  Goos::Info si;
  long r = goos.info(&si);
  if (r < 0)
    return r;

  if (si.flags & ORVEL_VIDEO_GOOS_F_VIEWS_BY_CLIENT) {
    Goos::View v;
    r = goos.create_view(&v);
    if (r < 0)
      return r;
    view_() = v;
    _fb.flags |= Created_view;
  } else {
    // The views are the server's here: view 0 is used, and Created_view stays unset so that
    // destroy does not delete it.
    view_() = goos.view(0);
  }

  Goos::View_info vi;
  r = view().info(&vi);
  if (r < 0)
    return r;

  Vq::Cap<Dataspace> slot = cap_alloc.alloc<Dataspace>();
  // Recorded before the check and the server calls, so destroy frees the slot if one of those
  // calls fails.
  _fb.buffer = slot.cap();
  if (!slot.is_valid())
    return -12;

  if (!(vi.flags & ORVEL_VIDEO_VIEW_F_SET_BUFFER)) {
    // The view shows a buffer of the server's own: take that one.
    _fb.buffer_index = vi.buffer_index;
    r = goos.get_static_buffer(vi.buffer_index, slot);
    return r < 0 ? r : 0;
  }

  unsigned bpp = si.pixel.bytes_per_pixel;
  r = goos.create_buffer(bpp * si.width * si.height, slot);
  if (r < 0)
    return r;
  _fb.buffer_index = vq_uint32_t(r);
  _fb.flags |= Created_buffer;

  // vi still holds the server's answer from above, so the fields not set here go back unchanged.
  vi.xpos = 0;
  vi.ypos = 0;
  vi.width = vq_mword_t(si.width);
  vi.height = vq_mword_t(si.height);
  vi.buffer_offset = 0;
  // Rows follow each other without padding: 4 bytes per pixel and a width of 1024 give 4096.
  vi.bytes_per_line = bpp * si.width;
  vi.pixel = si.pixel;
  vi.buffer_index = _fb.buffer_index;
  r = view().set_info(vi);
  if (r < 0)
    return r;
  r = view().stack(Goos::View(), true);
  return r < 0 ? r : 0;
}

long Goos_fb::view_info(Goos::View_info* info) const noexcept { return view().info(info); }

void* Goos_fb::attach_buffer() const noexcept {
  if (!goos().is_valid() || !orvel_global_env)
    return nullptr;
  unsigned long start = 0;
  long r = Rm(orvel_global_env->rm)
               .attach(&start, Dataspace(buffer()).size(), Buffer_attach_flags,
                       Vq::Ipc::Cap<Dataspace>(buffer(), Buffer_rights), 0, Buffer_align);
  return r < 0 ? nullptr : reinterpret_cast<void*>(start);
}

long Goos_fb::refresh(int x, int y, int w, int h) const noexcept { return view().refresh(x, y, w, h); }

void Goos_fb::destroy() noexcept {
  if (!goos().is_valid())
    return;
  // The view and the buffer are deleted through goos, so its capability has to be freed last.
  Goos goos(_fb.goos);
  if (_fb.flags & Created_view)
    goos.delete_view(view());
  if (_fb.flags & Created_buffer)
    goos.delete_buffer(_fb.buffer_index);
  if (buffer().is_valid())
    cap_alloc.free(buffer(), VQ_INVALID_CAP, 0);
  if (_fb.flags & Looked_up_goos)
    cap_alloc.free(goos, VQ_INVALID_CAP, 0);
  reset();
}

}  // namespace Orvel::Util::Video
