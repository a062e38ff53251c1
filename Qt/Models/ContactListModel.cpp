/*
 * Holds contacts as shared ContactModel objects and presents them to Qt views, one row each in the
 * order of m_contacts. Rows are appended singly or replaced as a whole from the kernel's records,
 * and are found again by participant ID or row number. Each change in the number or order of rows
 * sits between the matching begin and end calls of the Qt model, which keep views and persistent
 * indexes in step. Lookups by row check the range first, so a bad index gives null, an empty text
 * or no action.
 */
#include "Models/ContactListModel.h"

#include "Models/ContactModel.h"
#include "session/Contacts.h"

#include <algorithm>
#include <iterator>

#include <QDebug>
#include <QQmlEngine>
#include <QRandomGenerator>

namespace {

// A readable form of an identifier for the log: the user number for kind 1,
// the e-mail address otherwise.
QString idText(const CQ::DocumentParticipant::ID& id)
{
    if (id.kind == CQ::DocumentParticipant::ID::UserKind)
        return QString::number(id.userID);
    return QString::fromStdString(id.email);
}

// One text field of a row's object; empty outside the rows (null).
QString fieldOf(const ContactModel* contact, QString (ContactModel::*read)() const)
{
    return contact ? (contact->*read)() : QString();
}

} // namespace

ContactListModel::ContactListModel(QObject* parent)
    : QAbstractListModel(parent)
{}

ContactListModel::~ContactListModel()
{
    // Tells views still attached that the rows are going. A contact that someone else holds
    // through contactAt() lives on.
    clear();
}

int ContactListModel::rowCount(const QModelIndex& parent) const
{
    // The list is flat: a valid parent is itself a row and has no children. Returning the full
    // count there would show views a nested list under each row.
    return parent.isValid() ? 0 : static_cast<int>(m_contacts.size());
}

QVariant ContactListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.parent().isValid())
        return {};
    const ContactModel* contact = rowObject(index.row());
    if (!contact)
        return {};
    switch (role) {
    case FirstNameRole:
        return contact->firstName();
    case LastNameRole:
        return contact->lastName();
    case EmailRole:
        return contact->email();
    case CompanyRole:
        return contact->company();
    case ColorRole:
        return contact->color();
    case StatusRole:
        return contact->status();
    case IconSourceRole:
        return contact->iconSource();
    case AnnotationsRole:
        return contact->annotations();
    default:
        return {};
    }
}

// QML delegates read the fields by these names, so a rename here breaks them. A new role needs an
// entry here and a case in data().
QHash<int, QByteArray> ContactListModel::roleNames() const
{
    return {{FirstNameRole, "firstName"},   {LastNameRole, "lastName"},
            {EmailRole, "email"},           {CompanyRole, "company"},
            {ColorRole, "color"},           {StatusRole, "status"},
            {IconSourceRole, "iconSource"}, {AnnotationsRole, "annotations"}};
}

// The new row's number is the count before the insertion: with two contacts, row 2 is announced.
// IDs are not compared, so a repeated one makes a second row, and indexOfContact() finds the
// first.
void ContactListModel::appendContact(const CQ::DocumentParticipant::ID& participantId,
                                     const QString& firstName, const QString& lastName, const QString& email,
                                     const QString& company, const QString& iconSource, const QColor& color,
                                     int status, int annotations)
{
    const int row = rowCount();
    beginInsertRows({}, row, row);
    // The null parent leaves the shared pointer as the owner; a QObject parent would delete the
    // object as well.
    m_contacts.push_back(std::make_shared<ContactModel>(participantId, firstName, lastName, email, company,
                                                        iconSource, color, status, annotations, nullptr));
    endInsertRows();
}

// Builds a separate object, so later changes to one contact do not reach the other. The annotation
// count starts at 0 instead of being copied.
void ContactListModel::appendContactCopy(const ContactModel& contact)
{
    appendContact(contact.participantId(), contact.firstName(), contact.lastName(), contact.email(),
                  contact.company(), contact.iconSource(), contact.color(), contact.status(), 0);
}

// Edits the existing object, so pointers to it see the new values. E-mail, icon, colour, status
// and annotations keep theirs.
void ContactListModel::updateContact(const CQ::DocumentParticipant::ID& participantId,
                                     const QString& firstName, const QString& lastName,
                                     const QString& company)
{
    const int row = indexOfContact(participantId);
    if (row < 0) {
        qDebug() << "*WARNING!!! unknown participant with id " << idText(participantId);
        return;
    }
    ContactModel& contact = *m_contacts[static_cast<std::size_t>(row)];
    contact.setFirstName(firstName);
    contact.setLastName(lastName);
    contact.setCompany(company);
    const QModelIndex changed = index(row);
    // An empty role list tells views that any role may have changed.
    emit dataChanged(changed, changed, {});
}

// Puts a new object into the row, unlike updateContact(). Someone holding the old one through
// contactAt() keeps the old values, and a plain pointer from itemAt() must not be used afterwards
// unless another owner keeps that object alive.
void ContactListModel::replaceContact(const CQ::DocumentParticipant::ID& participantId,
                                      const QString& firstName, const QString& lastName, const QString& email,
                                      const QString& company, const QString& iconSource, const QColor& color,
                                      int status, int annotations)
{
    const int row = indexOfContact(participantId);
    if (row < 0) {
        qDebug() << "*WARNING!!! unknown participant with id " << idText(participantId);
        return;
    }
    m_contacts[static_cast<std::size_t>(row)] = std::make_shared<ContactModel>(
        participantId, firstName, lastName, email, company, iconSource, color, status, annotations, nullptr);
    const QModelIndex changed = index(row);
    emit dataChanged(changed, changed, {});
}

// Returns false and leaves views undisturbed when the row does not exist. Later rows move up by
// one, so row numbers kept by callers no longer fit.
bool ContactListModel::removeContactAt(int row)
{
    if (row < 0 || row >= rowCount())
        return false;
    beginRemoveRows({}, row, row);
    m_contacts.erase(m_contacts.begin() + row);
    endRemoveRows();
    return true;
}

void ContactListModel::clear()
{
    beginResetModel();
    m_contacts.clear();
    endResetModel();
}

// Searches from the front and returns the first match, or -1. Callers must test for -1 before
// using the result as an index.
int ContactListModel::indexOfContact(const CQ::DocumentParticipant::ID& participantId) const
{
    const auto found = std::find_if(m_contacts.begin(), m_contacts.end(), [&](const auto& contact) {
        return contact->participantId() == participantId;
    });
    if (found == m_contacts.end()) {
        qDebug() << "Contact with id" << idText(participantId) << "not found";
        return -1;
    }
    return static_cast<int>(std::distance(m_contacts.begin(), found));
}

// Shares ownership: the contact stays valid for the caller even after its row is removed or
// replaced, unlike the pointer from rowObject().
std::shared_ptr<ContactModel> ContactListModel::contactAt(int row) const
{
    if (row < 0 || row >= rowCount())
        return nullptr;
    return m_contacts[static_cast<std::size_t>(row)];
}

// Only fetches and changes no row, so the records can be handed to setContacts() at another
// moment.
std::vector<CQ::ContactInfo> ContactListModel::readFromKernel()
{
    auto records = CQ::Contacts::getInstance()->getContacts();
    qDebug("CONTACTS loaded contacts from kernel %d", static_cast<int>(records.size()));
    return records;
}

void ContactListModel::loadFromKernel()
{
    // The read finishes before the reset begins, so the old rows stay in place until the new
    // records are there.
    setContacts(readFromKernel());
}

void ContactListModel::setContacts(const std::vector<CQ::ContactInfo>& records)
{
    // One reset for the whole list: the view re-reads once instead of once
    // per appended row.
    beginResetModel();
    m_contacts.clear();
    m_contacts.reserve(records.size());
    for (const auto& record : records) {
        // Status and annotations start at 0. The colour is drawn anew on each load, so a contact
        // can change colour when the list is read again.
        m_contacts.push_back(std::make_shared<ContactModel>(
            record.user, QString::fromStdString(record.firstName), QString::fromStdString(record.lastName),
            QString::fromStdString(record.email), QString::fromStdString(record.company),
            QString::fromStdString(record.avatarURL), randomColor(), 0, 0, nullptr));
    }
    endResetModel();
}

QColor ContactListModel::randomColor()
{
    auto* generator = QRandomGenerator::global();
    const quint32 r1 = generator->generate();
    const quint32 r2 = generator->generate();
    const quint32 r3 = generator->generate();
    // The remainder keeps each channel within 0 to 254: 300 gives 45, and 255 gives 0. The last
    // argument makes the colour fully opaque.
    return QColor(static_cast<int>(r3 % 255), static_cast<int>(r2 % 255), static_cast<int>(r1 % 255), 255);
}

// The caller gets a plain pointer, good only while a row or another owner holds the contact; null
// outside the rows.
ContactModel* ContactListModel::itemAt(int index)
{
    ContactModel* contact = rowObject(index);
    // A parentless object returned to QML is JavaScript-owned unless told
    // otherwise, and the collector would delete it under the row's pointer.
    if (contact)
        QQmlEngine::setObjectOwnership(contact, QQmlEngine::CppOwnership);
    return contact;
}

// newIndex is the row's final place. With A B C D, move(0, 2) announces destination 3 and gives B
// C A D; move(3, 1) announces 1 and gives A D B C.
void ContactListModel::move(int oldIndex, int newIndex)
{
    const int count = rowCount();
    if (oldIndex == newIndex || oldIndex < 0 || newIndex < 0 || oldIndex >= count || newIndex >= count)
        return;
    // The destination counts rows before the move: moving down names the row
    // after the new place.
    if (!beginMoveRows({}, oldIndex, oldIndex, {}, newIndex > oldIndex ? newIndex + 1 : newIndex))
        return;
    const auto from = m_contacts.begin() + oldIndex;
    const auto to = m_contacts.begin() + newIndex;
    // Rotating only the span between the two places shifts the rows in between by one and keeps
    // their order. The contact objects stay the same, so pointers to them remain valid.
    if (newIndex > oldIndex)
        std::rotate(from, from + 1, to + 1);
    else
        std::rotate(to, from, from + 1);
    endMoveRows();
}

// An index outside the rows gives an empty text, just like a contact without a first name; the
// other text getters work the same way.
QString ContactListModel::getFirstName(int index) const
{
    return fieldOf(rowObject(index), &ContactModel::firstName);
}

QString ContactListModel::getLastName(int index) const
{
    return fieldOf(rowObject(index), &ContactModel::lastName);
}

QString ContactListModel::getEmail(int index) const
{
    return fieldOf(rowObject(index), &ContactModel::email);
}

QString ContactListModel::getIconSource(int index) const
{
    return fieldOf(rowObject(index), &ContactModel::iconSource);
}

QString ContactListModel::getCompany(int index) const
{
    return fieldOf(rowObject(index), &ContactModel::company);
}

// Writes straight into the row's object; an index outside the rows is ignored, here and in the
// setters below.
void ContactListModel::setFirstName(int index, QString firstName)
{
    if (ContactModel* contact = rowObject(index))
        contact->setFirstName(firstName);
}

void ContactListModel::setLastName(int index, QString lastName)
{
    if (ContactModel* contact = rowObject(index))
        contact->setLastName(lastName);
}

void ContactListModel::setEmail(int index, QString email)
{
    if (ContactModel* contact = rowObject(index))
        contact->setEmail(email);
}

void ContactListModel::setCompany(int index, QString company)
{
    if (ContactModel* contact = rowObject(index))
        contact->setCompany(company);
}

// The range check shared by data(), itemAt() and the field getters and setters. The pointer does
// not own the contact, so use it before the row is removed or replaced.
ContactModel* ContactListModel::rowObject(int index) const
{
    if (index < 0 || index >= rowCount())
        return nullptr;
    return m_contacts[static_cast<std::size_t>(index)].get();
}
