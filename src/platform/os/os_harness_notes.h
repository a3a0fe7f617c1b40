// Notes for running unattended: short lines in which the system says what it
// has reached (e.g. "start-up package complete"), so that a harness that
// runs the program can check its progress. Any thread.
#pragma once

// With KELVO_NOTES=1 in the environment the line goes to standard error as
// "kelvo: <text>"; otherwise nothing happens.
void os_harness_note(const char* text);
// Tests switch the notes on or off directly (overrides the environment).
void os_harness_set_notes(bool on);
// Told of every note, shown or not, from the thread that notes it (the input
// script waits on notes); null: no one.
using OsNoteListener = void (*)(const char* text);
void os_harness_set_note_listener(OsNoteListener listener);
