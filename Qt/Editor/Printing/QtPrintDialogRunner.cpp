#include "Editor/Printing/QtPrintDialogRunner.h"

#include <QDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMetaObject>
#include <QPrintDialog>
#include <QPrinter>
#include <QString>
#include <QtDebug>

QtPrintDialogRunner::QtPrintDialogRunner(QObject* parent)
    : QObject(parent)
{}

QtPrintDialogRunner::~QtPrintDialogRunner()
{
    if (m_dialog)
        m_dialog->disconnect(this);
}

void QtPrintDialogRunner::open(QPrinter& printer, const QString& proposedFile, Done done)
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
    const bool propose = printer.outputFileName().isEmpty() && !proposedFile.isEmpty();
    if (propose)
        printer.setDocName(QFileInfo(proposedFile).completeBaseName());
    m_dialog->show();
    // Qt's own proposal is "print.pdf" (or the document's name) in the working folder: the file
    // field, named in Qt's dialog form, takes ours once the dialog has shown what the printer holds.
    if (propose) {
        if (auto* const field = m_dialog->findChild<QLineEdit*>(QStringLiteral("filename")))
            field->setText(proposedFile);
        else
            qWarning("The print dialog has no file field: the proposed file is not set");
    }
}

void QtPrintDialogRunner::onFinished(int result)
{
    // Taken first: the answer may open the dialog again.
    const Done done = std::move(m_done);
    m_done = nullptr;
    if (done)
        done(result == QDialog::Accepted);
}
