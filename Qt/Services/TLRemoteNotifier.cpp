#include "Services/TLRemoteNotifier.h"

#include <exception>
#include <utility>

#include <QtGlobal>

TLRemoteNotifier::TLRemoteNotifier(std::vector<int> kinds, Callback callback)
    : m_kinds(std::move(kinds))
    , m_callback(std::move(callback))
{}

std::vector<int> TLRemoteNotifier::kinds() const
{
    return m_kinds;
}

void TLRemoteNotifier::onEvent(const CQ::Event& event)
{
    if (!m_callback)
        return;
    // The broadcaster holds its registry lock and must never see an
    // exception: whatever the callback throws ends here.
    try {
        m_callback(event);
    } catch (const std::exception& error) {
        qWarning("Event %d: the listener's callback failed: %s", static_cast<int>(event.info().eventType),
                 error.what());
    } catch (...) {
        qWarning("Event %d: the listener's callback failed", static_cast<int>(event.info().eventType));
    }
}
