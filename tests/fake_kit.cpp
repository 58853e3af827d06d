// fake_kit.cpp — records what the frame and the programs ask of the kit.
#include "fake_kit.h"

#include <cstring>
#include <optional>
#include <stdexcept>

#include "frame.h"
#include "fresh_process.h"
#include "kit.h"

namespace fake {

int start_result = 0;
int picture_handle = 7;
std::vector<Call> calls;

namespace {

std::vector<KeyHold> holds;
int ticks_allowed = 0;
// How many ProcessMessage calls have returned 0, hence the number of the tick in progress; 0
// during start-up.
int tick = 0;

// The reference points into calls, so it holds only until the next record() or reset(); the fakes
// below fill in their fields at once.
Call &record(const char *op) {
    calls.push_back({});
    calls.back().op = op;
    return calls.back();
}

// A run's result as bytes: each string as its length and bytes, each number as it is.
void append(std::string &bytes, const void *data, std::size_t size) {
    bytes.append(static_cast<const char *>(data), size);
}

void append_string(std::string &bytes, const std::string &text) {
    // Written in the machine's own size and byte order, which suits a reader that is the same
    // program in the parent process.
    const std::size_t size = text.size();
    append(bytes, &size, sizeof size);
    bytes += text;
}

// Takes the bytes back in the order they were appended. It keeps a reference, so the string must
// outlive the reader.
class Reader {
  public:
    explicit Reader(const std::string &bytes) : bytes_(bytes) {}
    bool done() const { return at_ == bytes_.size(); }
    void read(void *data, std::size_t size) {
        // Compares against what is left instead of adding to at_, so a huge size cannot wrap past
        // the check; at_ never exceeds the length.
        if (bytes_.size() - at_ < size) {
            throw std::runtime_error("the child's record of calls is cut short");
        }
        std::memcpy(data, bytes_.data() + at_, size);
        at_ += size;
    }
    std::string read_string() {
        std::size_t size = 0;
        read(&size, sizeof size);
        std::string text(size, '\0');
        read(text.data(), size);
        return text;
    }

  private:
    const std::string &bytes_;
    std::size_t at_ = 0;
};

// The numbers of a call, in one order for writing and reading.
template <typename Visit>
void for_each_number(Call &call, Visit &&visit) {
    // Both directions of run_fresh go through this list, so a new int field of Call has to be
    // added here, or it comes back from the child as 0.
    for (int *number : {&call.x, &call.y, &call.width, &call.height, &call.colour_bits,
                        &call.refresh_rate, &call.red, &call.green, &call.blue, &call.value,
                        &call.handle, &call.colour, &call.key_code, &call.milliseconds}) {
        visit(*number);
    }
}

}  // namespace

void reset(int ticks) {
    start_result = 0;
    picture_handle = 7;
    calls.clear();
    holds.clear();
    ticks_allowed = ticks;
    tick = 0;
}

void hold_key(int key_code, int first, int last) {
    holds.push_back({key_code, first, last});
}

// Each ProcessMessage opens the next tick, so wanted 0 gives the start-up calls. The last tick
// also holds whatever follows it: after reset(2) and an undisturbed run, tick 3 is just EndKit.
std::vector<Call> tick_calls(const std::vector<Call> &log, int wanted) {
    std::vector<Call> result;
    int seen = 0;
    for (const Call &call : log) {
        if (call.op == "ProcessMessage") {
            ++seen;
        } else if (seen == wanted && call.op != "KeyState") {
            result.push_back(call);
        }
    }
    return result;
}

Run run_fresh(const program_description &program, int ticks, const std::vector<KeyHold> &keys,
              const std::function<std::string()> &report) {
    // Everything inside runs in the child. Its changes to calls, holds and tick do not reach the
    // parent, which gets only the returned bytes.
    const std::optional<std::string> bytes = in_fresh_process([&] {
        reset(ticks);
        // Has to follow reset(), which empties holds.
        holds = keys;
        const int exit_code = run_frame(program);
        std::string result;
        append(result, &exit_code, sizeof exit_code);
        // Evaluated before the log is written out, so kit calls made by report would appear at the
        // end of calls.
        append_string(result, report ? report() : std::string());
        for (Call &call : calls) {
            append_string(result, call.op);
            for_each_number(call, [&](int number) { append(result, &number, sizeof number); });
            append_string(result, call.text);
        }
        return result;
    });
    Run run;
    // With no bytes from the child, the result is a default Run: exit code 0, no calls and an
    // empty report.
    if (!bytes) {
        return run;
    }
    Reader reader(*bytes);
    reader.read(&run.exit_code, sizeof run.exit_code);
    run.report = reader.read_string();
    // No number of calls is stored; the records simply run to the end of the bytes. The fields
    // must be read in exactly the order the child appended them: op, numbers, text.
    while (!reader.done()) {
        Call call;
        call.op = reader.read_string();
        for_each_number(call, [&](int &number) { reader.read(&number, sizeof number); });
        call.text = reader.read_string();
        run.calls.push_back(std::move(call));
    }
    return run;
}

}  // namespace fake

using fake::record;

int ChangeWindowMode(int windowed) {
    record("ChangeWindowMode").value = windowed;
    return 0;
}

int RequestScreenMode(int width, int height, int colour_bits, int refresh_rate) {
    fake::Call &call = record("RequestScreenMode");
    call.width = width;
    call.height = height;
    call.colour_bits = colour_bits;
    call.refresh_rate = refresh_rate;
    return 0;
}

int StartKit() {
    record("StartKit");
    return fake::start_result;
}

int EndKit() {
    record("EndKit");
    return 0;
}

int ProcessMessage() {
    record("ProcessMessage");
    // After reset(2), the first two calls return 0 and set tick to 1 and 2; the third returns -1
    // and leaves tick at 2. The refusing call is in the log as well.
    if (fake::tick >= fake::ticks_allowed) {
        return -1;
    }
    ++fake::tick;
    return 0;
}

void Sleep(int milliseconds) {
    record("Sleep").milliseconds = milliseconds;
}

int SelectDrawTarget(int target) {
    record("SelectDrawTarget").value = target;
    return 0;
}

// A recognisable packing, so tests see which triple a colour came from.
int ColourValue(int red, int green, int blue) {
    fake::Call &call = record("ColourValue");
    call.red = red;
    call.green = green;
    call.blue = blue;
    // For example, 1, 2, 3 gives 0x010203.
    return red << 16 | green << 8 | blue;
}

int ClearDrawTarget() {
    record("ClearDrawTarget");
    return 0;
}

int LoadPicture(const char *path, int flags) {
    fake::Call &call = record("LoadPicture");
    call.text = path;
    call.value = flags;
    return fake::picture_handle;
}

int DrawPicture(int x, int y, int handle, int transparent) {
    fake::Call &call = record("DrawPicture");
    call.x = x;
    call.y = y;
    call.handle = handle;
    call.value = transparent;
    // A negative handle, as a failed load gives, draws nothing and reports failure, yet the
    // attempt is still recorded.
    return handle >= 0 ? 0 : -1;
}

int DrawString(int x, int y, const char *text, int colour, int edge_colour) {
    fake::Call &call = record("DrawString");
    call.x = x;
    call.y = y;
    // Copied into the record, so a caller may reuse its buffer for the next line without changing
    // the log.
    call.text = text;
    call.colour = colour;
    call.value = edge_colour;
    return 0;
}

int PresentBackBuffer() {
    record("PresentBackBuffer");
    return 0;
}

int KeyState(int key_code) {
    record("KeyState").key_code = key_code;
    for (const fake::KeyHold &hold : fake::holds) {
        // Both ends are inclusive: a key held from 4 to 10 reads 0 in tick 3 and 1 in tick 4.
        if (hold.key_code == key_code && hold.first <= fake::tick && fake::tick <= hold.last) {
            return 1;
        }
    }
    return 0;
}
