#pragma once

#include "Editor/Printing/PrintDialogRunner.h"

#include <memory>

#include <QObject>

class QPrintDialog;

/// The product's print dialog: one QPrintDialog without a parent, made on the first open() for
/// its printer and reused by every later one. The dialog is application modal but shown without
/// a nested event loop (show(), then its finished signal), so nothing re-enters the caller while
/// it is up. An open() while the dialog is shown answers false (queued) and leaves it as it is.
/// The destructor disconnects and deletes the dialog: no answer comes afterwards. GUI thread.
class QtPrintDialogRunner final : public QObject, public PrintDialogRunner
{
    Q_OBJECT

public:
    explicit QtPrintDialogRunner(QObject* parent = nullptr);
    ~QtPrintDialogRunner() override;

    void open(QPrinter& printer, const QString& proposedFile, Done done) override;

private:
    void onFinished(int result);

    std::unique_ptr<QPrintDialog> m_dialog;
    QPrinter* m_printer = nullptr; // the printer m_dialog was made for (borrowed)
    Done m_done;                   // the shown dialog's answer; empty while none is shown
};
