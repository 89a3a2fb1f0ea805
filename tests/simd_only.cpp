// A loop vectorised by #pragma omp simd and nothing else of OpenMP, as a
// student writes one: built with -fopenmp, it never calls the runtime.
#include <cstdio>

int main()
{
    double halves[64];
    double suma = 0;
#pragma omp simd reduction(+ : suma)
    for (int i = 0; i < 64; i++) {
        halves[i] = i * 0.5;
        suma += halves[i];
    }
    std::printf("suma = %g\n", suma);
    return 0;
}
