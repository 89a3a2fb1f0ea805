// What every example shares: its one optional argument, the iteration count;
// the work of one iteration; and the check, at the end, that its output
// reached standard output.
#pragma once

#include <err.h>
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>

// The iteration count: the first argument when there is one, a whole decimal
// number from 0 to most, or else fallback. Anything else ends the program
// with status 2.
inline int iteration_count(int argc, char *argv[], int fallback, int most)
{
    if (argc < 2)
        return fallback;
    if (argc > 2)
        errx(2, "uso: %s [iteraciones]", argv[0]);
    char *end = nullptr;
    errno = 0;
    long count = strtol(argv[1], &end, 10);
    if (end == argv[1] || *end != '\0' || errno == ERANGE || count < 0 || count > most)
        errx(2, "número de iteraciones no válido: '%s' (ha de ser un entero de 0 a %d)", argv[1],
             most);
    return (int)count;
}

// Some real arithmetic: steps rounds of a xorshift generator started from
// seed, which no compiler can fold into a formula, so that an iteration's
// time follows steps. The result, below 1000, depends on nothing else.
inline long work(long steps, int seed)
{
    unsigned long x = 88172645463325252UL ^ (unsigned long)seed;
    for (long k = 0; k < steps; k++) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
    }
    return (long)(x % 1000);
}

// Nothing looks at what printf returns; a write that was lost still leaves
// the error flag on stdout, and closing it writes what is left. Returns the
// program's exit status.
inline int finish_output()
{
    errno = 0;
    bool lost = ferror(stdout) != 0;
    if (fclose(stdout) != 0)
        lost = true;
    if (lost) {
        if (errno != 0)
            warn("error al escribir la salida estándar");
        else
            warnx("error al escribir la salida estándar");
        return 1;
    }
    return 0;
}
