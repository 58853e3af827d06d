// count_allocations.h — heap allocations (malloc, calloc, realloc and the aligned forms, which
// operator new uses too) made by the whole process since it started.
#pragma once

#include <cstdint>

extern "C" std::uint64_t counted_allocations();
