#pragma once

// The Qt Test forms of waiting for a condition, every deadline scaled by
// CQ_TEST_TIME_SCALE (support/TestTime.h). Qt tests use these instead of
// QTRY_*, QTest::qWaitFor and QSignalSpy::wait:
//
//     CQ_TRY_VERIFY(spy.count() > 0);                  // within kWait, scaled
//     CQ_TRY_COMPARE(model.rowCount(), 3);
//     CQ_TRY_COMPARE_WITH_TIMEOUT(done, true, 60000);  // a longer one, scaled
//     QVERIFY(CQ::Test::waitFor([&] { return ready; }));
//     QVERIFY(CQ::Test::waitForSignal(finished));
//
// The event loop runs while they wait. A wait that expires fails with the
// awaited expression: QVERIFY2's text, or QCOMPARE's actual and expected.
// Unlike QTRY_*, an expired wait is not waited for twice as long again.
// GUI thread (the thread of the application object).

#include "TestTime.h"

#include <QByteArray>
#include <QSignalSpy>
#include <QTest>

namespace CQ::Test {

/// kWait scaled, in milliseconds.
[[nodiscard]] inline int waitMs()
{
    return scaledMs(kWaitMs);
}

/// QTest::qWaitFor over `timeoutMs` scaled: true as soon as `predicate`
/// holds, false when the deadline passed first.
template <typename Predicate>
[[nodiscard]] bool waitFor(Predicate predicate, int timeoutMs = kWaitMs)
{
    return QTest::qWaitFor(predicate, scaledMs(timeoutMs));
}

/// QSignalSpy::wait over `timeoutMs` scaled: true when the spy recorded a
/// new emission in time.
[[nodiscard]] inline bool waitForSignal(QSignalSpy& spy, int timeoutMs = kWaitMs)
{
    return spy.wait(scaledMs(timeoutMs));
}

/// What a CQ_TRY_* failure adds: how long it waited.
[[nodiscard]] inline QByteArray waitedFor(int timeoutMs)
{
    return "still not so after waiting " + QByteArray::number(scaledMs(timeoutMs)) + " ms";
}

} // namespace CQ::Test

/// Waits up to `timeoutMs` (scaled) until `expr` holds, then QVERIFYs it.
#define CQ_TRY_VERIFY_WITH_TIMEOUT(expr, timeoutMs)                                                          \
    do {                                                                                                     \
        const bool cqHeld = CQ::Test::waitFor([&] { return static_cast<bool>(expr); }, timeoutMs);           \
        QVERIFY2(cqHeld || (expr), CQ::Test::waitedFor(timeoutMs).constData());                              \
    } while (false)

/// Waits up to `timeoutMs` (scaled) until `actual == expected`, then QCOMPAREs them.
#define CQ_TRY_COMPARE_WITH_TIMEOUT(actual, expected, timeoutMs)                                             \
    do {                                                                                                     \
        if (!CQ::Test::waitFor([&] { return static_cast<bool>((actual) == (expected)); }, timeoutMs))        \
            qWarning("%s", CQ::Test::waitedFor(timeoutMs).constData());                                      \
        QCOMPARE(actual, expected);                                                                          \
    } while (false)

/// CQ_TRY_VERIFY_WITH_TIMEOUT within the one generous deadline.
#define CQ_TRY_VERIFY(expr) CQ_TRY_VERIFY_WITH_TIMEOUT(expr, CQ::Test::kWaitMs)
/// CQ_TRY_COMPARE_WITH_TIMEOUT within the one generous deadline.
#define CQ_TRY_COMPARE(actual, expected) CQ_TRY_COMPARE_WITH_TIMEOUT(actual, expected, CQ::Test::kWaitMs)
