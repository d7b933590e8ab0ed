/* Graphics output and the frame-buffer object through libc.so's flat functions, against
   the host test's fake graphics server "fb". Case in argv[1]; the frame-buffer case takes
   the name to set up from in argv[2] and "exhaust" in argv[3] to use up every slot first. */
#include <orvel/c/goos.h>
#include <orvel/c/goos_fb.h>
#include <orvel/c/rm.h>
#include <orvel/util/cap_alloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "periph_env.h"

/* Runs the video goos calls and the frame-buffer helper object and prints each result, so the
   output is what gets judged. main picks a case. case_goos takes one server capability through its
   calls in order, with the view made by create_view reused by the later view calls. case_fb sets
   up a single object, maps and refreshes it if setup succeeded, then destroys it twice and looks
   at which capability slots came back. */
static void print_view(char const *what, long r, orvel_video_view_t const *v) {
  printf("%s %ld goos=%lx idx=%d\n", what, r, v->goos, v->idx);
}

static int case_goos(vq_cap_idx_t fb) {
  orvel_video_goos_info_t si;
  /* Zeroed so that a field the call leaves unwritten prints as 0, not as stack contents. */
  memset(&si, 0, sizeof si);
  long r = orvel_video_goos_info(low_bits_set(fb), &si);
  printf("info %ld %lux%lu flags=%x views=%u buffers=%u bpp=%u\n", r, si.width, si.height, si.flags,
         si.num_static_views, si.num_static_buffers, si.pixel.bytes_per_pixel);
  printf("info-short %ld\n", orvel_video_goos_info(fb, &si));

  vq_cap_idx_t b1 = orvel_util_cap_alloc(), b2 = orvel_util_cap_alloc();
  r = orvel_video_goos_get_static_buffer(low_bits_set(fb), 2, b1);
  printf("get_static_buffer %ld size=%lu\n", r, orvel_ds_size(b1));
  r = orvel_video_goos_create_buffer(fb, 0x3000, b2);
  printf("create_buffer %ld size=%lu\n", r, orvel_ds_size(b2));

  /* The 77 is a marker: if it still shows in the output, create_view did not write the index. */
  orvel_video_view_t v = {0, 77}, v2, v3;
  r = orvel_video_goos_create_view(low_bits_set(fb), &v);
  print_view("create_view", r, &v);
  /* Recognisable values again: a refused call that leaves the view alone prints goos=1 idx=2. */
  orvel_video_view_t kept = {1, 2};
  r = orvel_video_goos_create_view(fb, &kept);
  print_view("create_view-refused", r, &kept);
  r = orvel_video_goos_get_view(low_bits_set(fb), 3, &v2);
  print_view("get_view", r, &v2);
  r = orvel_video_goos_get_view(VQ_INVALID_CAP, 3, &v3);
  print_view("get_view-invalid", r, &v3);

  orvel_video_view_info_t vi;
  memset(&vi, 0, sizeof vi);
  /* From here on the view calls also get a goos handle that went through low_bits_set. */
  v.goos = low_bits_set(v.goos);
  r = orvel_video_view_get_info(&v, &vi);
  printf("view_info %ld flags=%lx pos=%ld,%ld size=%ldx%ld bofs=%lx bpl=%lu bpp=%u buffer=%u\n", r, vi.flags,
         vi.xpos, vi.ypos, vi.width, vi.height, vi.buffer_offset, vi.bytes_per_line, vi.pixel.bytes_per_pixel,
         vi.buffer_index);
  orvel_video_view_info_t untouched = vi;
  r = orvel_video_view_get_info(&v, &untouched);
  printf("view_info-short %ld\n", r);
  printf("view_set_info %ld\n", orvel_video_view_set_info(&v, &vi));
  printf("view_set_viewport %ld\n", orvel_video_view_set_viewport(&v, -3, 4, 640, 480, 0x100));
  printf("view_stack %ld\n", orvel_video_view_stack(&v, NULL, 1));
  printf("view_stack-pivot %ld\n", orvel_video_view_stack(&v, &v2, 0));
  printf("view_refresh %ld\n", orvel_video_view_refresh(&v, 1, 2, 3, 4));
  printf("refresh %ld\n", orvel_video_goos_refresh(low_bits_set(fb), 5, 6, 7, 8));
  printf("delete_buffer %ld\n", orvel_video_goos_delete_buffer(low_bits_set(fb), 7));
  /* Deleted last, because the calls above still use v. */
  printf("delete_view %ld\n", orvel_video_goos_delete_view(low_bits_set(fb), &v));
  return 0;
}

static int case_fb(char const *name, int exhaust) {
  static vq_cap_idx_t taken[4096];
  /* Counts valid slots only. The failed allocation that ends the loop is stored in taken[n] but
     not counted, so the loop that frees them skips it. */
  int n = 0;
  if (exhaust)
    while (n < 4096 && !vq_is_invalid_cap(taken[n] = orvel_util_cap_alloc()))
      ++n;

  orvel_util_video_goos_fb_t fb;
  /* A non-zero fill, so zeros printed after setup were written by setup. */
  memset(&fb, 0x5a, sizeof fb);
  long r = orvel_util_video_goos_fb_setup_name(&fb, name);
  printf("setup %ld goos=%lx view=%lx/%d buffer=%lx flags=%x buffer_index=%u\n", r,
         orvel_util_video_goos_fb_goos(&fb), fb.view.goos, fb.view.idx, orvel_util_video_goos_fb_buffer(&fb),
         fb.flags, fb.buffer_index);
  /* Must happen before the slot check at the end, which needs two allocations to succeed. Without
     "exhaust" n is 0 and nothing is freed. */
  for (int i = 0; i < n; ++i)
    orvel_util_cap_free(taken[i]);

  if (r == 0) {
    orvel_video_view_info_t vi;
    r = orvel_util_video_goos_fb_view_info(&fb, &vi);
    printf("view_info %ld size=%ldx%ld bpl=%lu buffer=%u\n", r, vi.width, vi.height, vi.bytes_per_line,
           vi.buffer_index);
    unsigned char *p = orvel_util_video_goos_fb_attach_buffer(&fb);
    /* The mask is 2 MiB minus 1: 0x40200000 gives 1, 0x40201000 gives 0. A null pointer also gives
       1, so read both values together. */
    printf("attach_buffer %s aligned-2M %d\n", p ? "ok" : "null", ((unsigned long)p & 0x1fffff) == 0);
    if (p) {
      for (int i = 0; i < 16; ++i)
        p[i] = (unsigned char)(0xc0 + i);
      vq_cap_idx_t ds;
      printf("detach %d\n", orvel_rm_detach_srv(env_rm(), (vq_umword_t)p, &ds, VQ_BASE_TASK_CAP));
    }
    printf("refresh %ld\n", orvel_util_video_goos_fb_refresh(&fb, 1, 2, 30, 40));
  } else {
    /* Attaching is tried after a failed setup too, so setup has to leave the object in a state
       that attach can handle. */
    printf("attach_buffer %s\n", orvel_util_video_goos_fb_attach_buffer(&fb) ? "ok" : "null");
  }

  /* Saved now because the comparisons below need the values after destroy has run. */
  vq_cap_idx_t buffer = fb.buffer, goos = fb.goos;
  unsigned flags = fb.flags;
  orvel_util_video_goos_fb_destroy(&fb);
  /* What the object took is free again: the next slots handed out are those. */
  vq_cap_idx_t s1 = orvel_util_cap_alloc(), s2 = orvel_util_cap_alloc();
  /* Two slots are allocated because the object can hold two, buffer and goos; a match with either
     one counts as free. */
  printf("destroyed: buffer slot %s", vq_is_invalid_cap(buffer) ? "none" : s1 == buffer || s2 == buffer ? "free" : "kept");
  if (flags & ORVEL_UTIL_VIDEO_GOOS_FB_F_GOOS)
    printf(", goos slot %s", s1 == goos || s2 == goos ? "free" : "kept");
  printf("\n");
  orvel_util_video_goos_fb_destroy(&fb); /* again: nothing left to give back */
  return 0;
}

/* "fb" without a name in argv[2] also ends up as an unknown case, with status 2. */
int main(int argc, char **argv) {
  char const *c = argc > 1 ? argv[1] : "";
  if (!strcmp(c, "goos"))
    return case_goos(named("fb"));
  if (!strcmp(c, "fb") && argc > 2)
    return case_fb(argv[2], argc > 3 && !strcmp(argv[3], "exhaust"));
  printf("unknown case '%s'\n", c);
  return 2;
}
