/* Input-event key codes to characters, US layout. */
#pragma once
#include <vq/sys/compiler.h>

VQ_BEGIN_DECLS
/* The character of key `code` with shift 0 (plain) or 1 (shifted); 255 for the shift
   keys; 0 for codes without a character, codes from 128 on and other shift values. */
unsigned char vqutil_map_event_to_keymap(unsigned code, unsigned shift);
VQ_END_DECLS
