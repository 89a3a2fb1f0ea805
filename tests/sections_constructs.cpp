// Sections: a sections construct of three, then one of two with nowait,
// in one region, and a combined parallel sections of four in another.
// libgomp hands each section to one thread of the team; a recorder draws
// it as a chunk of the construct. Prints one line per section, "construct
// section thread", with the thread that ran it, then the sum of what the
// sections added, the same in every run.
#include <omp.h>
#include <stdio.h>

namespace {

constexpr int most = 4;
int ran_by[3][most];
long total = 0;

// Each section notes who ran it and adds its own value.
void run_section(int construct, int section)
{
    ran_by[construct][section] = omp_get_thread_num();
#pragma omp atomic
    total += (construct + 1) * 10 + section;
}

}  // namespace

int main()
{
    for (auto &construct : ran_by)
        for (int &thread : construct)
            thread = -1;
#pragma omp parallel default(none)
    {
#pragma omp sections
        {
#pragma omp section
            run_section(0, 0);
#pragma omp section
            run_section(0, 1);
#pragma omp section
            run_section(0, 2);
        }
#pragma omp sections nowait
        {
#pragma omp section
            run_section(1, 0);
#pragma omp section
            run_section(1, 1);
        }
    }
#pragma omp parallel sections default(none)
    {
#pragma omp section
        run_section(2, 0);
#pragma omp section
        run_section(2, 1);
#pragma omp section
        run_section(2, 2);
#pragma omp section
        run_section(2, 3);
    }
    for (int construct = 0; construct < 3; construct++)
        for (int section = 0; section < most; section++)
            if (ran_by[construct][section] >= 0)
                printf("%d %d %d\n", construct, section, ran_by[construct][section]);
    printf("%ld\n", total);
    return 0;
}
