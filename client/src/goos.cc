// Graphics-output client: the screen's operations and those of its views.
#include <orvel/goos.hpp>

namespace Orvel {

namespace Go = Proto::Goos;

long Goos::info(Info* info) const noexcept { return Go::info::call(*this, *info, vq_utcb_wrap()); }

long Goos::get_static_buffer(unsigned idx, Vq::Cap<Dataspace> buffer) const noexcept {
  return Go::get_static_buffer::call(*this, idx, buffer, vq_utcb_wrap());
}

long Goos::create_buffer(unsigned long size, Vq::Cap<Dataspace> buffer) const noexcept {
  return Go::create_buffer::call(*this, size, buffer, vq_utcb_wrap());
}

long Goos::create_view(View* view) const noexcept {
  long r = Go::create_view::call(*this, vq_utcb_wrap());
  // The server answers with the new view's index, and the handle is filled only then; on failure
  // *view stays as it was and r carries the error.
  if (r >= 0)
    *view = View(*this, unsigned(r));
  return r;
}

long Goos::delete_buffer(unsigned idx) const noexcept { return Go::delete_buffer::call(*this, idx, vq_utcb_wrap()); }

// Sends the index alone, so view must be one of this screen's.
long Goos::delete_view(View const& view) const noexcept {
  return Go::delete_view::call(*this, vq_uint32_t(view.index()), vq_utcb_wrap());
}

// The casts keep the bit pattern of negative values: x = -1 travels as 0xffffffff.
long Goos::refresh(int x, int y, int w, int h) const noexcept {
  return Go::refresh::call(*this, vq_uint32_t(x), vq_uint32_t(y), vq_uint32_t(w), vq_uint32_t(h), vq_utcb_wrap());
}

long Goos::View::info(View_info* info) const noexcept {
  return Go::view_info::call(goos(), vq_uint32_t(index()), *info, vq_utcb_wrap());
}

long Goos::View::set_info(View_info const& info) const noexcept {
  return Go::view_set_info::call(goos(), vq_uint32_t(index()), info, vq_utcb_wrap());
}

long Goos::View::set_viewport(int x, int y, int w, int h, unsigned long bofs) const noexcept {
  // The braces zero what is not set below. flags names position and buffer offset as the parts to
  // change, so the zeroed pixel format and buffer_index are not offered as new values.
  View_info vi{};
  vi.flags = ORVEL_VIDEO_VIEW_F_SET_POSITION | ORVEL_VIDEO_VIEW_F_SET_BUFFER_OFFSET;
  vi.xpos = x;
  vi.ypos = y;
  vi.width = w;
  vi.height = h;
  vi.buffer_offset = bofs;
  return set_info(vi);
}

// Both indices are sent to this view's screen, so pivot's own selector plays no part; behind
// travels as one byte, 0 or 1.
long Goos::View::stack(View const& pivot, bool behind) const noexcept {
  return Go::view_stack::call(goos(), vq_uint32_t(index()), vq_uint32_t(pivot.index()), vq_uint8_t(behind),
                              vq_utcb_wrap());
}

long Goos::View::refresh(int x, int y, int w, int h) const noexcept {
  return Go::view_refresh::call(goos(), vq_uint32_t(index()), vq_uint32_t(x), vq_uint32_t(y), vq_uint32_t(w),
                                vq_uint32_t(h), vq_utcb_wrap());
}

}  // namespace Orvel
