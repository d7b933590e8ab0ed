/* Takes the address of data no module defines: never loadable. */
extern int missing_data;

int *missing_address(void) { return &missing_data; }
