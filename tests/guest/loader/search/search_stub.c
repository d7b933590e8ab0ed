/* Link-time stand-in: only its SONAME matters (it becomes the program's DT_NEEDED entry);
   the loader never maps this file. */
int search_stub_marker;
