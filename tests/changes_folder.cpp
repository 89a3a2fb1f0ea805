// A region, then a change of working folder, to the one its argument
// names, before the program ends and the recorder writes the timeline.
#include <omp.h>
#include <unistd.h>

int main(int argc, char *argv[])
{
    int threads = 0;
#pragma omp parallel default(none) shared(threads)
    {
#pragma omp atomic
        threads++;
    }
    if (argc != 2 || chdir(argv[1]) != 0)
        return 2;
    return threads == omp_get_max_threads() ? 0 : 1;
}
