/* The game module, with its main() renamed: the tests call scan_options. */
#define main kavro_main
#include "../../src/kavro.cpp"
