/* The real game module, with its main() renamed so the tests can call it. */
#define main kavro_main
#include "../src/kavro.cpp"
