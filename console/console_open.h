// The one console of a process: chooses its back end once (the terminal
// when standard output is one and TERM is not "dumb", plain text
// otherwise), installs the signal handlers that give the terminal back,
// and closes it on every way out.
#pragma once

void console_open();
// Writes out pending output and restores the terminal. Returns the system's
// error number of the first write to the output that failed, 0 when all
// went well. Safe to call twice (the second call returns 0).
int console_close();
