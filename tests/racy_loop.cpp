// Deliberately racy: every thread adds into one shared variable without
// synchronisation. ThreadSanitizer must report it, or race detection is off.
#include <cstdio>

int main()
{
    int total = 0;
#pragma omp parallel for num_threads(4)
    for (int i = 0; i < 10000; i++)
        total = total + i;
    std::printf("%d\n", total);
    return 0;
}
