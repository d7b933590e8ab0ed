/* Message catalogs of the Vq runtime: there are none, so each function returns the message
   it was given (the plural form chosen by n for the ngettext family). */
#ifndef _LIBINTL_H
#define _LIBINTL_H	1

#include <features.h>

__BEGIN_DECLS

extern char *gettext (const char *__msgid) __THROW;
extern char *dgettext (const char *__domainname, const char *__msgid) __THROW;
extern char *dcgettext (const char *__domainname, const char *__msgid, int __category) __THROW;
extern char *ngettext (const char *__msgid1, const char *__msgid2, unsigned long int __n) __THROW;
extern char *dngettext (const char *__domainname, const char *__msgid1, const char *__msgid2,
			unsigned long int __n) __THROW;
extern char *dcngettext (const char *__domainname, const char *__msgid1, const char *__msgid2,
			 unsigned long int __n, int __category) __THROW;
extern char *textdomain (const char *__domainname) __THROW;
extern char *bindtextdomain (const char *__domainname, const char *__dirname) __THROW;
extern char *bind_textdomain_codeset (const char *__domainname, const char *__codeset) __THROW;

__END_DECLS

#endif /* libintl.h */
