#pragma once

#include "foundation/Shareton.h"

#include <QObject>
#include <QString>

class ContactListModel;

/// Stand-in until the contacts issue replaces it: keeps the signatures the
/// shell calls and records each call in StandInLog.
class ContactsController final : public QObject, public CQ::Shareton<ContactsController>
{
    Q_OBJECT

public:
    /// Records "contacts cleared".
    void clearContacts();
    /// The contacts screen's list (empty; a child).
    [[nodiscard]] ContactListModel* contactListModel() const { return m_contactListModel; }

public slots:
    /// Records "onClosedContactsScreen".
    void onClosedContactsScreen();
    /// Records "contacts setSearchString <text>".
    void setSearchString(QString text);

private:
    friend class CQ::Shareton<ContactsController>;
    ContactsController();

    ContactListModel* m_contactListModel; // child
};
