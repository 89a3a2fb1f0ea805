// Everything tracemap says about a run, in Spanish words, and how the words
// wrap to a width.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "run.hpp"

// The line above a region's map: the program, its iterations and chunk,
// and the threads that printed lines; the run's label first when
// `labelled`.
std::string heading(const Run &run, const Region &region, bool labelled);

// The drawing's title: `asked` (--title) when there is one, or what its
// runs are.
std::string title(const std::string &asked, const std::vector<Run> &runs);

// What a column of a folded map stands for: "; cada columna, 2 iteraciones".
std::string column_note(long long per_column);

// The line above a loop's map: of a traced run the region's heading, with
// how many iterations a column stands for; of any program the loop's,
// with that only when a column stands for more than one.
std::string map_heading(const Run &run, const Region &region, const Loop &loop,
                        long long per_column, bool labelled);

// One line per thread of the region: what it ran of the loop, in chunks
// (or tramos, or tunetrace's block), and of a traced run its last sum; of
// any program, whether it met the loop at all.
std::vector<std::string> thread_lines(const Run &run, const Region &region, const Loop &loop);

// What survives the loop (tunetrace) or how the partial sums add up
// (blocksum), and that the program's own last line agrees; nothing for
// any other program, which prints no sums to check.
std::vector<std::string> closing_lines(const Run &run, const Region &region);

// The heading above a region's timeline, the lines under it, and the
// legend of its marks in the terminal. The lines: of a team of more than
// one thread, first what holds for every thread ("Cada uno de los 16
// threads: …"), said once, then each thread's own, with only what differs
// from the team; then each lock's.
std::string timeline_heading(const Recording &recording, const Run &run, const Region &region);
std::vector<std::string> timeline_lines(const Region &region, bool chunks_reported);
// "thread 3", or in a league "equipo 3": a row's and a line's name.
std::string thread_label(const Region &region, long long thread);

// What the heading adds when only a window of the region is drawn.
std::string window_note(Span drawn, bool loop);
// The constructs whose end barrier a timeline's waits at a loop's barrier
// ('~') are: loops, sections constructs, or both.
struct LoopBarrierEnds {
    bool loops = false, sections = false;
};
// The legend of a timeline in the terminal: an entry for each mark its
// rows show (`shown` holds them, each once), and the blanks. `chunks` is
// its chunks' entry: "#: chunk", or, when a region's loops are told apart,
// loop_marks_legend(); `ends` names the barrier '~' marks.
std::string terminal_timeline_legend(const std::string &shown, const std::string &chunks,
                                     LoopBarrierEnds ends);
// What stands in the legend for its first entry ("#: chunk") when a
// region's loops are told apart: each mark (as it is drawn) with the
// loops, numbered from 1, whose chunks it marks: "#: chunk del bucle 1 ·
// %: chunk del bucle 2".
std::string loop_marks_legend(const std::vector<std::pair<std::string, std::vector<int>>> &marks);

// A slice of a thread's time, as the SVG names it when pointed at.
std::string slice_description(const Slice &slice);

// What the SVG image says along its axes and in its legends.
extern const char svg_iteration_axis[];
extern const char svg_time_axis[];

// The map's legend: its thread's colour for the iterations a thread ran,
// one rectangle per chunk where the chunk size is known and per tramo
// where it is not, and the row's background for those it did not.
std::string svg_ran_legend(bool chunks_known, bool chunks_unknown);
extern const char svg_not_ran_legend[];
extern const char svg_derived_legend[];

// A mark of the timeline as its legend names it; a wait by its barrier,
// a loop's by the constructs `ends` says it ends.
std::string svg_mark_legend(Activity activity, Barrier barrier = Barrier::single,
                            LoopBarrierEnds ends = {true, false});

// The two blanks of a timeline's row: the row's background inside the
// thread's implicit task, white outside it.
std::string svg_in_task_legend(Program program);
extern const char svg_outside_task_legend[];
extern const char svg_cut_legend[];

// A slice of a thread's time as the SVG names it when pointed at: a wait
// by the barrier it waited at, which ends a sections construct if
// `ends_sections`.
std::string svg_slice_title(const Slice &slice, bool ends_sections = false);
// What a task of one of the region's taskloops did, after its title, by
// task: ", del taskloop de tl.c:8: iteraciones 16–23".
std::map<long long, std::string> taskloop_task_titles(const Region &region);

// What a page of several adds to the drawing's title: " (página 2 de 3)";
// and what heads it alone when the title would take too much of it.
std::string svg_page_words(int page, int pages);
std::string svg_page_alone(int page, int pages);
// What follows the heading of a region that a page goes on with.
extern const char svg_going_on[];

// What is said on standard error when the picture does not fit its slide
// with letters and rows of their lowest sizes: the pages it went on, by
// their paths.
std::string svg_on_pages(int width, int height, int font_size, int row,
                         const std::vector<std::string> &paths);

// A chunk of a loop's map, as the SVG names it when pointed at: its
// iterations, and of a traced run its thread's sum after them.
std::string svg_chunk_title(const Run &run, const Region &region, const LoopChunk &chunk);

// Iterations of one thread's row drawn as one rectangle, as the SVG names
// them when pointed at: a loop's chunk, or the stretch many fill, whose
// sums are too many to name.
std::string svg_stretch_title(const LoopChunk &stretch);

// Of any OpenMP program, seen through its timeline: the line above it all
// (the program, its runtime, its regions and loops, and what the recorder
// cannot see), each region's line (where it is, its team) and each loop's
// (where it is, its schedule, what its chunks show). A traced run has
// neither of the first two: its map's heading says what it is. Among
// several runs, `labelled` puts the run's label first.
// With `schedules` (a timeline drawn without the maps, whose headings
// name them), a region's line names its loops' schedules.
std::string program_heading(const Run &run, bool labelled = false);
// The lines above runs drawn together: each run's program_heading, with
// its label among several; said once, without a label, when every run's
// is the same (one program, runtime and count of regions and loops, run
// under several settings). Empty for traced runs.
std::vector<std::string> program_headings(const std::vector<Run> &runs);
std::string region_heading(const Run &run, const Region &region, bool labelled = false,
                           bool schedules = false);
std::string loop_heading(const Region &region, const Loop &loop);

// A loop's schedule as its clause says it, "schedule(dynamic, 4)", or
// "sections" for a sections construct; empty
// when the runtime did not say.
std::string schedule_words(const Loop &loop);

// Where a construct is, as compared runs are matched: its file and line,
// or what names it without debug information; empty when the recorder did
// not say.
std::string place_of(const Code &code);

// What `run` lacks of a compared run, `other`, in one line: its region
// `region`, or the loop `loop` of its region `region`.
std::string lacking_region(const Run &run, const Run &other, const Region &region);
std::string lacking_loop(const Run &run, const Run &other, const Region &region, const Loop &loop);

// What a terminal's drawing of the first `drawn` regions left out of
// `run`: `undrawn` regions of it, and how to draw one. With `labelled`, of
// one of several runs.
std::string undrawn_regions(const Run &run, std::size_t undrawn, std::size_t drawn, bool labelled);

// The labels of compared runs of any program that no --label names: what
// differs between them, of the schedules of their loops, their teams, the
// program and its runtime; the file's `names` only beside that, where
// nothing of it differs.
std::vector<std::string> differing_labels(const std::vector<Run> &runs,
                                          const std::vector<std::string> &names);
extern const char derived_chunks_legend[];

// Where a construct is: "guided.cpp:20, en main", "en main" (with no debug
// information, or from a call shared with other regions), or the file and
// address when nothing names it; empty when the recorder did not say.
std::string code_words(const Code &code);

// "el critical de lab2.c:17", "el lock de lab2.c:20": a lock where a thread
// took it, by its kind, a critical's name and its line.
std::string lock_words(const Lock &lock);
