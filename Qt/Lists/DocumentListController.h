#pragma once

#include "Creation/DocumentActionsManager.h"
#include "Creation/DocumentCreationListener.h"
#include "Lists/DocumentItemModel.h"
#include "Lists/DocumentListWorker.h"
#include "Lists/DocumentRowSource.h"
#include "Services/KernelEventRelay.h"
#include "Services/PoolTasks.h"

#include <memory>
#include <vector>

#include <QObject>

/// What the documents screens' controller and the add-templates dialog's
/// share: the document list (a DocumentItemModel over a row source, read on
/// its own DocumentListWorker), the DocumentActionsManager that reports to
/// the controller, content downloads on the global pool (counted), the
/// kernel's document events through one KernelEventRelay, and the keyboard
/// modifiers the list's clicks read (controlPressed/shiftPressed, set by the
/// window's key handling).
///
/// Threads: GUI thread for everything but the work it hands out.
///
/// Lifecycle: the constructor starts no thread, registers nothing and
/// queries nothing. shutdown() unregisters, stops and joins the worker and
/// waits for the downloads; afterwards isShutDown() holds and a controller
/// starts nothing. A derived destructor calls release() first thing, so no
/// creation result reaches a controller that is going.
class DocumentListController : public DocumentCreationListener
{
    Q_OBJECT

public:
    /// release().
    ~DocumentListController() override;

    [[nodiscard]] DocumentItemModel* itemModel() { return &m_model; }
    /// Unregisters, stops the worker, waits for downloads; idempotent.
    void shutdown();

    // Tests.
    [[nodiscard]] DocumentListWorker& worker() { return m_worker; }
    [[nodiscard]] DocumentActionsManager& actionsManager() { return *m_documentActionsManager; }
    /// Whether the relay is registered for the kernel's events.
    [[nodiscard]] bool listening() const;
    /// Blocks until no download task of this controller runs.
    void waitForDownloads() { m_downloads.waitForAll(); }

    Q_INVOKABLE void controlPressed(bool pressed);
    Q_INVOKABLE bool isControlPressed() const { return m_controlPressed; }
    /// Logs "Shift pressed!".
    Q_INVOKABLE void shiftPressed(bool pressed);
    Q_INVOKABLE bool isShiftPressed() const { return m_shiftPressed; }

signals:
    void isControlPressedChanged();
    void isShiftPressedChanged();

protected:
    /// Over `source` (null: KernelDocumentRowSource).
    explicit DocumentListController(std::shared_ptr<DocumentRowSource> source, QObject* parent);

    /// Follows `kinds` again (after a detach) from the remote eventer and
    /// then the document manager; `handler` runs on the GUI thread. A kernel
    /// that is not up is logged after `warning`. Nothing after shutdown().
    void followDocumentEvents(const std::vector<int>& kinds, KernelEventRelay::Handler handler,
                              const char* warning);
    /// Stops following the kernel's events (the screen closed).
    void stopFollowing();
    /// Detaches from the creation manager, waiting out a delivery in
    /// progress, then shutdown().
    void release();

    [[nodiscard]] bool isShutDown() const { return m_shutDown; }

    DocumentItemModel m_model;
    std::shared_ptr<DocumentRowSource> m_source;
    std::shared_ptr<DocumentActionsManager> m_documentActionsManager;

private:
    bool m_controlPressed = false;
    bool m_shiftPressed = false;
    bool m_shutDown = false;
    std::unique_ptr<KernelEventRelay> m_relay;

protected:
    // Declared last: stopped and joined before the members above go.
    PoolTasks m_downloads;
    DocumentListWorker m_worker;
};
