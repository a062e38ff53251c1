#pragma once

#include "foundation/Shareton.h"

#include <QObject>
#include <QString>

/// Stand-in until the contacts issue replaces it: keeps the signatures the
/// shell calls and records each call in StandInLog.
class ContactsController final : public QObject, public CQ::Shareton<ContactsController>
{
    Q_OBJECT

public:
    /// Records "contacts cleared".
    void clearContacts();

public slots:
    /// Records "onClosedContactsScreen".
    void onClosedContactsScreen();
    /// Records "setSearchString <text>".
    void setSearchString(QString text);

private:
    friend class CQ::Shareton<ContactsController>;
    ContactsController() = default;
};
