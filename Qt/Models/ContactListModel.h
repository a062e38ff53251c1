#pragma once

#include "records/ContactInfo.h"
#include "records/DocumentParticipant.h"

#include <memory>
#include <vector>

#include <QAbstractListModel>
#include <QColor>
#include <QHash>
#include <QString>

class ContactModel;

/// An ordered list of people for QML (the contacts screen, later the
/// editor's panels and the signer choice). Owns its rows (ContactModel held
/// by shared pointer, no QObject parent); rows change only through the
/// operations below, never through setData.
///
/// Rows are found by participant identifier (kind 1 by number, kind 2 by
/// e-mail bytes, case-sensitive). Invokables check their row: outside the
/// rows getters answer empty, setters and move() do nothing, itemAt() null.
///
/// GUI thread only. readFromKernel() is the one call that may run elsewhere
/// (it reads the local store); screens call it on a pool thread and hand the
/// records to setContacts().
class ContactListModel : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Roles
    {
        FirstNameRole = Qt::UserRole, // 256
        LastNameRole,
        EmailRole,
        CompanyRole,
        ColorRole,
        StatusRole,
        IconSourceRole,
        AnnotationsRole, // 263
    };

    explicit ContactListModel(QObject* parent = nullptr);
    /// Clears first.
    ~ContactListModel() override;

    [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
    /// The role's value; invalid for an invalid index, a row outside the list
    /// or another role.
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    /// A new row at the end from the arguments.
    void appendContact(const CQ::DocumentParticipant::ID& participantId, const QString& firstName,
                       const QString& lastName, const QString& email, const QString& company,
                       const QString& iconSource, const QColor& color, int status, int annotations);
    /// appendContact() of `contact`'s fields with 0 annotations; `contact`
    /// is not kept.
    void appendContactCopy(const ContactModel& contact);
    /// Names and company of the identifier's row through its writers, then
    /// dataChanged (no roles); no row: two debug lines, nothing changes.
    void updateContact(const CQ::DocumentParticipant::ID& participantId, const QString& firstName,
                       const QString& lastName, const QString& company);
    /// A new object in the identifier's row, then dataChanged (no roles); no
    /// row: two debug lines, nothing changes.
    void replaceContact(const CQ::DocumentParticipant::ID& participantId, const QString& firstName,
                        const QString& lastName, const QString& email, const QString& company,
                        const QString& iconSource, const QColor& color, int status, int annotations);
    /// False outside 0 .. count-1.
    bool removeContactAt(int row);
    /// One reset to no rows.
    void clear();
    /// The first row of the identifier; -1 (with a debug line) when none.
    [[nodiscard]] int indexOfContact(const CQ::DocumentParticipant::ID& participantId) const;
    /// The row's object for C++ callers; null outside the rows.
    [[nodiscard]] std::shared_ptr<ContactModel> contactAt(int row) const;

    /// The address book (CQ::Contacts::getContacts) read on the calling
    /// thread, logged as "CONTACTS loaded contacts from kernel <n>". No
    /// network; the storage's own lock only. Any thread.
    [[nodiscard]] static std::vector<CQ::ContactInfo> readFromKernel();
    /// setContacts(readFromKernel()): reads the store on the GUI thread, so
    /// screens use the two steps instead.
    void loadFromKernel();
    /// One reset to one row per record, in order: identifier, names, e-mail,
    /// company, avatar as icon (UTF-8), randomColor(), status 0, 0
    /// annotations.
    void setContacts(const std::vector<CQ::ContactInfo>& records);
    /// Three draws r1, r2, r3 from QRandomGenerator::global(): red r3 % 255,
    /// green r2 % 255, blue r1 % 255, opaque.
    [[nodiscard]] static QColor randomColor();

    /// The row's object, kept by the list (C++ ownership: QML's collector
    /// never deletes it); null outside the rows.
    Q_INVOKABLE ContactModel* itemAt(int index);
    /// Moves one row so that it ends at `newIndex`; nothing for equal,
    /// negative or too large indexes.
    Q_INVOKABLE void move(int oldIndex, int newIndex);
    Q_INVOKABLE QString getFirstName(int index) const;
    Q_INVOKABLE QString getLastName(int index) const;
    Q_INVOKABLE QString getEmail(int index) const;
    Q_INVOKABLE QString getIconSource(int index) const;
    Q_INVOKABLE QString getCompany(int index) const;
    /// The row's writer only (no dataChanged: the screen announces it).
    Q_INVOKABLE void setFirstName(int index, QString firstName);
    Q_INVOKABLE void setLastName(int index, QString lastName);
    Q_INVOKABLE void setEmail(int index, QString email);
    Q_INVOKABLE void setCompany(int index, QString company);

private:
    [[nodiscard]] ContactModel* rowObject(int index) const;

    std::vector<std::shared_ptr<ContactModel>> m_contacts;
};
