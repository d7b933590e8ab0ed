/* The library of the start-up tests: its finaliser reports itself once announced. */
#pragma once
void start_lib_announce(void);
