// blocksum: a team sums contiguous blocks of an array, one block per thread,
// adds each partial sum with one atomic update, and the master prints the
// total. Up to four elements the region runs on a single thread.
#include <omp.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

constexpr int MAX_BLOCKSUM_ITEMS = 20;
constexpr int PARALLEL_THRESHOLD = 4;

int main(int argc, char *argv[])
{
    int a[MAX_BLOCKSUM_ITEMS];
    int n;
    int suma = 0;

    if (argc <= 1) {
        fwrite("[ERROR]-Falta iteraciones\n", 1, 26, stderr);
        exit(-1);
    }

    // strtol saturates at the range of long; saturate again at the range of
    // int so that a huge count never wraps around to a small one.
    long leido = strtol(argv[1], nullptr, 10);
    n = leido > INT_MAX ? INT_MAX : leido < INT_MIN ? INT_MIN : (int)leido;
    if (n > MAX_BLOCKSUM_ITEMS)
        n = MAX_BLOCKSUM_ITEMS;

    for (int i = 0; i < n; i++)
        a[i] = i;

    // a, n and suma are main's and shared; the block bounds and the partial
    // sum, declared inside, belong to each thread.
#pragma omp parallel if (n > PARALLEL_THRESHOLD) default(none) shared(a, n, suma)
    {
        int t = omp_get_thread_num();
        int T = omp_get_num_threads();
        int sumalocal = 0;

        // Blocks of ceil(n / T) iterations in thread order; the last non-empty
        // block takes the rest and any thread after it gets nothing. A static
        // schedule may spread the remainder otherwise, so each thread works
        // out its own bounds. Every bound lies between min(n, 0) and
        // max(n, 0) + T, so none overflows, even for the most negative n.
        int q = n / T;
        if (q * T != n)
            q = q + 1;
        int s = t * q;
        int e = s + q <= n ? s + q : n;

        for (int i = s; i < e; i++) {
            sumalocal = sumalocal + a[i];
            printf(" thread %d suma de a[%d]=%d sumalocal=%d \n", t, i, a[i], sumalocal);
        }

#pragma omp atomic
        suma += sumalocal;

#pragma omp barrier

#pragma omp master
        printf("thread master=%d imprime suma=%d\n", t, suma);
    }

    // Nothing above looks at what printf returns; a write that was lost,
    // here or in the region, still leaves the error flag on stdout.
    errno = 0;
    int perdida = ferror(stdout);
    if (fclose(stdout) != 0)
        perdida = 1;
    if (perdida) {
        if (errno != 0)
            fprintf(stderr, "blocksum: error al escribir la salida estándar: %s\n",
                    strerror(errno));
        else
            fprintf(stderr, "blocksum: error al escribir la salida estándar\n");
        return 1;
    }
    return 0;
}
