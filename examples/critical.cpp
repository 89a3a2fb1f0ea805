// One sum four ways, each in a schedule(dynamic, 2) loop of its own:
// inside a critical, where the threads take turns at the whole iteration;
// with an atomic update of the sum alone; with a reduction, where each
// thread adds up its own part and the parts are combined at the end; and
// under an omp_lock_t, which is a critical the program holds by hand.
// All four print the same sum.
#include <omp.h>

#include "example.hpp"

int main(int argc, char *argv[])
{
    int n = iteration_count(argc, argv, 100, 10000);
    long con_critical = 0, con_atomic = 0, con_reduction = 0, con_lock = 0;

#pragma omp parallel for default(none) shared(n, con_critical) schedule(dynamic, 2)
    for (int i = 0; i < n; i++) {
#pragma omp critical
        con_critical += work(100L * (i + 1), i);
    }

#pragma omp parallel for default(none) shared(n, con_atomic) schedule(dynamic, 2)
    for (int i = 0; i < n; i++) {
        long value = work(100L * (i + 1), i);
#pragma omp atomic
        con_atomic += value;
    }

#pragma omp parallel for default(none) shared(n) reduction(+ : con_reduction) schedule(dynamic, 2)
    for (int i = 0; i < n; i++)
        con_reduction += work(100L * (i + 1), i);

    omp_lock_t lock;
    omp_init_lock(&lock);
#pragma omp parallel for default(none) shared(n, con_lock, lock) schedule(dynamic, 2)
    for (int i = 0; i < n; i++) {
        omp_set_lock(&lock);
        con_lock += work(100L * (i + 1), i);
        omp_unset_lock(&lock);
    }
    omp_destroy_lock(&lock);

    printf("suma con critical = %ld\n", con_critical);
    printf("suma con atomic = %ld\n", con_atomic);
    printf("suma con reduction = %ld\n", con_reduction);
    printf("suma con lock = %ld\n", con_lock);
    return finish_output();
}
