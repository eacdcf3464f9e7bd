#pragma once
// The native crash dump: on a fatal signal, the fault name, the signal number and the stack of the
// faulting thread, then those of the other threads, go to one held file descriptor, written with
// async-signal-safe calls only. The launcher points it at its crash log; the session journal
// re-points it at its own.
namespace murvane::crash_dump {

// Installs the handlers (on an alternate stack) and makes fd the target. False when the
// handlers could not be installed.
bool enable(int fd);
// Points the dump at another descriptor (-1: nowhere); the handlers stay.
void redirect(int fd);
// The current target, -1 when none.
int target();
// Restores the default actions and forgets the target.
void disable();

}  // namespace murvane::crash_dump
