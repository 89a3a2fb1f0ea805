// A region, then as many bytes on standard output as its argument says, in
// lines that are no run's ("0123456789abcde" over and over), as a program
// that prints its own results does.
#include <omp.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char *argv[])
{
    int threads = 0;
#pragma omp parallel default(none) shared(threads)
    {
#pragma omp atomic
        threads++;
    }
    if (argc != 2)
        return 2;
    long long count = strtoll(argv[1], nullptr, 10);
    static char block[65536];
    for (size_t i = 0; i < sizeof block; i++)
        block[i] = "0123456789abcde\n"[i % 16];
    while (count > 0) {
        size_t size = count < static_cast<long long>(sizeof block) ? static_cast<size_t>(count)
                                                                   : sizeof block;
        if (fwrite(block, 1, size, stdout) != size)
            return 1;
        count -= static_cast<long long>(size);
    }
    return fflush(stdout) == 0 && threads == omp_get_max_threads() ? 0 : 1;
}
