/* Run-time loading of shared libraries through the Vq runtime's loader (libloader.so):
   dlopen, dlsym, dlclose, dlerror, dladdr and dlinfo. A handle is the library's module
   record, whose first five words have the layout of struct link_map. */
#ifndef _DLFCN_H
#define _DLFCN_H 1

#include <features.h>
#define __need_size_t
#include <stddef.h>

/* Modes of dlopen (the loader's open_flags bits). */
#define RTLD_LAZY	0x00001	/* bind function calls on first use */
#define RTLD_NOW	0x00002	/* bind everything before dlopen returns */
#define RTLD_BINDING_MASK 0x3
#define RTLD_NOLOAD	0x00004	/* only a library that is loaded already */
#define RTLD_GLOBAL	0x00100	/* its symbols join the global scope */
#define RTLD_LOCAL	0
#define RTLD_NODELETE	0x01000	/* never unloaded */

#ifdef __USE_GNU
/* Pseudo handles of dlsym: the first definition after the caller's module, and the
   global scope. */
# define RTLD_NEXT	((void *) -1l)
# define RTLD_DEFAULT	((void *) 0)
#endif

__BEGIN_DECLS

extern void *dlopen (const char *__file, int __mode) __THROWNL;
extern int dlclose (void *__handle) __THROWNL __nonnull ((1));
extern void *dlsym (void *__restrict __handle, const char *__restrict __name)
     __THROW __nonnull ((2));
/* The text of the last failure in this thread, once; null when there was none. */
extern char *dlerror (void) __THROW;

#ifdef __USE_GNU
typedef struct
{
  const char *dli_fname;	/* path of the module holding the address */
  void *dli_fbase;		/* its lowest mapped address */
  const char *dli_sname;	/* nearest symbol at or below the address, or null */
  void *dli_saddr;		/* that symbol's address, or null */
} Dl_info;

/* Non-zero when a loaded module holds the address. */
extern int dladdr (const void *__address, Dl_info *__info) __THROW __nonnull ((2));

/* 0 on success, -1 with a dlerror text otherwise. */
extern int dlinfo (void *__restrict __handle, int __request, void *__restrict __arg)
     __THROW __nonnull ((1, 3));

enum
  {
    RTLD_DI_LINKMAP = 2,	/* struct link_map ** : the module record */
    RTLD_DI_ORIGIN = 6,		/* char * : the directory of the module's path */
    RTLD_DI_TLS_MODID = 9,	/* size_t * : its TLS module index, 0 without TLS */
    RTLD_DI_TLS_DATA = 10	/* void ** : the calling thread's block, or null */
  };
#endif

__END_DECLS

#endif /* dlfcn.h */
