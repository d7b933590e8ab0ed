/* Needed by the program and by libsearch_user.so. */
int search_shared_value(void) { return 3; }
