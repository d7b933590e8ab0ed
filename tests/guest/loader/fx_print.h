/* Printing from fixture libraries: the loader's own formatter on descriptor 1, which its
   file system gives to the console. */
#pragma once
void _dl_dprintf(int fd, const char *format, ...);
#define fx_print(...) _dl_dprintf(1, __VA_ARGS__)
