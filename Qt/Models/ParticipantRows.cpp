/*
 * Turns contact cards, stored colours and QML role numbers into the values a participant row
 * needs, and sets up relays for server events. documentServerEvents() wraps concerns() in a filter
 * bound to one document and passes it to serverEvents(), which builds the relay and attaches it.
 * Nothing is kept here between calls: the caller owns the relay it gets back.
 */
#include "Models/ParticipantRows.h"

#include "Models/DocumentModel.h"
#include "documents/DocumentParticipantManager.h"
#include "foundation/Event.h"
#include "records/DocumentEvents.h"
#include "sync/RemoteEventer.h"

#include <exception>
#include <utility>

#include <QtGlobal>

namespace ParticipantRows {

Texts textsOf(const CQ::ContactInfo& card)
{
    return {QString::fromStdString(card.firstName), QString::fromStdString(card.lastName),
            QString::fromStdString(card.email), QString::fromStdString(card.company)};
}

bool hasName(const CQ::ContactInfo& card)
{
    // Only emptiness is tested, so a name made of blanks still counts as a name.
    return !card.firstName.empty() || !card.lastName.empty();
}

Texts placeholderTexts()
{
    // The values follow the member order of Texts: first name, last name, e-mail, company.
    // Reordering that struct would silently shift them.
    return {QStringLiteral("No name"), QString(), QStringLiteral("Unknown"), QStringLiteral("Unknown")};
}

QColor colorOf(const CQ::Color& color, bool opaque)
{
    return QColor(color.red, color.green, color.blue, opaque ? 255 : color.alpha);
}

int kernelRole(int qmlRole)
{
    return qmlRole == 0 ? CQ::DocumentParticipant::RoleSigner : CQ::DocumentParticipant::RoleObserver;
}

std::shared_ptr<CQ::DocumentParticipantManager> managerOf(const DocumentModel* model)
{
    // The model is tested first, so document() is not called through a null pointer.
    if (!model || !model->document())
        return nullptr;
    return model->document()->getParticipantManager();
}

bool concerns(const CQ::Event& event, const CQ::Document::ID& bound)
{
    switch (CQ::eventFamily(event.info().eventType)) {
    case CQ::EventFamily::Contact:
        return true;
    case CQ::EventFamily::Document:
    case CQ::EventFamily::DocumentRemove:
    case CQ::EventFamily::DocumentProgress:
    case CQ::EventFamily::DocumentResult:
    case CQ::EventFamily::DocumentAnnotation:
    case CQ::EventFamily::DocumentParticipant:
    case CQ::EventFamily::DocumentFieldsUpdate:
    case CQ::EventFamily::DocumentChangeParent: {
        // A kind of the document families carried by another class is no
        // event of the open document either.
        const auto* documentEvent = dynamic_cast<const CQ::DocumentEvent*>(&event);
        // The cast yields null when the event is not a DocumentEvent, so that test has to come
        // before the identifier is read.
        return documentEvent && documentEvent->documentID() == bound;
    }
    case CQ::EventFamily::Unknown:
    case CQ::EventFamily::Session:
    case CQ::EventFamily::Legals:
    case CQ::EventFamily::File:
    case CQ::EventFamily::FileProgress:
        break;
    }
    // Reached by the families that break above and by a value outside the listed ones; neither
    // gets through the filter.
    return false;
}

std::unique_ptr<KernelEventRelay> serverEvents(QObject* target, const std::vector<int>& kinds,
                                               KernelEventRelay::Handler handler,
                                               KernelEventRelay::Filter filter, const char* panel)
{
    auto relay = std::make_unique<KernelEventRelay>(target, kinds, std::move(handler), std::move(filter));
    try {
        (void)relay->attach(CQ::RemoteEventer::getInstance());
    } catch (const std::exception& error) {
        qWarning("%s cannot follow the server's events: %s", panel, error.what());
    }
    // The relay is returned even when attaching threw, so the caller gets a non-null pointer
    // either way.
    return relay;
}

// The identifier is captured by value, so the caller's `bound` may go away while the relay lives
// on.
std::unique_ptr<KernelEventRelay> documentServerEvents(QObject* target, const std::vector<int>& kinds,
                                                       KernelEventRelay::Handler handler,
                                                       const CQ::Document::ID& bound, const char* panel)
{
    // The filter runs on the broadcasting thread: it reads the event and the copied identifier only.
    return serverEvents(
        target, kinds, std::move(handler), [bound](const CQ::Event& event) { return concerns(event, bound); },
        panel);
}

} // namespace ParticipantRows
