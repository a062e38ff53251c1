/*
 * Connects the row model, its worker and its source, and holds the one teardown path the derived
 * controllers use. Kernel events reach a handler through m_relay until stopFollowing() or
 * shutdown(). Once m_shutDown is set, followDocumentEvents() does nothing.
 */
#include "Lists/DocumentListController.h"

#include "Lists/KernelDocumentRowSource.h"
#include "Services/ListRelay.h"
#include "documents/DocumentManager.h"
#include "sync/RemoteEventer.h"

#include <utility>

#include <QtGlobal>

DocumentListController::DocumentListController(std::shared_ptr<DocumentRowSource> source, QObject* parent)
    : DocumentCreationListener(parent)
    , m_source(source ? std::move(source) : std::make_shared<KernelDocumentRowSource>())
{
    // Done in the body because m_worker is declared after m_model, so it does not exist yet while
    // m_model is initialised.
    m_model.attach(&m_worker, m_source);
    m_documentActionsManager = std::make_shared<DocumentActionsManager>(this);
}

DocumentListController::~DocumentListController()
{
    release();
}

void DocumentListController::release()
{
    m_documentActionsManager->detachListener(this);
    shutdown();
}

void DocumentListController::shutdown()
{
    if (m_shutDown)
        return;
    m_shutDown = true;
    // The relay goes before the worker and the downloads are drained, so its events cannot hand
    // them new work meanwhile.
    m_relay.reset();
    m_worker.stop();
    m_downloads.waitForAll();
}

bool DocumentListController::listening() const
{
    return m_relay && m_relay->attached();
}

void DocumentListController::controlPressed(bool pressed)
{
    if (pressed == m_controlPressed)
        return;
    m_controlPressed = pressed;
    emit isControlPressedChanged();
}

void DocumentListController::shiftPressed(bool pressed)
{
    qDebug("Shift pressed!");
    if (pressed == m_shiftPressed)
        return;
    m_shiftPressed = pressed;
    emit isShiftPressedChanged();
}

void DocumentListController::followDocumentEvents(const std::vector<int>& kinds,
                                                  KernelEventRelay::Handler handler, const char* warning)
{
    if (m_shutDown)
        return;
    listenAgain(m_relay, this, kinds, std::move(handler), warning, [](KernelEventRelay& relay) {
        (void)relay.attach(CQ::RemoteEventer::getInstance());
        (void)relay.attach(CQ::DocumentManager::getInstance());
    });
}

void DocumentListController::stopFollowing()
{
    // Keeps the relay object, so listening() turns false through attached().
    if (m_relay)
        m_relay->detach();
}
