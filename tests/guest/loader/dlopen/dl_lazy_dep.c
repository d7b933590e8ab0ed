/* Sixty-four functions for libdl_lazy.so to bind lazily, found only in its local scope. */
#define F(n) \
  int lazy_f##n(int x) { return x + 1; }
#define F8(n) F(n##0) F(n##1) F(n##2) F(n##3) F(n##4) F(n##5) F(n##6) F(n##7)
F8(1) F8(2) F8(3) F8(4) F8(5) F8(6) F8(7) F8(8)
