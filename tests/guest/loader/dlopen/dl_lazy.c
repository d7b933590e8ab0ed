/* Calls through sixty-four jump slots, each bound at its first call: every fresh load of
   this library binds 64 times, each lookup walking the whole global scope before it finds
   the definition in the library's own dependency. */
#define D(n) int lazy_f##n(int x);
#define D8(n) D(n##0) D(n##1) D(n##2) D(n##3) D(n##4) D(n##5) D(n##6) D(n##7)
D8(1) D8(2) D8(3) D8(4) D8(5) D8(6) D8(7) D8(8)

#define C(n) s = lazy_f##n(s);
#define C8(n) C(n##0) C(n##1) C(n##2) C(n##3) C(n##4) C(n##5) C(n##6) C(n##7)

int lazy_sum(void) {
  int s = 0;
  C8(1) C8(2) C8(3) C8(4) C8(5) C8(6) C8(7) C8(8)
  return s; /* 64 */
}
