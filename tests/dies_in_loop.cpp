// A loop whose team a signal ends halfway, before the recorder can write
// its timeline: the thread that takes iteration 60 of 100 raises it, as
// argv[1] names it: "abort" (SIGABRT), "segv" (SIGSEGV) or "kill"
// (SIGKILL). "before" kills the program with SIGKILL before any region;
// "fork" runs the loop whole, then forks a child that runs a region of
// its own and exits, and aborts once the child has ended. "named" first
// runs a loop outside every region, then aborts as "abort" does, its loop
// adding to a total in a critical named suma.
#include <omp.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char *argv[])
{
    const char *how = argc == 2 ? argv[1] : "abort";
    bool forks = strcmp(how, "fork") == 0;
    printf("empieza\n");
    fflush(stdout);
    if (strcmp(how, "before") == 0)
        kill(getpid(), SIGKILL);
    bool named = strcmp(how, "named") == 0;
    long total = 0;
    if (named) {
#pragma omp for schedule(dynamic, 5)
        for (int i = 0; i < 10; i++)
            total += i;
    }
    long sum = 0;
#pragma omp parallel for default(none) shared(how, forks, named, total) reduction(+ : sum)         \
    schedule(dynamic, 5)
    for (int i = 0; i < 100; i++) {
        if (named) {
#pragma omp critical(suma)
            total += i;
        }
        if (i == 60 && !forks) {
            if (strcmp(how, "segv") == 0)
                raise(SIGSEGV);
            else if (strcmp(how, "kill") == 0)
                kill(getpid(), SIGKILL);
            else
                abort();
        }
        sum += i;
    }
    // One thread in the child: a runtime's team does not survive a fork.
    pid_t child = fork();
    if (child == 0) {
        long other = 0;
#pragma omp parallel for default(none) reduction(+ : other) schedule(dynamic, 1) num_threads(1)
        for (int i = 0; i < 1000; i++)
            other += i;
        printf("hijo: %ld\n", other);
        return 0;
    }
    waitpid(child, nullptr, 0);
    printf("suma = %ld\n", sum + total);
    fflush(stdout);
    abort();
}
