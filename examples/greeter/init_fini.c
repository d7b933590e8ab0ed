/* The program's DT_INIT and DT_FINI functions: nothing to do beyond the arrays, which libc
   runs through the loader. */
void _init(void) {}
void _fini(void) {}
