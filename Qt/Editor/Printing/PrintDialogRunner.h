#pragma once

#include <functional>

class QPrinter;
class QString;

/// Shows the print dialog for a printer and reports the user's answer: the seam between the
/// editor's printing and the system dialog (tests give a fake that answers at once).
///
/// open() is called on the GUI thread and returns at once. `done` runs once, later, on the GUI
/// thread, with true when the user accepted; by then the dialog has written the choices (printer,
/// page range, file) into the printer. `done` never runs after the runner is destroyed. The
/// printer is borrowed and must outlive the answer. `proposedFile` (an absolute path) is the
/// file a print to a file proposes while the printer names none of its own.
class PrintDialogRunner
{
public:
    using Done = std::function<void(bool accepted)>;

    virtual ~PrintDialogRunner() = default;
    virtual void open(QPrinter& printer, const QString& proposedFile, Done done) = 0;
};
