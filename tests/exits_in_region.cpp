// A program that exits inside a region: a team of four runs loops of
// dynamic chunks, each thread going on to the next without waiting, and
// thread 0 calls exit() after its last while the others may still be in
// theirs. Prints one line, and exits with 0.
#include <omp.h>

#include <cstdio>
#include <cstdlib>

namespace {

void leave()
{
    std::printf("sale dentro de la región\n");
    std::fflush(stdout);
    std::exit(0);
}

}  // namespace

int main()
{
    long sum = 0;
#pragma omp parallel num_threads(4) default(none) reduction(+ : sum)
    {
        for (int loop = 0; loop < 200; loop++) {
#pragma omp for schedule(dynamic, 1) nowait
            for (int i = 0; i < 100; i++)
                sum += i;
        }
        if (omp_get_thread_num() == 0)
            leave();
    }
    return 1;
}
