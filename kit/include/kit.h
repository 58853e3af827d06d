// kit.h — the platform the programs run on: window, back buffer, pictures, text and keys.
//
// What it does, and no more:
// - Every operation that can fail returns -1, and -1 is safe to pass back in: an operation given a
//   failure value does nothing harmful. Reasons for failures go to Log.txt, written afresh at
//   every start in the working directory.
// - One screen a process, 1 to 4096 pixels a side, of 16 or 24 bits of colour as the display's
//   depth decides; one running copy of any program using the kit per display (per user and
//   session on Windows, per site on the web). Operations are for one thread.
// - Pictures: JPEG only, told by content; refused above 64 MiB of file, 8192 pixels a side,
//   16 Mi pixels, 500 scans, 24 million units of decoding work or 48 MiB of decoder memory.
// - Text: Shift-JIS (code page 932), one line a call of at most 256 characters, in one font of
//   16-pixel 1-bit glyphs, found within 5 s of the start or given up.
// - Keys: DirectInput scan codes 0 to 255, as they were at the last ProcessMessage.
// - Present: paced by a timer at the display's refresh rate; there is no vertical blank.
// What these bounds cost on a machine is measured in docs/kit.md.
#pragma once

// Drawing targets for SelectDrawTarget.
constexpr int KIT_SCREEN_FRONT = -4;  // draws show at once; the target after start-up
constexpr int KIT_SCREEN_BACK = -2;   // draws show only through PresentBackBuffer

// Key codes are DirectInput keyboard scan codes.
constexpr int KEY_ESCAPE = 1;
constexpr int KEY_F1 = 59;
constexpr int KEY_F2 = 60;
constexpr int KEY_F3 = 61;

// Before start-up.
int ChangeWindowMode(int windowed);  // 1 windowed, 0 full screen (the default); returns 0
// Records the size, 1 to 4096 pixels a side; -1 for any other, a negative refresh_rate, or once
// started. colour_bits and refresh_rate are accepted and ignored: the screen takes the display's
// depth and rate.
int RequestScreenMode(int width, int height, int colour_bits, int refresh_rate);

// Life cycle.
int StartKit();  // 0, or -1 when the platform cannot start (nothing to shut down then)
// Closes the window if still open and releases everything; returns 0, or -1 for a headless run
// that could not save every frame it was asked to.
int EndKit();
int ProcessMessage();  // 0 to go on; -1 once the window has been closed, and from then on
// Suspends the calling thread, nothing more: for at least the time asked and, once a frame has
// been presented, on to the next tick of the refresh timer, so that a present straight after it
// shows at once and the thread wakes once for the two.
void Sleep(int milliseconds);

// Drawing. Colours are packed pixels of the screen's format, made by ColourValue.
int SelectDrawTarget(int target);               // KIT_SCREEN_FRONT or KIT_SCREEN_BACK
int ColourValue(int red, int green, int blue);  // each 0 to 255; never fails
int ClearDrawTarget();                          // fills the target with black
// Handle, or -1 when missing or undecodable. flags is accepted and ignored. Refused, with the
// reason in Log.txt: a file over 64 MiB, over 8192 pixels a side or 16 Mi pixels, over 500 scans,
// or over 24 million units of decoding work: a scan costs, for each block it covers, 2 plus the
// coefficients of its band (16 times that when arithmetic-coded), the output 2 a pixel; a
// 4096 x 1920 greyscale picture of one scan is at the bound. A progressive picture held whole may
// take at most 48 MiB of the decoder's memory (2 bytes a coefficient). A quit request stops a
// load, which then fails.
int LoadPicture(const char *path, int flags);
// Opaque and clipped; -1 for a handle that names no picture. transparent is accepted and ignored.
int DrawPicture(int x, int y, int handle, int transparent);
// Shift-JIS, one line, no background, at most its first 256 characters (a double-byte character
// counts as one); -1 without a font. edge_colour is accepted and ignored.
int DrawString(int x, int y, const char *text, int colour, int edge_colour);
// Waits for the next tick of a timer at the display's refresh rate (there is no real vertical
// blank to wait for), or takes the one a Sleep just ended on, then shows the back buffer, which
// keeps its content.
int PresentBackBuffer();

// Input.
// 1 if the key was down when ProcessMessage last ran, else 0; key_code is 0 to 255.
int KeyState(int key_code);
