/* The greeter's layout: a program at 0x400000 with exactly these program headers, in this
   order. The TLS header is kept although it covers nothing. */
PHDRS
{
  phdr PT_PHDR PHDRS FLAGS(4);
  interp PT_INTERP FLAGS(4);
  text PT_LOAD FILEHDR PHDRS FLAGS(5);
  data PT_LOAD FLAGS(6);
  dynamic PT_DYNAMIC FLAGS(6);
  tls PT_TLS FLAGS(4);
  eh_frame_hdr PT_GNU_EH_FRAME FLAGS(4);
  aux 0x60000014 FLAGS(4);
}
ENTRY(_start)
SECTIONS
{
  . = 0x400000 + SIZEOF_HEADERS;
  .interp : { *(.interp) } :text :interp
  .gnu.hash : { *(.gnu.hash) } :text
  .dynsym : { *(.dynsym) }
  .dynstr : { *(.dynstr) }
  .rela.dyn : { *(.rela.dyn) *(.rela.got) }
  .rela.plt : { *(.rela.plt) }
  .init : { KEEP(*(.init)) }
  .plt : { *(.plt) }
  .text : { *(.text .text.*) }
  .fini : { KEEP(*(.fini)) }
  .rodata : { *(.rodata .rodata.*) }
  .roorvel_elf_aux : { KEEP(*(.roorvel_elf_aux)) } :text :aux
  .eh_frame_hdr : { *(.eh_frame_hdr) } :text :eh_frame_hdr
  .eh_frame : { KEEP(*(.eh_frame)) } :text
  . = ALIGN(0x10000) + (. & 0xffff);
  .tdata : { *(.tdata .tdata.*) } :data :tls
  .tbss : { *(.tbss .tbss.*) } :data :tls
  .init_array : { KEEP(*(.init_array)) } :data
  .fini_array : { KEEP(*(.fini_array)) }
  .dynamic : { *(.dynamic) } :data :dynamic
  .got : { *(.got) } :data
  .got.plt : { *(.got.plt) }
  .data : { *(.data .data.*) }
  .bss : { *(.bss .bss.*) *(COMMON) }
  /DISCARD/ : { *(.note.GNU-stack) *(.gnu_debuglink) *(.comment) *(.note.*) }
}
