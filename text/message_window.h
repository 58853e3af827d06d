// message_window.h — the typewriter: one more character a tick, in lines of LINE_CHARS.
#pragma once

constexpr int MESSAGE_CAPACITY = 150;

// The message box picture and the text inside it.
constexpr int BOX_X = 40;
constexpr int BOX_Y = 340;
constexpr int BOX_TEXT_TOP = 355;
constexpr int BOX_TEXT_END = 455;  // lines are drawn only while their top is above this
constexpr int LINE_PITCH = 20;

// Characters revealed so far, and the index of the line being typed (also the number of lines
// already filled). A new message resets both to 0.
extern int reveal_count;
extern int line_count;

// One tick of typing into lines from first_y down, drawn while their top is above end_y:
// reveals one more character (reveal_count), starts a new line (line_count) when one is full and
// more follow, then draws the full lines and the line being typed.
void type_message(int first_y, int end_y);

// The box picture, then one tick of typing inside it with reveal_count and line_count.
void draw_message_box();

// As draw_message_box, but an empty message draws nothing at all.
void draw_message_window();
