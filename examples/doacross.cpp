// A doacross loop: a prefix sum, in which each iteration adds its own
// value to the sum of every iteration before it. The values are worked out
// in parallel, as in any dynamic loop; then each iteration waits for the
// one before it to have written its prefix (depend(sink: i - 1)), writes
// its own, and tells the next one so (depend(source)). The last prefix is
// the whole sum, the same as the ordered example's.
#include "example.hpp"

namespace {

long prefijo[10000];

}  // namespace

int main(int argc, char *argv[])
{
    int n = iteration_count(argc, argv, 100, 10000);

#pragma omp parallel for default(none) shared(n, prefijo) ordered(1) schedule(dynamic, 2)
    for (int i = 0; i < n; i++) {
        long value = work(1000L * (i + 1), i);
#pragma omp ordered depend(sink : i - 1)
        prefijo[i] = (i > 0 ? prefijo[i - 1] : 0) + value;
#pragma omp ordered depend(source)
    }

    printf("suma = %ld\n", n > 0 ? prefijo[n - 1] : 0L);
    return finish_output();
}
