// Dragging a field in the editor: what the moves and the release cost on the GUI thread.
//
// For pages holding 1, 50 and 200 fields (a three-page document made at test time against
// the development server in process), the editing area in a window: one field's frame is
// dragged with 100 one-pixel mouse moves, each drawn, and released. Checks that the moves make
// no kernel call (no 84 broadcast, the undo history unchanged). Drags come in pairs, measured at
// the same point (right after the last move was drawn, as cold or warm as each other): the first
// times the release (the frame's one kernel write, the window's handling of the event), the
// second a bare setRect of the same field instead, then releases untimed. Prints the medians in
// ms, the median of the pairs' ratios and the verdict against the target (release within 1.2 x
// the bare write), beside the 16 ms of one frame at 60 Hz. One pair first warms up, untimed.
//
// Then the save with the preview provider, as the editor saves (TLDocumentController::save, its answer
// awaited in the event loop): the seed document (fetched from the server) with a new text field on its
// first page before each save, as many saves as rounds. Prints the median and the longest save to its
// answer, and the GUI thread's longest block (the longest gap between 1 ms ticks on it) while each save
// ran, with the verdict against one frame (16 ms); beside it the same loop's longest gap while idle for
// as long, after each save (the machine's own jitter). The gaps count the time the scheduler gives other
// work too, so beside them: the GUI thread's processor time within its longest gap (near zero when it only
// waited to be scheduled), the longest single event it handled during each save (our code's hold on it,
// lock waits included) with the same verdict, and its processor time over the save beside that over the
// idle stretch.
//
// Run it from a Release build without sanitizers.
//
// Usage: EditorDragBench [rounds, default 41]

#include "App/QmlRegistrations.h"
#include "App/ShellSetup.h"
#include "BenchGui.h"
#include "BenchSupport.h"
#include "Editor/TLDocumentController.h"
#include "Editor/TLItemFrame.h"
#include "Editor/TLPageRenderSession.h"
#include "EditorHost.h"
#include "EditorRig.h"
#include "documents/Annotation.h"
#include "documents/AnnotationStore.h"
#include "documents/DocumentContent.h"
#include "documents/DocumentManager.h"
#include "records/AnnotationData.h"
#include "support/RecordingListener.h"
#include "support/shell/QuickFind.h"
#include "support/shell/ShellTestApp.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>

namespace {

namespace Quick = CQ::Test::Quick;
using CQ::Bench::median;

constexpr double kTargetRatio = 1.2;
constexpr double kFrameMs = 16.0;
constexpr int kMoves = 100;
constexpr int kWaitMs = 30000;

struct Result
{
    int fields = 0;
    double releaseMs = 0;
    double setRectMs = 0;
    double ratio = 0; // median of the pairs' ratios
    int kernelCallsWhileMoving = 0;
    bool ok = false;
};

// One mouse event handled by the window at once (the time is the window's own handling; the
// frame it asks for is drawn later, outside the measurement).
void mouse(QQuickView& view, QEvent::Type type, QPoint at, Qt::MouseButtons buttons)
{
    QMouseEvent event(type, at, view.mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(&view, &event);
}

double msSince(const QElapsedTimer& timer)
{
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

// Times each event the GUI thread handles (the outermost delivery only, whatever it sends in turn):
// how long our code held the thread, whatever the machine's scheduler added between events.
class TimedApplication final : public QApplication
{
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override
    {
        if (m_depth > 0 || QThread::currentThread() != thread())
            return QApplication::notify(receiver, event);
        ++m_depth;
        const auto leave = qScopeGuard([this] { --m_depth; });
        QElapsedTimer timer;
        timer.start();
        const bool handled = QApplication::notify(receiver, event);
        m_longest = std::max(m_longest, timer.nsecsElapsed());
        return handled;
    }

    /// The longest handling since the last split, in ms; starts the next from zero.
    double split()
    {
        const double longest = static_cast<double>(m_longest) / 1e6;
        m_longest = 0;
        return longest;
    }

private:
    int m_depth = 0;      // GUI thread only
    qint64 m_longest = 0; // GUI thread only
};

// The calling thread's processor time in ms.
double threadCpuMs()
{
    return static_cast<double>(CQ::Bench::threadCpuNs()) / 1e6;
}

// Field i of `count` on a grid over page 0; field 0 is the dragged one, in the page's middle.
CQ::Rect gridRect(int i)
{
    if (i == 0)
        return {0.4, 0.5, 0.15, 0.03};
    const int column = (i - 1) % 10;
    const int row = (i - 1) / 10;
    return {0.02 + column * 0.097, 0.02 + row * 0.0235, 0.08, 0.02};
}

Result run(CQ::Test::EditorRig& rig, int count, int rounds)
{
    Result result;
    result.fields = count;
    const auto document = rig.threePages();
    if (!document)
        return result;
    std::vector<CQ::Object::ID> ids;
    for (int i = 0; i < count; ++i) {
        ids.push_back(CQ::Test::EditorRig::placeField(*document, CQ::AnnotationData::TypeText, 0,
                                                      CQ::Test::EditorRig::me(), gridRect(i)));
    }

    TLPageRenderSession session;
    auto controller = std::make_shared<TLDocumentController>(&session, nullptr);
    controller->setDocModel(CQ::Test::EditorRig::modelOf(document));
    static_cast<void>(CQ::Test::EditorRig::pdfOpened(*controller));
    const auto store = controller->annotationStore();
    // The bare writes go to the dragged field, as the release's write does.
    std::shared_ptr<CQ::Annotation> field;
    if (!store || store->getAnnotation(ids.front(), field) != CQ::Result::Ok)
        return result;

    EditorHost host(controller.get());
    QQmlEngine engine;
    engine.rootContext()->setContextProperty(QStringLiteral("appController"), &host);
    QQuickView view(&engine, nullptr);
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.resize(900, 1000);
    view.setSource(QUrl(QStringLiteral("qrc:/EditDocumentWindow/EditDocumentView/TLEditDocumentView.qml")));
    if (!view.rootObject())
        return result;
    view.rootObject()->setProperty("docController", QVariant::fromValue(controller.get()));
    view.show();

    const QString dragged = QString::fromStdString(ids.front().toString());
    QQuickItem* frame = nullptr;
    const bool shown = Quick::waitFor(
        [&] {
            const QList<QObject*> frames =
                Quick::findAllByName(view.rootObject(), QStringLiteral("fieldFrame"));
            frame = nullptr;
            for (QObject* object : frames) {
                if (object->property("annotationId").toString() == dragged)
                    frame = qobject_cast<QQuickItem*>(object);
            }
            return frames.size() == count && frame && frame->width() > 0 && view.isExposed();
        },
        kWaitMs);
    if (!shown) {
        std::fprintf(stderr, "%d fields: the frames did not appear\n", count);
        return result;
    }

    auto events = std::make_shared<CQ::Test::RecordingListener>(std::vector<int>{84});
    if (CQ::DocumentManager::getInstance()->addListener(events) != CQ::Result::Ok)
        return result;

    // Each pair of drags: the first times its release; the second, at the same point (after as many
    // moves, each drawn), times a bare setRect of the dragged field to a rectangle of its own, then
    // releases untimed (that release writes again). A first pair warms up, untimed.
    std::vector<double> releases;
    std::vector<double> writes;
    std::vector<double> ratios;
    for (int drag = 0; drag < 2 * (rounds + 1); ++drag) {
        const bool reference = drag % 2 == 1;
        store->clear();
        events->clear();
        const bool undoBefore = store->canUndo();
        // Alternate directions, so the frame stays where it started.
        const int direction = reference ? -1 : 1;
        const QPoint press = frame->mapToScene({frame->width() / 2, frame->height() / 2}).toPoint();
        mouse(view, QEvent::MouseButtonPress, press, Qt::LeftButton);
        for (int i = 1; i <= kMoves; ++i) {
            mouse(view, QEvent::MouseMove, press + QPoint(direction * i, 0), Qt::LeftButton);
            // Each move drawn, as on screen, before the next one.
            QCoreApplication::processEvents();
            if (!events->received().empty() || store->canUndo() != undoBefore)
                ++result.kernelCallsWhileMoving;
        }
        const QPoint end = press + QPoint(direction * kMoves, 0);
        QElapsedTimer timer;
        if (reference) {
            const CQ::Rect r = field->getRect();
            timer.start();
            (void)field->setRect({r.x, r.y + 0.01, r.width, r.height});
            const double write = msSince(timer);
            mouse(view, QEvent::MouseButtonRelease, end, Qt::NoButton);
            if (drag > 1) {
                writes.push_back(write);
                ratios.push_back(releases.back() / write);
            }
        } else {
            timer.start();
            mouse(view, QEvent::MouseButtonRelease, end, Qt::NoButton);
            const double release = msSince(timer);
            if (drag > 1)
                releases.push_back(release);
        }
        if (events->received().size() != (reference ? 2U : 1U) || !store->canUndo()) {
            std::fprintf(stderr, "%d fields: the release did not write once\n", count);
            return result;
        }
        QCoreApplication::processEvents();
    }
    (void)CQ::DocumentManager::getInstance()->removeListener(events);
    view.hide();
    session.shutdown();

    result.releaseMs = median(releases);
    result.setRectMs = median(writes);
    result.ratio = median(ratios);
    result.ok = result.kernelCallsWhileMoving == 0;
    return result;
}

// The preview saves (see the top of the file): false when one failed.
bool previewSaves(CQ::Test::EditorRig& rig, TimedApplication& application, int rounds)
{
    const auto document = rig.seedDocument();
    if (!document) {
        std::fprintf(stderr, "the seed document's content did not come: %s\n", qPrintable(rig.error()));
        return false;
    }
    const auto store = document->getContent()->getAnnotationStore();
    if (!store) {
        std::fprintf(stderr, "the seed document has no field store\n");
        return false;
    }
    TLPageRenderSession session;
    TLDocumentController controller(&session, nullptr);
    controller.setDocModel(CQ::Test::EditorRig::modelOf(document));
    static_cast<void>(CQ::Test::EditorRig::pdfOpened(controller));
    int answers = 0;
    bool lastOk = false;
    QObject::connect(&controller, &TLDocumentController::saved, [&](bool ok) {
        ++answers;
        lastOk = ok;
    });
    CQ::Bench::GapMeter gaps;
    std::vector<double> blocks;
    std::vector<double> saves;
    std::vector<double> idles;
    std::vector<double> blockCpu;
    std::vector<double> handlings;
    std::vector<double> processor;
    std::vector<double> idleProcessor;
    for (int round = 0; round < rounds; ++round) {
        CQ::Object::ID id;
        if (store->createAnnotation(CQ::AnnotationData::TypeText, 0, id) != CQ::Result::Ok) {
            std::fprintf(stderr, "no field was placed before a save\n");
            return false;
        }
        const CQ::Object::ID before = document->getPreviewFileID();
        const int answered = answers;
        gaps.start();
        (void)application.split();
        const double cpuBefore = threadCpuMs();
        QElapsedTimer timer;
        timer.start();
        controller.save();
        CQ::Bench::runUntil([&] { return answers > answered; }, "the save", kWaitMs);
        saves.push_back(msSince(timer));
        blocks.push_back(gaps.stop());
        blockCpu.push_back(gaps.longestGapCpu());
        handlings.push_back(application.split());
        processor.push_back(threadCpuMs() - cpuBefore);
        // The loop's own jitter over as long, beside which the block reads.
        const double idleCpuBefore = threadCpuMs();
        idles.push_back(CQ::Bench::idleGap(static_cast<int>(saves.back()) + 1));
        idleProcessor.push_back(threadCpuMs() - idleCpuBefore);
        if (!lastOk || document->getPreviewFileID() == before) {
            std::fprintf(stderr, "a save made no new preview\n");
            return false;
        }
    }
    session.shutdown();
    std::printf("\nSave with the preview provider, as the editor saves: %d saves of the seed document, each "
                "after a new field\n",
                rounds);
    std::printf("%-30s %14s %14s\n", "", "median ms", "longest ms");
    std::printf("%-30s %14.1f %14.1f\n", "the save, to its answer", median(saves),
                *std::max_element(saves.begin(), saves.end()));
    std::printf("%-30s %14.1f %14.1f\n", "idle loop's longest gap", median(idles),
                *std::max_element(idles.begin(), idles.end()));
    const double longestBlock = *std::max_element(blocks.begin(), blocks.end());
    std::printf("%-30s %14.1f %14.1f   (target: within one frame, %.0f ms: %s)\n",
                "GUI thread's longest block", median(blocks), longestBlock, kFrameMs,
                longestBlock <= kFrameMs ? "met" : "NOT met");
    std::printf("%-30s %14.1f %14.1f\n", "  its processor time in it", median(blockCpu),
                *std::max_element(blockCpu.begin(), blockCpu.end()));
    const double longestHandling = *std::max_element(handlings.begin(), handlings.end());
    std::printf("%-30s %14.1f %14.1f   (target: within one frame, %.0f ms: %s)\n",
                "longest event handled on it", median(handlings), longestHandling, kFrameMs,
                longestHandling <= kFrameMs ? "met" : "NOT met");
    std::printf("%-30s %14.1f %14.1f\n", "its processor time, whole save", median(processor),
                *std::max_element(processor.begin(), processor.end()));
    std::printf("%-30s %14.1f %14.1f\n", "its processor time, idle", median(idleProcessor),
                *std::max_element(idleProcessor.begin(), idleProcessor.end()));
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 41;
    if (rounds < 1) {
        std::fprintf(stderr, "usage: EditorDragBench [rounds, default 41]\n");
        return 2;
    }
    CQ::Test::ShellTestEnvironment environment;
    Shell::setApplicationIdentity();
    TimedApplication application(argc, argv);
    Shell::prepareApplication();
    QmlRegistrations::registerTypes();

    QTemporaryDir folder;
    CQ::Test::EditorRig rig(folder.path());
    if (!folder.isValid() || !rig.start()) {
        std::fprintf(stderr, "the development server did not start: %s\n", qPrintable(rig.error()));
        return 1;
    }

    std::printf(
        "Field drag: %d pairs of drags of %d one-pixel moves, one timing the release, one a bare setRect "
        "(medians; ratio: the pairs' median)\n",
        rounds, kMoves);
    std::printf("%8s %14s %14s %8s %18s\n", "fields", "release ms", "setRect ms", "ratio",
                "kernel calls/moves");
    bool pass = true;
    for (const int count : {1, 50, 200}) {
        const Result r = run(rig, count, rounds);
        std::printf("%8d %14.3f %14.3f %8.2f %18d\n", r.fields, r.releaseMs, r.setRectMs, r.ratio,
                    r.kernelCallsWhileMoving);
        pass = pass && r.ok && r.ratio <= kTargetRatio;
    }
    std::printf("Target: no kernel call while moving; release within %.1f x a bare setRect "
                "(one frame is %.0f ms): %s\n",
                kTargetRatio, kFrameMs, pass ? "met" : "NOT met");
    if (!previewSaves(rig, application, rounds))
        return 1;
    return pass ? 0 : 1;
}
