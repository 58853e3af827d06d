# programs.sh — sourced by run.sh and tools/web/build.sh: what each program does, and a headless
# recording that shows it (ticks, and keys held by tick).
# shellcheck shell=bash disable=SC2034  # the values are read by the scripts that source this

PROGRAMS=(message_select message_window message_lines message_prefix)

# describe_program NAME QUITS: sets about, ticks and keys for the program NAME, and reads, the keys
# it reads besides Escape; false for a name that is none of them. QUITS says how a run ends where
# it runs: "Escape or the close box quits".
describe_program() {
    local quits=$2
    local quit="$quits (keys are read once a tick: hold a key down a moment)."
    case "$1" in
        message_select)
            about="press F1, F2 or F3 to choose a message (hold the key a moment); $quits. It stays black until you choose."
            ticks=95 keys="59@5,60@25" reads="F1 F2 F3" ;;
        message_window)
            about="types its message into the message box, a character a tick; $quit"
            ticks=75 keys="" reads="" ;;
        message_lines)
            about="types its message in white at the top left, a character a tick; $quit"
            ticks=75 keys="" reads="" ;;
        message_prefix)
            about="shows the first five characters of its message in white; $quit"
            ticks=20 keys="" reads="" ;;
        *) return 1 ;;
    esac
}
