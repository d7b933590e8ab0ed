/* Needs libsearch_shared.so (already needed by the program) and the loader by name. */
int search_shared_value(void);
int search_user_value(void) { return search_shared_value() + 1; }
