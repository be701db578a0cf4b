/* The real game module, for its tables and grid values, with its main()
 * renamed so that it does not clash with the test's own. */
#define main kavro_main
#include "../src/kavro.cpp"
