/*
 * randshim.cpp: preloaded into the program by the X tests, so that bombs
 * fall where a test wants them.  rand() returns the comma-separated numbers
 * of KAVRO_RAND_SCRIPT in order, then a fixed sequence of its own; srand()
 * changes nothing, so a run never depends on the time it starts.
 */
#include <cstdint>
#include <cstdlib>

static const char *script;
static bool started;
static uint64_t state = 0x2545F4914F6CDD1DULL;

extern "C" int rand(void)
{
    if (!started) {
        script = getenv("KAVRO_RAND_SCRIPT");
        started = true;
    }
    if (script && *script) {
        char *end;
        long v = strtol(script, &end, 10);
        if (end != script) {
            script = *end == ',' ? end + 1 : end;
            return (int)v;
        }
        script = nullptr;
    }
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return (int)((state >> 33) & 0x7fffffff);
}

extern "C" void srand(unsigned int) {}
