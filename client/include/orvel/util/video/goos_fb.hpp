// The frame-buffer object: a view of a screen with a buffer behind it, set up from a name
// in the environment. It remembers what it created, so destroy gives back exactly that.
#pragma once
#include <orvel/c/goos_fb.h>
#include <orvel/goos.hpp>

namespace Orvel::Util::Video {

class Goos_fb {
public:
  enum Flags : unsigned {
    Created_buffer = ORVEL_UTIL_VIDEO_GOOS_FB_F_BUFFER,
    Created_view = ORVEL_UTIL_VIDEO_GOOS_FB_F_VIEW,
    Looked_up_goos = ORVEL_UTIL_VIDEO_GOOS_FB_F_GOOS,
  };

  Goos_fb() noexcept { reset(); }

  // Look `name` up in the environment (its error stays in the graphics selector), then
  // take or create a view and a buffer: 0 or the first error.
  long setup(char const* name) noexcept;
  long view_info(Goos::View_info* info) const noexcept;
  // The buffer attached through the environment's region manager, or null.
  void* attach_buffer() const noexcept;
  long refresh(int x, int y, int w, int h) const noexcept;
  // Deletes the view and the buffer the object created and frees the slots it took.
  void destroy() noexcept;

  Vq::Cap<Dataspace> buffer() const noexcept { return Vq::Cap<Dataspace>(_fb.buffer); }
  Vq::Cap<Goos> goos() const noexcept { return Vq::Cap<Goos>(_fb.goos); }
  Goos::View const& view() const noexcept { return *reinterpret_cast<Goos::View const*>(&_fb.view); }
  unsigned flags() const noexcept { return _fb.flags; }
  unsigned buffer_index() const noexcept { return _fb.buffer_index; }

  static Goos_fb* of(::orvel_util_video_goos_fb_t* fb) noexcept { return reinterpret_cast<Goos_fb*>(fb); }

private:
  void reset() noexcept;
  long init() noexcept;
  Goos::View& view_() noexcept { return *reinterpret_cast<Goos::View*>(&_fb.view); }

  ::orvel_util_video_goos_fb_t _fb;
};

static_assert(sizeof(Goos_fb) == sizeof(::orvel_util_video_goos_fb_t), "Goos_fb is the C object");

}  // namespace Orvel::Util::Video
