#pragma once

#include <QString>

/// A lost display (the X server gone: a desktop session that ended) ends the
/// application at once, with its closing line in the run's log.
///
/// Qt's X11 platform has no hook for a broken connection: it warns ("The X11
/// connection broke ...", from its event dispatcher or from its Xlib I/O
/// error handler) and calls exit(1), from whichever thread first meets the
/// dead connection: the GUI thread, or the scene graph's render thread inside
/// a buffer swap while anything animates. Two threads in exit() run the exit
/// handlers and the static destructors at once, and the GUI's exit routine
/// must not run off the GUI thread; so nothing of the application runs then.
/// What the user did is stored as it happens (the kernel's storage commits
/// each change; a drawing keeps a draft), so the end is a process end like a
/// kill.
///
/// watch() chains a message handler that, on that warning under the xcb
/// platform, writes the two closing entries ("The display is gone: the
/// application closes" and the log's closing entry, in the log's own
/// line form) to the run's log with write(2) and ends the process with
/// _exit(1), Qt's status, before Qt's exit(1) runs. Only the first thread
/// that gets there does; any other one waits there for the end. Nothing on
/// that path allocates or takes a lock: the log file is opened and the local
/// time's offset read by watch(). GUI thread, after the logging is set up;
/// once per process (a later call changes the file).
namespace Shell::DisplayLoss {

/// `logFile`: the run's log; empty for standard error only. `closingLine`:
/// the message of the log's closing entry (copied).
void watch(const QString& logFile, const char* closingLine);

} // namespace Shell::DisplayLoss
