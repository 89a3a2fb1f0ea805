// A loop whose result is printed without a final new line, as a student's
// printf("suma = %d", suma) often is.
#include <cstdio>

int main()
{
    long suma = 0;
#pragma omp parallel for default(none) reduction(+ : suma) schedule(dynamic, 3)
    for (int i = 0; i < 30; i++)
        suma += i;
    std::printf("suma = %ld", suma);
    return 0;
}
