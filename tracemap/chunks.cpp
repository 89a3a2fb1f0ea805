/*
 * Refuses a chunk size the trace contradicts, by checking where each thread's stretches of
 * consecutive iterations begin.
 */
#include "map.hpp"

#include <map>

void check_chunk(const Schedule &schedule, int chunk)
{
    if (schedule.program == Program::blocksum)
        throw InputError(0,
                         "blocksum reparte bloques, no chunks: --chunk solo vale para tunetrace");
    std::map<int, int> last_i;  // per thread
    for (const Step &step : schedule.steps) {
        auto last = last_i.find(step.thread);
        // With chunk 4, a thread's steps 4, 5, 6, 7, 12 start stretches at 4 and 12, both
        // accepted; a jump from 5 to 7 starts one at 7, which is refused.
        bool starts_run = last == last_i.end() || step.i != last->second + 1;
        if (starts_run && step.i % chunk != 0)
            throw InputError(step.line,
                             "el thread " + std::to_string(step.thread) +
                                 " empieza un tramo en la iteración " + std::to_string(step.i) +
                                 ", pero con chunks de " + std::to_string(chunk) +
                                 " todo tramo empieza en un múltiplo de " + std::to_string(chunk));
        last_i[step.thread] = step.i;
    }
}
