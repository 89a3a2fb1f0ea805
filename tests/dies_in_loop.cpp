// A loop whose team a signal ends halfway, before the recorder can write
// its timeline: the thread that takes iteration 60 of 100 raises it, as
// argv[1] names it: "abort" (SIGABRT), "segv" (SIGSEGV) or "kill"
// (SIGKILL); "before" kills the program with SIGKILL before any region.
#include <omp.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char *argv[])
{
    const char *how = argc == 2 ? argv[1] : "abort";
    printf("empieza\n");
    fflush(stdout);
    if (strcmp(how, "before") == 0)
        kill(getpid(), SIGKILL);
    long sum = 0;
#pragma omp parallel for default(none) shared(how) reduction(+ : sum) schedule(dynamic, 5)
    for (int i = 0; i < 100; i++) {
        if (i == 60) {
            if (strcmp(how, "segv") == 0)
                raise(SIGSEGV);
            else if (strcmp(how, "kill") == 0)
                kill(getpid(), SIGKILL);
            else
                abort();
        }
        sum += i;
    }
    printf("suma = %ld\n", sum);
    return 0;
}
