// Naming where a construct is in the program, from the address its
// recorder saw and the debug information of the file it is in.
#pragma once

#include <string>

#include "run.hpp"

// Fills in the source file, line and function of every region and loop of
// `run` whose recorder gave its address, as far as the ELF file there says:
// file and line from its debug information, the function from it or from
// the symbol table; nothing when the file is gone or is not ELF.
void locate_code(Run &run);

// The function a symbol names as its source has it: a C++ name demangled,
// and code the compiler outlined from a function (a parallel region's
// body: main._omp_fn.0 on g++, main.omp_outlined on clang) named by that
// function. A symbol that is not a name of either kind is kept whole.
std::string source_function(const std::string &symbol);

// Takes the file and line from each region whose located call cannot be
// its own: an optimising clang may start several regions of a function
// from one call of the runtime, whose line is one region's at best. A call
// is shared where a loop or a nested region inside one of its regions, in
// the same function, is on an earlier line than the call's, or where its
// regions have their insides in different places. Such a region keeps its
// function and is marked shared_call. locate_code does it last.
void forget_shared_calls(Run &run);
