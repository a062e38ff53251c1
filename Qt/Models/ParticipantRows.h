#pragma once

#include "Services/KernelEventRelay.h"
#include "records/Color.h"
#include "records/ContactInfo.h"
#include "records/Document.h"
#include "records/DocumentParticipant.h"

#include <memory>
#include <vector>

#include <QColor>
#include <QString>

namespace CQ {
class DocumentParticipantManager;
class Event;
} // namespace CQ
class DocumentModel;

/// What the editor's participant panels share: the texts and colour of a
/// participant's row, role numbers, which kernel events concern the open
/// document, and the panels' relay on the server's events. Pure functions but
/// managerOf() and serverEvents(); any thread but serverEvents().
namespace ParticipantRows {

/// The four texts a row shows.
struct Texts
{
    QString firstName;
    QString lastName;
    QString email;
    QString company;
};

/// The card's first name, last name, e-mail and company (UTF-8).
[[nodiscard]] Texts textsOf(const CQ::ContactInfo& card);
/// Whether the card has a first or a last name.
[[nodiscard]] bool hasName(const CQ::ContactInfo& card);
/// "No name", "", "Unknown", "Unknown": a participant whose card is missing.
[[nodiscard]] Texts placeholderTexts();
/// The participant's colour bytes; `opaque` replaces the stored alpha by 255.
[[nodiscard]] QColor colorOf(const CQ::Color& color, bool opaque);
/// The kernel role for QML's role number: 0 signer (3), anything else observer (2).
[[nodiscard]] int kernelRole(int qmlRole);
/// The participant manager of `model`'s document; null without a model or document.
[[nodiscard]] std::shared_ptr<CQ::DocumentParticipantManager> managerOf(const DocumentModel* model);
/// The relay's filter (broadcasting thread; reads the event only): a document
/// event (any DocumentEvent class) passes only when it names `bound`; every other
/// family (contact events) passes.
[[nodiscard]] bool concerns(const CQ::Event& event, const CQ::Document::ID& bound);
/// A relay of `kinds` from the remote eventer to `handler` on `target`'s
/// thread (`filter` as KernelEventRelay's), attached. A throw while attaching
/// is logged as "<panel> cannot follow the server's events: <what>" and
/// leaves the relay unattached. GUI thread.
[[nodiscard]] std::unique_ptr<KernelEventRelay> serverEvents(QObject* target, const std::vector<int>& kinds,
                                                             KernelEventRelay::Handler handler,
                                                             KernelEventRelay::Filter filter,
                                                             const char* panel);
/// serverEvents() of the events that concern() the document `bound`. GUI thread.
[[nodiscard]] std::unique_ptr<KernelEventRelay>
documentServerEvents(QObject* target, const std::vector<int>& kinds, KernelEventRelay::Handler handler,
                     const CQ::Document::ID& bound, const char* panel);

} // namespace ParticipantRows
