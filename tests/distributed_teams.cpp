// A league of two teams that share one loop of 1000 iterations among them
// (teams distribute parallel for), each team running its share with a team
// of its own. Counts how many times each iteration ran; prints the total,
// the same in every run, and exits with 0 when every iteration ran once.
#include <cstdio>

int main()
{
    const int iterations = 1000;
    static int runs[iterations];
#pragma omp teams num_teams(2) default(none) shared(runs, iterations)
#pragma omp distribute parallel for default(none) shared(runs, iterations)
    for (int i = 0; i < iterations; i++)
        runs[i]++;
    int total = 0;
    bool once = true;
    for (int i = 0; i < iterations; i++) {
        total += runs[i];
        once = once && runs[i] == 1;
    }
    std::printf("%d\n", total);
    return once ? 0 : 1;
}
