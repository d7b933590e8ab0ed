/* Message catalogs: this system has none, so every message is its own translation (what
   GNU gettext does when no catalog is found). The domain functions remember nothing. */
#include <libintl.h>
#include <stddef.h>

char *gettext(const char *msgid) { return (char *)msgid; }
char *dgettext(const char *domain, const char *msgid) {
  (void)domain;
  return (char *)msgid;
}
char *dcgettext(const char *domain, const char *msgid, int category) {
  (void)domain;
  (void)category;
  return (char *)msgid;
}
char *ngettext(const char *msgid, const char *plural, unsigned long n) {
  return (char *)(n == 1 ? msgid : plural);
}
char *dngettext(const char *domain, const char *msgid, const char *plural, unsigned long n) {
  (void)domain;
  return ngettext(msgid, plural, n);
}
char *dcngettext(const char *domain, const char *msgid, const char *plural, unsigned long n,
                 int category) {
  (void)domain;
  (void)category;
  return ngettext(msgid, plural, n);
}

static char current_domain[] = "messages";

char *textdomain(const char *domain) {
  (void)domain;
  return current_domain;
}
char *bindtextdomain(const char *domain, const char *dir) {
  (void)domain;
  return (char *)dir;
}
char *bind_textdomain_codeset(const char *domain, const char *codeset) {
  (void)domain;
  return (char *)codeset;
}
