// A region, then an end that leaves the recorder no time to write its
// timeline: killed by SIGKILL, or with "exit" _exit(139), a status that
// reads as a SIGSEGV's to whoever adds 128 to a signal.
#include <omp.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char *argv[])
{
    int threads = 0;
#pragma omp parallel default(none) shared(threads)
    {
#pragma omp atomic
        threads++;
    }
    printf("%d threads\n", threads);
    fflush(stdout);
    if (argc == 2 && strcmp(argv[1], "exit") == 0)
        _exit(139);
    kill(getpid(), SIGKILL);
    return 1;
}
