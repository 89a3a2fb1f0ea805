/* A learner's lab on schedules: one loop whose iterations cost more as i
 * grows, under schedule(runtime), so that OMP_SCHEDULE chooses how the
 * team shares it. It prints the sum, the same under every schedule, and
 * the size of the team that ran the loop. */
#include <omp.h>
#include <stdio.h>

#define N 48

int main(void)
{
    long sum = 0;
    int team = 0;
#pragma omp parallel for schedule(runtime) reduction(+ : sum)
    for (int i = 0; i < N; i++) {
        long work = 0;
        for (int k = 0; k < i * 1000; k++)
            work += k % 7;
        sum += work;
        if (i == 0)
            team = omp_get_num_threads();
    }
    printf("suma = %ld con %d threads\n", sum, team);
    return 0;
}
