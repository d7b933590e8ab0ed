// Graphics-output client (protocol 0x4003): a screen with buffers and views.
#pragma once
#include <orvel/c/goos.h>
#include <orvel/dataspace.hpp>
#include <vq/sys/cap.hpp>
#include <vq/sys/proto/goos.hpp>

namespace Orvel {

class Goos : public Vq::Cap<Goos> {
public:
  using Cap::Cap;
  constexpr Goos(Vq::Cap<Goos> c) : Cap(c) {}

  using Info = Proto::Goos::Screen_info;
  using View_info = Proto::Goos::View_info;

  // A view: the graphics capability and the view's index (-1 when there is none).
  class View {
  public:
    constexpr View() noexcept : _v{VQ_INVALID_CAP, -1} {}
    constexpr View(Vq::Cap<Goos> goos, unsigned idx) noexcept
        : _v{goos.cap(), goos.is_valid() ? int(idx) : -1} {}

    Vq::Cap<Goos> goos() const noexcept { return Vq::Cap<Goos>(_v.goos); }
    int index() const noexcept { return _v.idx; }
    bool is_valid() const noexcept { return goos().is_valid() && _v.idx >= 0; }

    long info(View_info* info) const noexcept;
    long set_info(View_info const& info) const noexcept;
    // Position and size (flags 0x12) and the buffer offset; every other field 0.
    long set_viewport(int x, int y, int w, int h, unsigned long bofs) const noexcept;
    // In front of `pivot`, or behind it; an invalid pivot is none.
    long stack(View const& pivot, bool behind = true) const noexcept;
    long refresh(int x, int y, int w, int h) const noexcept;

    ::orvel_video_view_t* raw() noexcept { return &_v; }

  private:
    ::orvel_video_view_t _v;
  };

  long info(Info* info) const noexcept;
  long get_static_buffer(unsigned idx, Vq::Cap<Dataspace> buffer) const noexcept;
  // Its index, or an error.
  long create_buffer(unsigned long size, Vq::Cap<Dataspace> buffer) const noexcept;
  // Its index, or an error; *view names it on success.
  long create_view(View* view) const noexcept;
  long delete_buffer(unsigned idx) const noexcept;
  long delete_view(View const& view) const noexcept;
  View view(unsigned idx) const noexcept { return View(*this, idx); }
  long refresh(int x, int y, int w, int h) const noexcept;
};

static_assert(sizeof(Goos::View) == sizeof(::orvel_video_view_t), "Goos::View is the C handle");

}  // namespace Orvel
