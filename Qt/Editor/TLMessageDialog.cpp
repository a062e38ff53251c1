/*
 * Runs a QMessageBox on the stack of open() and turns its result into signals. While the nested
 * loop runs, m_box points at that box, which is how the title and text setters, close() and the
 * destructor reach it. Signal handlers and the loop can destroy the item, so open() checks a
 * guarded pointer to itself before it goes on to the result.
 */
#include "Editor/TLMessageDialog.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QMetaObject>
#include <QPushButton>

TLMessageDialog::TLMessageDialog(QQuickItem* parent)
    : QQuickItem(parent)
{}

TLMessageDialog::~TLMessageDialog()
{
    // done() ends the box's loop whatever its escape button; open() then finds the item gone.
    if (m_box)
        m_box->done(0);
}

void TLMessageDialog::open()
{
    if (m_box)
        return;
    // Lives on the stack, so it can still be asked after the item and its members are gone.
    const QPointer<TLMessageDialog> self(this);
    QMessageBox box;
    box.setTextFormat(Qt::PlainText);
    box.setWindowTitle(m_title);
    box.setText(m_text);
    // The buttons must exist before the lookups below; a default or escape value that matches none
    // of them finds no button and is skipped.
    box.setStandardButtons(QMessageBox::StandardButtons(m_standardButtons));
    if (auto* button = qobject_cast<QPushButton*>(box.button(QMessageBox::StandardButton(m_defaultButton))))
        box.setDefaultButton(button);
    if (auto* button = box.button(QMessageBox::StandardButton(m_escapeButton)))
        box.setEscapeButton(button);
    // The macro only marks the words for translation; the lookup happens at each open(), so the
    // language in use then applies. A button missing from this table keeps Qt's own label.
    static const struct
    {
        QMessageBox::StandardButton button;
        const char* text;
    } labels[] = {
        {QMessageBox::Yes, QT_TRANSLATE_NOOP("TLMessageDialog", "Yes")},
        {QMessageBox::No, QT_TRANSLATE_NOOP("TLMessageDialog", "No")},
        {QMessageBox::Cancel, QT_TRANSLATE_NOOP("TLMessageDialog", "Cancel")},
        {QMessageBox::Ok, QT_TRANSLATE_NOOP("TLMessageDialog", "Ok")},
        {QMessageBox::Apply, QT_TRANSLATE_NOOP("TLMessageDialog", "Apply")},
        {QMessageBox::Discard, QT_TRANSLATE_NOOP("TLMessageDialog", "Discard")},
        {QMessageBox::Save, QT_TRANSLATE_NOOP("TLMessageDialog", "Save")},
    };
    for (const auto& label : labels) {
        if (auto* button = box.button(label.button)) {
            button->setText(QCoreApplication::translate("TLMessageDialog", label.text));
            // Named after the item and the English label ("saveSignature" + "Yes"), whatever the translation.
            if (!objectName().isEmpty())
                button->setObjectName(objectName() + QLatin1String(label.text));
        }
    }
    // Set before the signal, so handlers already read opened as true and a title or text they set
    // reaches the box.
    m_box = &box;
    emit openedChanged(true);
    if (!self)
        return;
    const int result = box.exec();
    // The nested loop may have run QML that destroyed this item: then nothing of it is touched.
    if (!self)
        return;
    // Cleared before the signal, so a handler may call open() again; that new box then runs to its
    // end before this result is announced.
    m_box = nullptr;
    emit openedChanged(false);
    if (!self)
        return;
    // The result is the clicked button's value: Yes emits yes(), then accepted(). A value without
    // a case emits neither kind of signal.
    switch (result) {
    case QMessageBox::Ok:
        emit ok();
        emit accepted();
        break;
    case QMessageBox::Save:
        emit save();
        emit accepted();
        break;
    case QMessageBox::Yes:
        emit yes();
        emit accepted();
        break;
    case QMessageBox::No:
        emit no();
        emit rejected();
        break;
    case QMessageBox::Cancel:
        emit cancel();
        emit rejected();
        break;
    case QMessageBox::Discard:
        emit discard();
        emit rejected();
        break;
    case QMessageBox::Apply:
        emit apply();
        emit accepted();
        break;
    default:
        break;
    }
}

void TLMessageDialog::openLater()
{
    // Title, text and buttons are read when the queued call runs, so changes made until then still
    // count.
    QMetaObject::invokeMethod(this, &TLMessageDialog::open, Qt::QueuedConnection);
}

void TLMessageDialog::close()
{
    if (m_box)
        m_box->close();
}

void TLMessageDialog::setTitle(const QString& title)
{
    if (title == m_title)
        return;
    m_title = title;
    if (m_box)
        m_box->setWindowTitle(title);
    emit titleChanged(m_title);
}

void TLMessageDialog::setText(const QString& text)
{
    if (text == m_text)
        return;
    m_text = text;
    // An open box shows the new text at once: what it says is never older than the item.
    if (m_box)
        m_box->setText(text);
    emit textChanged(m_text);
}

void TLMessageDialog::setStandardButtons(int buttons)
{
    if (buttons == m_standardButtons)
        return;
    // Read only by open(): a box already showing keeps its buttons.
    m_standardButtons = buttons;
    emit standardButtonsChanged(m_standardButtons);
}

void TLMessageDialog::setDefaultButton(int button)
{
    if (button == m_defaultButton)
        return;
    m_defaultButton = button;
    emit defaultButtonChanged(m_defaultButton);
}

void TLMessageDialog::setEscapeButton(int button)
{
    if (button == m_escapeButton)
        return;
    m_escapeButton = button;
    emit escapeButtonChanged(m_escapeButton);
}
