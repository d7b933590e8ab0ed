/* Calls a function no module defines: loadable lazily, not with RTLD_NOW. */
int missing_function(void);

int call_missing(void) { return missing_function(); }
