#pragma once

#include "foundation/Object.h"
#include "records/Color.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>

namespace CQ {

/// One participant of one document.
struct DocumentParticipant
{
    /// The identity of a person: a registered user known by number (kind 1)
    /// or a person known only by e-mail address (kind 2).
    struct ID
    {
        static constexpr std::int16_t UserKind = 1;
        static constexpr std::int16_t EmailKind = 2;

        std::int64_t userID = 0;
        std::string email;
        std::int16_t kind = UserKind;

        ID() = default;
        ID(std::int64_t userID, std::string email, std::int16_t kind)
            : userID(userID)
            , email(std::move(email))
            , kind(kind)
        {}

        static ID fromUser(std::int64_t userID) { return ID(userID, {}, UserKind); }
        static ID fromEmail(std::string email) { return ID(0, std::move(email), EmailKind); }

        bool isValid() const noexcept { return kind == UserKind || kind == EmailKind; }
        /// True for the value that stands for no participant.
        bool isNone() const noexcept { return kind == UserKind && userID == 0 && email.empty(); }

        /// Same kind and, for kind 1, the same number, for kind 2 the same
        /// e-mail bytes. Identifiers of any other kind are never equal.
        friend bool operator==(const ID& a, const ID& b) noexcept
        {
            if (a.kind != b.kind)
                return false;
            if (a.kind == UserKind)
                return a.userID == b.userID;
            if (a.kind == EmailKind)
                return a.email == b.email;
            return false;
        }
        friend bool operator!=(const ID& a, const ID& b) noexcept { return !(a == b); }
    };

    /// The process-wide value that stands for no participant (kind 1, number
    /// 0, empty e-mail): unassigned fields and events that concern nobody
    /// carry it.
    static const ID& noParticipant() noexcept
    {
        static const ID none;
        return none;
    }

    enum Status : std::int32_t
    {
        StatusNone = 0,
        StatusUnread = 1,
        StatusWaiting = 2,
        StatusSigning = 3,
        StatusSent = 4,
        StatusUnsubscribed = 5,
    };

    enum Role : std::int32_t
    {
        RoleNone = 0,
        RoleAuthor = 1,
        RoleObserver = 2,
        RoleSigner = 3,
    };

    /// The colour of every new document's or folder's author, also shown for
    /// the user as a signer: light blue.
    static constexpr Color AuthorColor{0, 197, 254, 255};

    /// Field types of a participant's own server fields.
    static constexpr std::int32_t FirstNameField = 19;
    static constexpr std::int32_t LastNameField = 20;

    /// One of the participant's own server fields: its identifier and text.
    using Field = std::pair<Object::ID, std::string>;

    ID id;
    std::int32_t status = StatusNone;
    std::int32_t role = RoleNone;
    Color color;
    /// Position key of the signing order, smaller first.
    std::int32_t priority = -1;
    std::unordered_map<std::int32_t, Field> fields;

    friend bool operator==(const DocumentParticipant& a, const DocumentParticipant& b)
    {
        return a.id == b.id && a.status == b.status && a.role == b.role && a.color == b.color &&
               a.priority == b.priority && a.fields == b.fields;
    }
    friend bool operator!=(const DocumentParticipant& a, const DocumentParticipant& b) { return !(a == b); }
};

} // namespace CQ
