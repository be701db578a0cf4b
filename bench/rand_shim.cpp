/*
 * A preloaded rand() for the benchmark: it hands out the values listed in
 * KAVRO_BENCH_RAND (numbers separated by spaces or commas), each shifted left
 * by 8 bits because the game drops the low 8 bits of every draw, and starts
 * over at the end of the list.  srand() does nothing, so every game of a run
 * gets the same bombs.
 */
#include <cstdlib>

static int values[4096];
static int nvalues = -1, next_value;

static void load_values()
{
    const char *s = getenv("KAVRO_BENCH_RAND");
    char *end;

    nvalues = 0;
    while (s && *s && nvalues < int(sizeof values / sizeof values[0])) {
        long v = strtol(s, &end, 10);
        if (end == s) {
            s++;
            continue;
        }
        values[nvalues++] = int(v);
        s = end;
    }
}

extern "C" int rand(void)
{
    if (nvalues < 0)
        load_values();
    if (nvalues == 0)
        return 0;
    int v = values[next_value];
    next_value = (next_value + 1) % nvalues;
    return v << 8;
}

extern "C" void srand(unsigned) {}
