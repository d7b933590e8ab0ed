/* A plain dependency. */
int search_dep_value(void) { return 7; }
