// programs.h — the description of each program, which its entry point hands to the frame.
#pragma once

#include "frame.h"

extern const program_description message_select;
extern const program_description message_window;
extern const program_description message_lines;
extern const program_description message_prefix;
