/*
 * A single process-wide object whose stop request only leaves a log entry.
 */
#include "standins/TLPageRenderSession.h"

#include "standins/StandInLog.h"

TLPageRenderSession* TLPageRenderSession::instance()
{
    // Initialised exactly once, even if first calls race; no destructor runs at exit.
    static TLPageRenderSession* const session = new TLPageRenderSession();
    return session;
}

void TLPageRenderSession::stop()
{
    StandInLog::record(QStringLiteral("render stop"));
}
