// line_cutter.h — how a Shift-JIS message divides into characters and lines of LINE_CHARS.
#pragma once

constexpr int LINE_CHARS = 30;
constexpr int LINE_SCRATCH_BYTES = 2 * LINE_CHARS + 1;

// The line being drawn; overwritten by the next call of draw_message_line.
extern char line_scratch[LINE_SCRATCH_BYTES];

// True for 0x81-0x9F and 0xE0-0xFC: the byte and the one after it form one character.
bool is_sjis_lead_byte(unsigned char byte);

// Characters in message, a double-byte character counting once. A lead byte directly before the
// terminator has no trail byte and ends the message.
int count_sjis_chars(const char *message);

// Cuts char_count characters (at most LINE_CHARS) of message, starting after first_char
// characters, into out (LINE_SCRATCH_BYTES long) and terminates it. Returns the bytes copied,
// or -1 when the message has no character at the line's start (out is left untouched).
int cut_message_line(const char *message, int first_char, int char_count, char *out);

// Cuts a line of the program's message into line_scratch and draws it at (text_x, y) in
// text_colour. A line with no character at its start draws nothing.
void draw_message_line(int first_char, int char_count, int y);
