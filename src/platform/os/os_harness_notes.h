// Notes for running unattended: short lines in which the system says what it
// has reached (e.g. "start-up package complete"), so that a harness that
// runs the program can check its progress. Any thread.
#pragma once

// With KELVO_NOTES=1 in the environment the line goes to standard error as
// "kelvo: <text>"; otherwise nothing happens.
void os_harness_note(const char* text);
// The same for what happened `seconds_ago` on the frame clock before the note
// was made (a song's bar that began inside the frame): the input script times
// the lines that wait on it from that moment.
void os_harness_note_past(const char* text, double seconds_ago);
// Tests switch the notes on or off directly (overrides the environment).
void os_harness_set_notes(bool on);
// Told of every note, shown or not, from the thread that notes it (the input
// script waits on notes), with how long ago it happened (0 but for
// os_harness_note_past); null: no one.
using OsNoteListener = void (*)(const char* text, double seconds_ago);
void os_harness_set_note_listener(OsNoteListener listener);
