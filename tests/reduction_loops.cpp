// Reductions and a doacross nest as a learner's program has them: a sum
// with reduction(+: suma) over a parallel loop; a user-defined reduction
// (declare reduction) of a point, over another; and a doacross loop two
// loops deep, ordered(2), whose every iteration waits for the one above it
// and the one to its left. Each in a region of its own, on the team
// OMP_NUM_THREADS asks for. Prints the three results, the same in every
// run, for a check that the recorder changed nothing.
#include <stdio.h>

namespace {

struct Point {
    long x, y;
};

constexpr int rows = 12, columns = 6;
long grid[rows][columns];

// The ordered constructs order the iterations in a way that
// ThreadSanitizer cannot see: the grid is read and written atomically,
// which costs the order nothing.
long cell(int i, int j)
{
    long above = 0, left = 0;
    if (i > 0) {
#pragma omp atomic read
        above = grid[i - 1][j];
    }
    if (j > 0) {
#pragma omp atomic read
        left = grid[i][j - 1];
    }
    return above + left + 1;
}

}  // namespace

#pragma omp declare reduction(mezcla:Point : omp_out.x += omp_in.x, omp_out.y += omp_in.y)         \
    initializer(omp_priv = Point{0, 0})

int main()
{
    long suma = 0;
#pragma omp parallel for default(none) reduction(+ : suma) schedule(dynamic, 50)
    for (int i = 0; i < 1000; i++)
        suma += i;

    Point punto{0, 0};
#pragma omp parallel for default(none) reduction(mezcla : punto) schedule(dynamic, 4)
    for (int i = 0; i < 1000; i++) {
        punto.x += i;
        punto.y -= 2L * i;
    }

#pragma omp parallel default(none) shared(grid)
    {
#pragma omp for ordered(2) schedule(dynamic)
        for (int i = 0; i < rows; i++)
            for (int j = 0; j < columns; j++) {
#pragma omp ordered depend(sink : i - 1, j) depend(sink : i, j - 1)
                {
                    long value = cell(i, j);
#pragma omp atomic write
                    grid[i][j] = value;
                }
#pragma omp ordered depend(source)
            }
    }

    printf("suma %ld, punto %ld %ld, rejilla %ld\n", suma, punto.x, punto.y,
           cell(rows - 1, columns - 1) - 1);
    return 0;
}
