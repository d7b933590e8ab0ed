/* Prints a greeting; returns the number of characters printed. */
int greet(char const *who);
