// Leagues of teams on the host: a teams construct of two teams, and a
// target teams run on the host, each team running a parallel loop of its
// own with a team of two. Each team sums its loop's iterations; prints the
// sums, the same in every run, and exits with 0 when every team ran its
// loop whole.
#include <omp.h>

#include <cstdio>

int main()
{
    int iterations = 30;
    long sums[2][2] = {};
    int teams[2] = {};
#pragma omp teams num_teams(2) default(none) shared(sums, teams, iterations)
    {
        int team = omp_get_team_num();
        if (team == 0)
            teams[0] = omp_get_num_teams();
        long sum = 0;
#pragma omp parallel for num_threads(2) default(none) shared(iterations) reduction(+ : sum)
        for (int i = 0; i < iterations; i++)
            sum += i;
        sums[0][team] = sum;
    }
#pragma omp target teams num_teams(2) default(none) shared(sums, teams) firstprivate(iterations)
    {
        int team = omp_get_team_num();
        if (team == 0)
            teams[1] = omp_get_num_teams();
        long sum = 0;
#pragma omp parallel for num_threads(2) default(none) firstprivate(iterations) reduction(+ : sum)
        for (int i = 0; i < iterations; i++)
            sum += i;
        sums[1][team] = sum;
    }
    std::printf("%ld %ld %ld %ld\n", sums[0][0], sums[0][1], sums[1][0], sums[1][1]);
    long whole = iterations * (iterations - 1) / 2;
    bool ran = true;
    for (int league = 0; league < 2; league++)
        for (int team = 0; team < teams[league]; team++)
            ran = ran && sums[league][team] == whole;
    return ran && teams[0] >= 1 && teams[1] >= 1 ? 0 : 1;
}
