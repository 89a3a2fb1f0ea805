// Critical sections and locks as a learner's program has them, for a
// recorder to see each wait and each hold: a critical in a dynamic loop, a
// named critical, an omp_lock_t and an omp_nest_lock_t taken twice over,
// each by every thread of a team of three. Prints the sums, the same in
// every run, for a check that the recorder changed nothing.
#include <omp.h>
#include <stdio.h>

int main()
{
    long in_critical = 0, in_named = 0, in_lock = 0, in_nest = 0;
    omp_lock_t lock;
    omp_nest_lock_t nest;
    omp_init_lock(&lock);
    omp_init_nest_lock(&nest);
#pragma omp parallel num_threads(3) default(none)                                                  \
    shared(in_critical, in_named, in_lock, in_nest, lock, nest)
    {
#pragma omp for schedule(dynamic, 2)
        for (int i = 0; i < 30; i++) {
#pragma omp critical
            in_critical += i;
        }
        for (int k = 0; k < 4; k++) {
#pragma omp critical(tally)
            in_named += k;
        }
        omp_set_lock(&lock);
        in_lock += omp_get_thread_num() + 1;
        omp_unset_lock(&lock);
        omp_set_nest_lock(&nest);
        omp_set_nest_lock(&nest);
        in_nest += 1;
        omp_unset_nest_lock(&nest);
        omp_unset_nest_lock(&nest);
    }
    omp_destroy_lock(&lock);
    omp_destroy_nest_lock(&nest);
    printf("critical %ld, named %ld, lock %ld, nest %ld\n", in_critical, in_named, in_lock,
           in_nest);
    return 0;
}
