#include "Editor/Printing/QtPrintDialogRunner.h"

#include <QDialog>
#include <QMetaObject>
#include <QPrintDialog>

QtPrintDialogRunner::QtPrintDialogRunner(QObject* parent)
    : QObject(parent)
{}

QtPrintDialogRunner::~QtPrintDialogRunner()
{
    if (m_dialog)
        m_dialog->disconnect(this);
}

void QtPrintDialogRunner::open(QPrinter& printer, Done done)
{
    if (m_done) {
        // One answer at a time: the shown dialog stays as it is.
        QMetaObject::invokeMethod(
            this, [done = std::move(done)] { done(false); }, Qt::QueuedConnection);
        return;
    }
    if (!m_dialog || m_printer != &printer) {
        m_dialog = std::make_unique<QPrintDialog>(&printer);
        m_printer = &printer;
        m_dialog->setWindowModality(Qt::ApplicationModal);
        connect(m_dialog.get(), &QDialog::finished, this, &QtPrintDialogRunner::onFinished);
    }
    m_done = std::move(done);
    m_dialog->show();
}

void QtPrintDialogRunner::onFinished(int result)
{
    // Taken first: the answer may open the dialog again.
    const Done done = std::move(m_done);
    m_done = nullptr;
    if (done)
        done(result == QDialog::Accepted);
}
