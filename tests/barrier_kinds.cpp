// A barrier of each kind a thread waits at inside a region: a static
// loop's end, which g++ compiles inline and ends with the call a barrier
// construct makes; a single's; a barrier construct; a sections
// construct's; a single's with copyprivate, whose data every thread
// gets; and a barrier construct that ends its region's body, which an
// optimising g++ reaches by a jump at the body's end rather than a call.
// Built with debug information, where the source line of each barrier
// call (or the body's record of its jump) says which it is. Prints the
// sums the constructs made, the same in every run.
#include <omp.h>
#include <stdio.h>

namespace {

constexpr int length = 64;
long values[length];
long single_sum = 0, sections_sum = 0;

}  // namespace

int main()
{
#pragma omp parallel default(none) shared(values, single_sum, sections_sum)
    {
#pragma omp for schedule(static)
        for (int i = 0; i < length; i++)
            values[i] = 3L * i;
#pragma omp single
        for (long value : values)
            single_sum += value;
#pragma omp barrier
#pragma omp sections
        {
#pragma omp section
            {
#pragma omp atomic
                sections_sum += values[1];
            }
#pragma omp section
            {
#pragma omp atomic
                sections_sum += values[2];
            }
        }
    }
    long copied_total = 0;
#pragma omp parallel default(none) reduction(+ : copied_total)
    {
        long copied = 0;
#pragma omp single copyprivate(copied)
        copied = 7;
        copied_total += copied - 7;
    }
    long arrived = 0;
#pragma omp parallel default(none) shared(arrived)
    {
#pragma omp atomic
        arrived += 1;
#pragma omp barrier
    }
    printf("%ld %ld %ld %d\n", single_sum, sections_sum, copied_total, arrived > 0);
    return 0;
}
