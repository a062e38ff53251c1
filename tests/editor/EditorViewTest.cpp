// The editor window's QML over a real controller and documents made at test time against the
// development server: loading without warnings, the close path, zoom, the field menu, and a
// long document scrolled to its end with few page items and a bounded image cache; a double-click
// that fills a field, a text that does not fit its field, the page thumbnails and their mark; a
// PDF that does not open, one that opens while the window answers, and sign-help leading from
// field to field.
#include "Analytics/GAnalytics.h"
#include "App/QmlRegistrations.h"
#include "Editor/TLAnnotationItem.h"
#include "Editor/TLAnnotationText.h"
#include "Editor/TLDocumentController.h"
#include "Editor/TLItemFrame.h"
#include "Editor/TLPageItem.h"
#include "Editor/TLPageRenderSession.h"
#include "EditorHost.h"
#include "EditorRig.h"
#include "EditorWindowDriver.h"
#include "Services/KernelSetup.h"
#include "documents/Annotation.h"
#include "documents/AnnotationStore.h"
#include "documents/DocumentContent.h"
#include "documents/TextAnnotation.h"
#include "export/helper/PDFExportHelper.h"
#include "records/AnnotationData.h"
#include "records/Document.h"
#include "records/DocumentParticipant.h"
#include "support/PageRaster.h"
#include "support/QtWaits.h"
#include "support/RunProgram.h"
#include "support/TestPdf.h"
#include "support/qtpdf/PdfFixtures.h"
#include "support/shell/MessageLog.h"
#include "support/shell/QuickFind.h"
#include "support/shell/ShellTestApp.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QFile>
#include <QImage>
#include <QObject>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

namespace Quick = CQ::Test::Quick;

namespace {

constexpr int RenderBudgetMs = 20000;
const QUrl WindowUrl(QStringLiteral("qrc:/EditDocumentWindow/TLEditDocumentWindow.qml"));
const QUrl ViewUrl(QStringLiteral("qrc:/EditDocumentWindow/EditDocumentView/TLEditDocumentView.qml"));

// The QML warnings among the collected messages (they name their document and line).
QStringList qmlWarnings(const CQ::Test::MessageLog& log)
{
    QStringList found;
    for (const QString& line : log.lines()) {
        if (line.contains(QLatin1String(".qml:")))
            found.append(line);
    }
    return found;
}

QList<TLPageItem*> pageItems(QObject* root)
{
    QList<TLPageItem*> items;
    for (QObject* object : Quick::descendants(root)) {
        if (auto* const page = qobject_cast<TLPageItem*>(object))
            items.append(page);
    }
    return items;
}

TLPageItem* pageItem(QObject* root, int pageIndex)
{
    for (TLPageItem* page : pageItems(root)) {
        if (page->pageIndex() == pageIndex)
            return page;
    }
    return nullptr;
}

QQuickItem* item(QObject* root, const char* name)
{
    return qobject_cast<QQuickItem*>(Quick::findByName(root, QString::fromUtf8(name)));
}

// A document's editor as the application shows it, over a render session of its own; ends
// QML first, then the controller, then the session's threads.
class Editor
{
public:
    enum class Binding
    {
        NoController,
        Unbound,
        Bound,
    };

    Editor(Binding binding, const std::shared_ptr<CQ::Document>& document)
    {
        if (binding != Binding::NoController) {
            m_controller = std::make_shared<TLDocumentController>(&m_session, nullptr);
            if (binding == Binding::Bound) {
                m_controller->setDocModel(CQ::Test::EditorRig::modelOf(document));
                static_cast<void>(CQ::Test::EditorRig::pdfOpened(*m_controller));
            }
        }
        m_host = std::make_unique<EditorHost>(m_controller.get());
        m_engine = std::make_unique<QQmlEngine>();
        m_engine->rootContext()->setContextProperty(QStringLiteral("appController"), m_host.get());
    }

    ~Editor()
    {
        m_view.reset();
        m_window.reset();
        m_engine.reset();
        m_host.reset();
        m_controller.reset();
        m_session.shutdown();
    }

    Editor(const Editor&) = delete;
    Editor& operator=(const Editor&) = delete;

    // The editor window; null (and the errors logged) when it does not load.
    QQuickWindow* loadWindow()
    {
        QQmlComponent component(m_engine.get(), WindowUrl);
        m_window.reset(qobject_cast<QQuickWindow*>(component.create()));
        if (!m_window)
            qWarning() << component.errors();
        return m_window.get();
    }

    // The editing area alone in a view of `size`.
    QQuickView* loadView(QSize size)
    {
        m_view = std::make_unique<QQuickView>(m_engine.get(), nullptr);
        m_view->setResizeMode(QQuickView::SizeRootObjectToView);
        m_view->resize(size);
        m_view->setSource(ViewUrl);
        if (!m_view->rootObject())
            return nullptr;
        m_view->rootObject()->setProperty("docController", QVariant::fromValue(m_controller.get()));
        m_view->show();
        return m_view.get();
    }

    [[nodiscard]] TLDocumentController* controller() const { return m_controller.get(); }
    [[nodiscard]] const EditorHost& host() const { return *m_host; }
    [[nodiscard]] TLPageRenderSession& session() { return m_session; }

private:
    TLPageRenderSession m_session;
    std::shared_ptr<TLDocumentController> m_controller;
    std::unique_ptr<EditorHost> m_host;
    std::unique_ptr<QQmlEngine> m_engine;
    std::unique_ptr<QQuickWindow> m_window;
    std::unique_ptr<QQuickView> m_view;
};

// Shows `editor`'s window and waits until its one field's frame is laid out with its field
// bound (as a click or a double-click needs it); the frame, else null.
QQuickItem* shownFieldFrame(Editor& editor)
{
    QQuickWindow* const window = editor.loadWindow();
    if (!window || !QTest::qWaitForWindowExposed(window))
        return nullptr;
    QQuickItem* frame = nullptr;
    const bool shown = Quick::waitFor(
        [&] {
            frame = item(window, "fieldFrame");
            return frame && frame->width() > 0 && frame->property("field").value<QObject*>();
        },
        RenderBudgetMs);
    return shown ? frame : nullptr;
}

// A part of a rendered page as an image (black outside the page).
QImage imageOf(const CQ::Test::PageRaster& raster, const QRect& part)
{
    QImage image(part.size(), QImage::Format_RGB32);
    for (int y = 0; y < part.height(); ++y) {
        for (int x = 0; x < part.width(); ++x) {
            const CQ::Test::Rgb pixel = raster.at(part.x() + x, part.y() + y);
            image.setPixel(x, y, qRgb(pixel.red, pixel.green, pixel.blue));
        }
    }
    return image;
}

// The ink of a text drawn in an image: the box around its pixels clearly darker than the
// background (the commonest grey: white on the page, the field's tint in the editor; a small text
// is drawn in partly covered pixels), the editor's frame left out, and its bands, runs of rows with ink
// between blank rows (its lines, where they do not touch).
struct Ink
{
    QRect box;
    int bands = 0;
};

Ink inkOf(const QImage& image)
{
    std::array<int, 256> greys{};
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ++greys[qGray(image.pixel(x, y))];
    const auto background = static_cast<int>(std::max_element(greys.begin(), greys.end()) - greys.begin());
    Ink ink;
    bool inBand = false;
    for (int y = 0; y < image.height(); ++y) {
        bool any = false;
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            // Not the editor's frame, a saturated blue, or red where it marks the field.
            if (qGray(pixel) < background - 64 && std::abs(qBlue(pixel) - qRed(pixel)) < 150) {
                ink.box |= QRect(x, y, 1, 1);
                any = true;
            }
        }
        if (any && !inBand)
            ++ink.bands;
        inBand = any;
    }
    return ink;
}

// `text` without white space, in its compatibility form (a joined Arabic letter reads as the
// letter).
QString comparable(QString text)
{
    text = text.normalized(QString::NormalizationForm_KC);
    QString kept;
    for (const QChar c : qAsConst(text)) {
        // pdftotext wraps a right-to-left run in embedding marks.
        if (!c.isSpace() && c.category() != QChar::Other_Format)
            kept += c;
    }
    return kept;
}

// A name for a file: letters and digits, the rest "-".
QString fileName(QString name)
{
    return name.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9]+")), QStringLiteral("-"));
}
} // namespace

Q_DECLARE_METATYPE(Editor::Binding)

class EditorViewTest final : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_folder;
    std::optional<CQ::Test::EditorRig> m_rig;

private slots:
    void initTestCase()
    {
        QVERIFY(m_folder.isValid());
        // The windows closed here are the only ones: closing them must not end the loop.
        QGuiApplication::setQuitOnLastWindowClosed(false);
        QmlRegistrations::registerTypes();
        m_rig.emplace(m_folder.path());
        QVERIFY2(m_rig->start(), qPrintable(m_rig->error()));
    }

    void cleanupTestCase() { m_rig.reset(); }

    void windowLoadsAndClosesOnce_data()
    {
        QTest::addColumn<Editor::Binding>("binding");
        QTest::addColumn<QString>("closeBy");
        QTest::newRow("no controller, title bar") << Editor::Binding::NoController << "titleBar";
        QTest::newRow("unbound controller, window") << Editor::Binding::Unbound << "window";
        QTest::newRow("three pages, closedWindow") << Editor::Binding::Bound << "closedWindow";
        QTest::newRow("three pages, title bar") << Editor::Binding::Bound << "titleBar";
        QTest::newRow("three pages, window") << Editor::Binding::Bound << "window";
    }

    // The window loads without a QML warning whether the application controller has no
    // document controller (dropped before the window), an unbound one or a bound one; the
    // title bar's controls are there; a bound document's first page gets its image. Each
    // close path (the controller's closedWindow, the title bar's Close, the window's own
    // close) hides the window and asks the application controller to close exactly once.
    void windowLoadsAndClosesOnce()
    {
        QFETCH(Editor::Binding, binding);
        QFETCH(QString, closeBy);
        CQ::Test::MessageLog log;
        Editor editor(binding, binding == Editor::Binding::Bound ? m_rig->threePages() : nullptr);
        QQuickWindow* const window = editor.loadWindow();
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        for (const char* name :
             {"documentScrollView", "undoButton", "redoButton", "zoomInButton", "zoomOutButton"})
            QVERIFY2(item(window, name), name);
        // Its usage tracker writes from the debug level on, as the main window's does.
        QObject* const tracker = Quick::findByName(window, QStringLiteral("editorTracker"));
        QVERIFY(tracker);
        QCOMPARE(tracker->property("logLevel").toInt(), static_cast<int>(GAnalytics::Debug));
        if (binding == Editor::Binding::Bound) {
            QVERIFY(Quick::waitFor(
                [&] {
                    QQuickItem* const drawer = item(pageItem(window, 0), "pageDrawer");
                    return drawer && !drawer->property("image").value<QImage>().isNull();
                },
                RenderBudgetMs));
        }

        if (closeBy == QLatin1String("closedWindow"))
            emit editor.controller()->closedWindow();
        else if (closeBy == QLatin1String("titleBar"))
            QVERIFY(Quick::click(item(window, "editorCloseButton")));
        else
            window->close();
        CQ_TRY_VERIFY(!window->isVisible());
        QCoreApplication::processEvents();
        QCOMPARE(editor.host().closeCount(), 1);
        QCOMPARE(qmlWarnings(log), QStringList());
    }

    // The window's place and size stand at the top level of the settings record when it
    // goes, and the next window takes them.
    void windowGeometryIsRemembered()
    {
        const QRect geometry(60, 70, 1010, 640);
        const QStringList keys = {QStringLiteral("editorX"), QStringLiteral("editorY"),
                                  QStringLiteral("editorWidth"), QStringLiteral("editorHeight")};
        // The other cases open the window at its own size.
        const auto forget = qScopeGuard([&keys] {
            QSettings record;
            for (const QString& key : keys)
                record.remove(key);
        });
        {
            Editor editor(Editor::Binding::NoController, nullptr);
            QQuickWindow* const window = editor.loadWindow();
            QVERIFY(window);
            QVERIFY(QTest::qWaitForWindowExposed(window));
            window->setGeometry(geometry);
            CQ_TRY_VERIFY(window->geometry() == geometry);
            window->close();
        }
        {
            QSettings record;
            const QList<int> stored = {60, 70, 1010, 640};
            for (int i = 0; i < keys.size(); ++i)
                QCOMPARE(record.value(keys[i]).toInt(), stored[i]);
            QCOMPARE(record.childGroups(), QStringList());
        }

        Editor editor(Editor::Binding::NoController, nullptr);
        QQuickWindow* const window = editor.loadWindow();
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QCOMPARE(window->geometry(), geometry);
    }

    // Zooming in from the title bar renders again exactly the page on screen, at the new
    // scale (page 1 is kept below the viewport, active but not visible).
    void zoomRendersVisiblePagesAgain()
    {
        Editor editor(Editor::Binding::Bound, m_rig->threePages());
        QQuickWindow* const window = editor.loadWindow();
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QVERIFY(Quick::waitFor(
            [&] {
                const TLPageItem* const page = pageItem(window, 0);
                return page && page->imageZoom() == 1.0;
            },
            RenderBudgetMs));
        std::vector<std::pair<int, double>> requests;
        editor.controller()->setRequestObserver(
            [&requests](int pageIndex, double zoom) { requests.emplace_back(pageIndex, zoom); });

        QVERIFY(Quick::click(item(window, "zoomInButton")));
        QCOMPARE(editor.controller()->documentScale(), 1.25);
        QVERIFY(Quick::waitFor([&] { return pageItem(window, 0)->imageZoom() == 1.25; }, RenderBudgetMs));
        QCOMPARE(requests, (std::vector<std::pair<int, double>>{{0, 1.25}}));
    }

    // At a zoom between the buttons' steps the page on screen is its image rendered at that
    // zoom, pixel for pixel, not a smaller image scaled up: lines a pixel wide and a pixel apart
    // at 150 % stand apart on screen (neighbouring pixels differ), where a copy scaled up from
    // the page's size in points blurs them grey.
    void zoomShowsPagesSharp()
    {
        constexpr double Zoom = 1.5;
        Editor editor(Editor::Binding::Bound, m_rig->stripedPage(1 / Zoom));
        QQuickView* const view = editor.loadView({1100, 1300});
        QVERIFY(view);
        QVERIFY(QTest::qWaitForWindowExposed(view));
        editor.controller()->setDocumentScale(Zoom);
        QVERIFY(Quick::waitFor(
            [&] {
                const TLPageItem* const page = pageItem(view->rootObject(), 0);
                return page && page->imageZoom() == Zoom;
            },
            RenderBudgetMs));
        QQuickItem* const drawer = item(pageItem(view->rootObject(), 0), "pageDrawer");
        QVERIFY(drawer);
        // The stripes' middle, in window pixels.
        const QPointF middle = drawer->mapToScene(QPointF(272, 792 - 272));
        double contrast = 0;
        QVERIFY2(Quick::waitFor(
                     [&] {
                         const QImage shot = Quick::grab(view);
                         const QPoint at = middle.toPoint();
                         contrast = 0;
                         for (int x = at.x() - 50; x < at.x() + 50; ++x)
                             contrast +=
                                 std::abs(qGray(shot.pixel(x, at.y())) - qGray(shot.pixel(x + 1, at.y())));
                         contrast /= 100;
                         return contrast > 160;
                     },
                     RenderBudgetMs),
                 qPrintable(QStringLiteral("mean contrast of neighbours %1").arg(contrast)));
    }

    // The field menu on a right click of the author's editable field; its Delete removes the
    // field from the store and its frame from the page.
    void fieldMenuDeletes()
    {
        auto document = m_rig->threePages();
        QVERIFY(document);
        const CQ::Object::ID id = CQ::Test::EditorRig::placeField(
            *document, CQ::AnnotationData::TypeText, 0, CQ::Test::EditorRig::me(), {0.2, 0.1, 0.3, 0.05});
        Editor editor(Editor::Binding::Bound, document);
        QQuickItem* const frame = shownFieldFrame(editor);
        QVERIFY(frame);
        QQuickWindow* const window = frame->window();
        QCOMPARE(frame->property("annotationId").toString(), QString::fromStdString(id.toString()));

        const QPointF centre = frame->mapToScene({frame->width() / 2, frame->height() / 2});
        QTest::mouseClick(window, Qt::RightButton, {}, centre.toPoint());
        QQuickItem* const remove = item(window, "deleteFieldItem");
        QVERIFY(remove);
        QVERIFY(Quick::clickEntry(remove, CQ::Test::kWaitMs));

        CQ_TRY_VERIFY(Quick::findAllByName(window, QStringLiteral("fieldFrame")).isEmpty());
        std::shared_ptr<CQ::Annotation> gone;
        QVERIFY(editor.controller()->annotationStore()->getAnnotation(id, gone) != CQ::Result::Ok);
    }

    // A click on a field (a press and release that moves nothing, so writes nothing) tells the
    // controller its page is ready again, as every release does: the title bar's history and
    // the thumbnails follow it.
    void releaseTellsItsPageReady()
    {
        auto document = m_rig->threePages();
        QVERIFY(document);
        (void)CQ::Test::EditorRig::placeField(*document, CQ::AnnotationData::TypeText, 0,
                                              CQ::Test::EditorRig::me(), {0.2, 0.1, 0.3, 0.05});
        Editor editor(Editor::Binding::Bound, document);
        QQuickItem* const frame = shownFieldFrame(editor);
        QVERIFY(frame);
        QQuickWindow* const window = frame->window();
        // The page drawn at its zoom and its own announcement made: nothing else is pending for it
        // (other pages still announce theirs).
        TLPageItem* const page = pageItem(window, 0);
        QVERIFY(page);
        CQ_TRY_VERIFY_WITH_TIMEOUT(page->imageZoom() == 1.0, RenderBudgetMs);
        const auto* const readyTimer = page->findChild<QTimer*>();
        QVERIFY(readyTimer);
        CQ_TRY_VERIFY(!readyTimer->isActive());
        QSignalSpy ready(editor.controller(), &TLDocumentController::pageReady);
        const QRectF before(frame->position(), frame->size());

        QTest::mouseClick(window, Qt::LeftButton, {},
                          frame->mapToScene({frame->width() / 2, frame->height() / 2}).toPoint());
        CQ_TRY_VERIFY(std::any_of(ready.cbegin(), ready.cend(),
                                  [](const QList<QVariant>& signal) { return signal.at(0).toInt() == 0; }));
        QCOMPARE(QRectF(frame->position(), frame->size()), before);
        QVERIFY(!editor.controller()->annotationStore()->canUndo());
    }

    void doubleClickEditsField_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("editWindow");
        QTest::newRow("text") << int(CQ::AnnotationData::TypeText) << "textEditWindow";
        QTest::newRow("date") << int(CQ::AnnotationData::TypeDate) << "dateEditWindow";
    }

    // A double-click on a field the user may fill opens the window the field menu's first entry
    // opens, for that field.
    void doubleClickEditsField()
    {
        QFETCH(int, kind);
        QFETCH(QString, editWindow);
        auto document = m_rig->threePages();
        QVERIFY(document);
        (void)CQ::Test::EditorRig::placeField(*document, kind, 0, CQ::Test::EditorRig::me(),
                                              {0.2, 0.1, 0.3, 0.06});
        Editor editor(Editor::Binding::Bound, document);
        QQuickItem* const frame = shownFieldFrame(editor);
        QVERIFY(frame);
        QQuickWindow* const window = frame->window();
        QObject* const popup = Quick::findByName(window, editWindow);
        QVERIFY(popup);
        QVERIFY(!popup->property("opened").toBool());

        const QPointF centre = frame->mapToScene({frame->width() / 2, frame->height() / 2});
        QTest::mouseDClick(window, Qt::LeftButton, {}, centre.toPoint());
        CQ_TRY_VERIFY(popup->property("opened").toBool());
        QCOMPARE(popup->property("field").value<QObject*>(), frame->property("field").value<QObject*>());
    }

    void textWindowRefusesWhatNoOutputDraws_data()
    {
        QTest::addColumn<QString>("committed");
        QTest::addColumn<QString>("kept");
        QTest::addColumn<bool>("refused");
        QTest::newRow("Chinese") << QStringLiteral("\u5408\u540C") << QStringLiteral("ab\u5408\u540C")
                                 << false;
        QTest::newRow("Japanese") << QStringLiteral("\u65E5\u672C\u8A9E")
                                  << QStringLiteral("ab\u65E5\u672C\u8A9E") << false;
        // An avocado: no font of the outputs has it (the field's font has some emoji of its own,
        // drawn in black).
        QTest::newRow("colour emoji")
            << QString::fromUtf8("\xF0\x9F\xA5\x91") << QStringLiteral("ab") << true;
        QTest::newRow("emoji among letters")
            << QString::fromUtf8("x\xF0\x9F\xA5\x91y") << QStringLiteral("ab") << true;
    }

    // What is typed into a text field's window (here committed by the input method, as an
    // emoji picker or a Chinese input method does) is kept when the outputs can draw it, in
    // the field's font or its supplement; a character none of them has is refused where it is
    // typed, the text left as it was and a message naming the character, so Accept never
    // stores what the export would print as a box.
    void textWindowRefusesWhatNoOutputDraws()
    {
        QFETCH(QString, committed);
        QFETCH(QString, kept);
        QFETCH(bool, refused);
        auto document = m_rig->threePages();
        QVERIFY(document);
        (void)CQ::Test::EditorRig::placeField(*document, CQ::AnnotationData::TypeText, 0,
                                              CQ::Test::EditorRig::me(), {0.2, 0.1, 0.3, 0.06});
        Editor editor(Editor::Binding::Bound, document);
        QQuickItem* const frame = shownFieldFrame(editor);
        QVERIFY(frame);
        QQuickWindow* const window = frame->window();
        QObject* const popup = Quick::findByName(window, QStringLiteral("textEditWindow"));
        QVERIFY(popup);
        const QPointF centre = frame->mapToScene({frame->width() / 2, frame->height() / 2});
        QTest::mouseDClick(window, Qt::LeftButton, {}, centre.toPoint());
        CQ_TRY_VERIFY(popup->property("opened").toBool());
        QQuickItem* const input = item(window, "textEditField");
        QVERIFY(input);
        CQ_TRY_VERIFY(input->hasActiveFocus());

        QTest::keyClick(window, Qt::Key_A);
        QTest::keyClick(window, Qt::Key_B);
        QInputMethodEvent commit;
        commit.setCommitString(committed);
        QCoreApplication::sendEvent(input, &commit);
        QCOMPARE(input->property("text").toString(), kept);
        QQuickItem* const refusal = item(window, "textEditRefusal");
        QVERIFY(refusal);
        QCOMPARE(refusal->isVisible(), refused);
        if (refused) {
            const QString message = refusal->property("text").toString();
            QVERIFY2(message.contains(QString::fromUtf8("\xF0\x9F\xA5\x91")), qPrintable(message));
            QVERIFY2(
                message.contains(QStringLiteral("(U+1F951) cannot be drawn in a document and was not typed")),
                qPrintable(message));
        }

        QTest::keyClick(window, Qt::Key_Return);
        CQ_TRY_VERIFY(!popup->property("opened").toBool());
        auto* const field = qobject_cast<TLAnnotationItem*>(frame->property("field").value<QObject*>());
        QVERIFY(field);
        QCOMPARE(field->kernelData(), kept);
    }

    // The date window's days stand under their weekdays: 5 December 2026, a Saturday, sits in
    // the column headed "Sat", and 1 December 2026, a Tuesday, in the one headed "Tue".
    void datePickerDaysStandUnderTheirWeekdays()
    {
        auto document = m_rig->threePages();
        QVERIFY(document);
        (void)CQ::Test::EditorRig::placeField(*document, CQ::AnnotationData::TypeDate, 0,
                                              CQ::Test::EditorRig::me(), {0.2, 0.1, 0.3, 0.06});
        Editor editor(Editor::Binding::Bound, document);
        QQuickItem* const frame = shownFieldFrame(editor);
        QVERIFY(frame);
        QQuickWindow* const window = frame->window();
        QObject* const popup = Quick::findByName(window, QStringLiteral("dateEditWindow"));
        QVERIFY(popup);
        const QPointF centre = frame->mapToScene({frame->width() / 2, frame->height() / 2});
        QTest::mouseDClick(window, Qt::LeftButton, {}, centre.toPoint());
        CQ_TRY_VERIFY(popup->property("opened").toBool());
        popup->setProperty("shownYear", 2026);
        popup->setProperty("shownMonth", 11);
        CQ_TRY_VERIFY(item(window, "dateDay31"));

        QQuickItem* const weekdays = item(window, "dateWeekdays");
        QVERIFY(weekdays);
        const auto weekdayCentre = [&](const QString& name) -> std::optional<qreal> {
            for (QObject* const object : Quick::descendants(weekdays)) {
                auto* const label = qobject_cast<QQuickItem*>(object);
                if (label && label != weekdays && object->property("text").toString() == name)
                    return label->mapToScene({label->width() / 2, 0}).x();
            }
            return std::nullopt;
        };
        const auto dayCentre = [&](const char* name) {
            QQuickItem* const day = item(window, name);
            return day->mapToScene({day->width() / 2, 0}).x();
        };
        CQ_TRY_VERIFY(weekdayCentre(QStringLiteral("Sat")));
        QVERIFY(std::abs(dayCentre("dateDay5") - *weekdayCentre(QStringLiteral("Sat"))) < 2);
        QVERIFY(std::abs(dayCentre("dateDay1") - *weekdayCentre(QStringLiteral("Tue"))) < 2);
    }

    // A text too long for its field even at the smallest size is shown as not fitting: the
    // field's frame carries the mark; a text that fits, one that fits once made smaller, and an
    // empty field carry none.
    void textThatDoesNotFitIsMarked()
    {
        auto document = m_rig->threePages();
        QVERIFY(document);
        const auto store = document->getContent()->getAnnotationStore();
        const struct
        {
            std::string text;
            bool fits;
        } cases[] = {
            {"", true},
            {"Short", true},
            {"A name rather long for the field at twelve points", true},
            {"A text far longer than this small field could ever show in one piece, whichever "
             "font it takes and however small it is made, as it goes on and on and on and on "
             "well past the few lines that the field can hold at the smallest size of all",
             false},
        };
        std::vector<std::pair<QString, bool>> fields;
        double top = 0.1;
        for (const auto& c : cases) {
            const CQ::Object::ID id =
                CQ::Test::EditorRig::placeField(*document, CQ::AnnotationData::TypeText, 0,
                                                CQ::Test::EditorRig::me(), {0.1, top, 0.25, 0.04});
            std::shared_ptr<CQ::Annotation> field;
            QCOMPARE(store->getAnnotation(id, field), CQ::Result::Ok);
            const auto text = std::dynamic_pointer_cast<CQ::TextAnnotation>(field);
            QVERIFY(text);
            if (!c.text.empty())
                QCOMPARE(text->setText(c.text), CQ::Result::Ok);
            fields.emplace_back(QString::fromStdString(id.toString()), c.fits);
            top += 0.1;
        }
        Editor editor(Editor::Binding::Bound, document);
        QQuickWindow* const window = editor.loadWindow();
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QVERIFY(Quick::waitFor(
            [&] {
                return Quick::findAllByName(window, QStringLiteral("fieldFrame")).size() == std::size(cases);
            },
            RenderBudgetMs));
        for (QObject* const object : Quick::findAllByName(window, QStringLiteral("fieldFrame"))) {
            auto* const frame = qobject_cast<QQuickItem*>(object);
            const QString id = frame->property("annotationId").toString();
            const auto found =
                std::find_if(fields.begin(), fields.end(), [&](const auto& f) { return f.first == id; });
            QVERIFY(found != fields.end());
            QQuickItem* const mark = item(frame, "overflowMark");
            QVERIFY(mark);
            CQ_TRY_COMPARE(mark->isVisible(), !found->second);
        }
    }

    // The author sizes a date field that has no date yet on a small (A6) page, by its corner
    // handle: the date a signer's field fills itself with is drawn in the box's size, so while
    // the box is too small for a date at the smallest size the frame carries the mark, during the
    // drag and after it; made wide again, it carries none.
    void dateBoxTooSmallForADateIsMarkedWhileSized()
    {
        const QString small = m_folder.filePath(QStringLiteral("a6.pdf"));
        std::vector<CQ::Test::TestPdfPage> pages(1);
        pages[0].mediaBox = {0, 0, 298, 420};
        QVERIFY(CQ::Test::PdfFixtures::qpdfPages(small, pages));
        auto document = m_rig->createDocument(small, 1);
        QVERIFY(document);
        (void)CQ::Test::EditorRig::placeField(*document, CQ::AnnotationData::TypeDate, 0,
                                              CQ::Test::EditorRig::me(), {0.1, 0.1, 0.5, 0.08});
        Editor editor(Editor::Binding::Bound, document);
        QQuickItem* const frame = shownFieldFrame(editor);
        QVERIFY(frame);
        QQuickWindow* const window = frame->window();
        QQuickItem* const mark = item(frame, "overflowMark");
        QQuickItem* const handle = item(frame, "handleBottomRight");
        QVERIFY(mark && handle);
        QVERIFY(!mark->isVisible());

        // Drags the corner to `width` points (the frame keeps its least width) and back again.
        const auto dragTo = [&](double width, bool marked) {
            const QPoint from = handle->mapToScene({handle->width() / 2, handle->height() / 2}).toPoint();
            const QPoint to = frame->mapToScene({width, frame->height()}).toPoint();
            QTest::mousePress(window, Qt::LeftButton, {}, from);
            for (int step = 1; step <= 10; ++step)
                QTest::mouseMove(window, from + (to - from) * step / 10);
            const bool markedWhileDragged = mark->isVisible();
            QTest::mouseRelease(window, Qt::LeftButton, {}, to);
            return markedWhileDragged == marked && mark->isVisible() == marked;
        };
        QVERIFY2(dragTo(10, true), qPrintable(QStringLiteral("width %1").arg(frame->width())));
        QVERIFY(frame->width() < 40);
        QVERIFY2(dragTo(120, false), qPrintable(QStringLiteral("width %1").arg(frame->width())));
    }

    // Values of every kind, each in a small and a large text field of one document, typed where
    // a value holds a character no output draws: the editor's drawing of each field and the
    // exported page, rendered with pdftoppm at the editor's zoom, show the same lines at the same
    // size (the ink of each spans the same box in as many bands), and pdftotext reads each value
    // back whole from its field. A value too long for its box even at the smallest size shows
    // marked in the editor and whole, smaller, in the export. Both pictures of each field, and
    // the text window refusing the emoji, are saved as screenshots ("field-<value>-<box>-editor"
    // and "-export").
    void textFieldsShowWhatTheExportDraws()
    {
        constexpr double Zoom = 2;
        constexpr int Dpi = 144;
        // Ink may differ by a pixel where the two rasterisers anti-alias an edge apart, and the
        // editor places a field at whole points (its frame), up to a point up and to the left of
        // where the export places it.
        constexpr int Slack = 4;
        const QString emoji = QString::fromUtf8("\xF0\x9F\xA5\x91");
        QString overlong;
        while (overlong.size() < 326)
            overlong += QStringLiteral("The tenant pays the monthly rent on the first day of each month. ");
        overlong.truncate(326);
        struct Value
        {
            const char* name;
            QString text;
            QString typed; // what the user types into the empty field, when not stored
        };
        const Value values[] = {
            {"plain Latin", QStringLiteral("Jane Smith, 42 Elm Street"), {}},
            {"accented", QStringLiteral("Zo\u00EB \u00C5ngstr\u00F6m fa\u00E7ade \u0401lka"), {}},
            {"long word", QStringLiteral("Donaudampfschifffahrtsgesellschaftskapit\u00E4n"), {}},
            {"overlong", overlong, {}},
            {"Hebrew", QStringLiteral("\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD"), {}},
            {"Arabic", QStringLiteral("\u0639\u0642\u062F \u0627\u0644\u0625\u064A\u062C\u0627\u0631"), {}},
            {"Chinese", QStringLiteral("\u79DF\u8D41\u5408\u540C \u8A08\u7B97"), {}},
            {"Japanese", QStringLiteral("\u65E5\u672C\u8A9E\u306E\u5951\u7D04\u66F8"), {}},
            {"Latin and Hebrew", QStringLiteral("pay \u05E9\u05DC\u05D5\u05DD now 42"), {}},
            {"emoji", QStringLiteral("Thanks"), QStringLiteral("Thanks ") + emoji},
            {"smiley", QString::fromUtf8("Thanks \xF0\x9F\x98\x80 see you \xF0\x9F\x98\x8A"), {}},
            {"mathematical letters",
             QString::fromUtf8("\xF0\x9D\x94\xB8\xF0\x9D\x94\xB9\xF0\x9D\x94\xBB \xF0\x9D\x95\x80\xF0"
                               "\x9D\x95\x81\xF0\x9D\x95\x82 \xF0\x9D\x9F\x98\xF0\x9D\x9F\x99"),
             {}},
            {"pointed Hebrew",
             QStringLiteral("\u05E9\u05C1\u05B8\u05DC\u05D5\u05B9\u05DD "
                            "\u05E2\u05B2\u05DC\u05B5\u05D9\u05DB\u05B6\u05DD"),
             {}},
            {"vowelled Arabic",
             QStringLiteral("\u0645\u064E\u0631\u0652\u062D\u064E\u0628\u064B\u0627 "
                            "\u0628\u0650\u0643\u064F\u0645\u0652"),
             {}},
            {"Arabic that fits joined",
             QStringLiteral(
                 "\u0627\u0644\u0645\u0645\u0644\u0643\u0629 \u0627\u0644\u0639\u0631\u0628\u064A\u0629 "
                 "\u0627\u0644\u0633\u0639\u0648\u062F\u064A\u0629"),
             {}},
            {"Latin and pointed Hebrew",
             QStringLiteral("pay \u05E9\u05C1\u05B8\u05DC\u05D5\u05B9\u05DD now 42"),
             {}},
        };
        struct Box
        {
            const char* name;
            double left, width, height; // page fractions
        };
        const Box boxes[] = {{"small", 0.04, 0.2, 0.031}, {"large", 0.34, 0.6, 0.055}};
        struct Field
        {
            const Value* value;
            const Box* box;
            CQ::Rect rect;
            QString id;
        };
        const QString blank = m_folder.filePath(QStringLiteral("blank.pdf"));
        QVERIFY(CQ::Test::PdfFixtures::qpdfPages(blank, std::vector<CQ::Test::TestPdfPage>(1)));
        auto document = m_rig->createDocument(blank, 1);
        QVERIFY(document);
        const auto store = document->getContent()->getAnnotationStore();
        std::vector<Field> fields;
        for (std::size_t row = 0; row < std::size(values); ++row) {
            for (const Box& box : boxes) {
                const CQ::Rect rect{box.left, 0.03 + 0.06 * double(row), box.width, box.height};
                const CQ::Object::ID id = CQ::Test::EditorRig::placeField(
                    *document, CQ::AnnotationData::TypeText, 0, CQ::Test::EditorRig::me(), rect);
                std::shared_ptr<CQ::Annotation> field;
                QCOMPARE(store->getAnnotation(id, field), CQ::Result::Ok);
                if (values[row].typed.isEmpty()) {
                    const auto text = std::dynamic_pointer_cast<CQ::TextAnnotation>(field);
                    QVERIFY(text);
                    QCOMPARE(text->setText(values[row].text.toStdString()), CQ::Result::Ok);
                }
                fields.push_back({&values[row], &box, rect, QString::fromStdString(id.toString())});
            }
        }

        Editor editor(Editor::Binding::Bound, document);
        QQuickView* const view = editor.loadView({1560, 1720});
        QVERIFY(view);
        QVERIFY(QTest::qWaitForWindowExposed(view));
        editor.controller()->setDocumentScale(Zoom);
        const auto frameOf = [&](const QString& id) -> QQuickItem* {
            for (QObject* const object :
                 Quick::findAllByName(view->rootObject(), QStringLiteral("fieldFrame"))) {
                if (object->property("annotationId").toString() == id)
                    return qobject_cast<QQuickItem*>(object);
            }
            return nullptr;
        };
        QVERIFY(Quick::waitFor(
            [&] {
                const TLPageItem* const page = pageItem(view->rootObject(), 0);
                return page && page->imageZoom() == Zoom &&
                       std::all_of(fields.begin(), fields.end(), [&](const Field& field) {
                           QQuickItem* const frame = frameOf(field.id);
                           return frame && frame->width() > 0 && frame->property("field").value<QObject*>();
                       });
            },
            RenderBudgetMs));

        // The emoji typed where it is refused: the window says so, and what was typed before it
        // is accepted.
        QObject* const popup = Quick::findByName(view->rootObject(), QStringLiteral("textEditWindow"));
        QVERIFY(popup);
        for (const Field& field : fields) {
            if (field.value->typed.isEmpty())
                continue;
            QQuickItem* const frame = frameOf(field.id);
            const QPointF centre = frame->mapToScene({frame->width() / 2, frame->height() / 2});
            QTest::mouseDClick(view, Qt::LeftButton, {}, centre.toPoint());
            CQ_TRY_VERIFY(popup->property("opened").toBool());
            QQuickItem* const input = item(view->rootObject(), "textEditField");
            QVERIFY(input);
            CQ_TRY_VERIFY(input->hasActiveFocus());
            const int emojiAt = int(field.value->typed.indexOf(emoji));
            Quick::typeText(input, field.value->typed.left(emojiAt));
            QInputMethodEvent commit;
            commit.setCommitString(emoji);
            QCoreApplication::sendEvent(input, &commit);
            QQuickItem* const refusal = item(view->rootObject(), "textEditRefusal");
            QVERIFY(refusal && refusal->isVisible());
            (void)Quick::saveScreenshot(
                view, QStringLiteral("field-emoji-%1-refused.png").arg(QLatin1String(field.box->name)));
            QTest::keyClick(view, Qt::Key_Return);
            CQ_TRY_VERIFY(!popup->property("opened").toBool());
        }
        QVERIFY(Quick::waitFor(
            [&] {
                return std::all_of(fields.begin(), fields.end(), [&](const Field& field) {
                    const auto* const text = qobject_cast<TLAnnotationText*>(
                        frameOf(field.id)->property("field").value<QObject*>());
                    return text && text->kernelData().trimmed() == field.value->text;
                });
            },
            RenderBudgetMs));
        // Nothing hovered or selected: each field shows as it does at rest.
        QTest::mouseMove(view, QPoint(view->width() - 2, view->height() - 2));
        const QImage shot = Quick::grab(view);
        QVERIFY(!shot.isNull());
        (void)Quick::saveScreenshot(shot, QStringLiteral("field-table-editor.png"));

        QTemporaryDir exportFolder;
        QVERIFY(exportFolder.isValid());
        CQ::PDFExportHelper::getInstance()->setFontFiles(exportFolder.path().toStdString(),
                                                         KernelSetup::installPdfFonts(exportFolder.path()));
        const std::string pdf = (exportFolder.path() + QStringLiteral("/fields.pdf")).toStdString();
        QCOMPARE(CQ::PDFExportHelper::getInstance()->exportDocument(document, pdf, 0, 0, false), 0);
        const auto page = CQ::Test::rasterizePdf(pdf, 1, {}, Dpi);
        QVERIFY(page);
        (void)Quick::saveScreenshot(imageOf(*page, QRect(0, 0, page->width(), page->height())),
                                    QStringLiteral("field-table-export.png"));

        QQuickItem* const drawer = item(pageItem(view->rootObject(), 0), "pageDrawer");
        QVERIFY(drawer);
        int mismatches = 0;
        for (const Field& field : fields) {
            const QString name =
                QStringLiteral("field-%1-%2")
                    .arg(fileName(QLatin1String(field.value->name)), QLatin1String(field.box->name));
            QQuickItem* const frame = frameOf(field.id);
            const auto* const text =
                qobject_cast<TLAnnotationText*>(frame->property("field").value<QObject*>());
            // The field's box on the page, in points: on screen, and on the page rendered at the
            // same zoom.
            const QRectF box(field.rect.x * 612, field.rect.y * 792, field.rect.width * 612,
                             field.rect.height * 792);
            const QRect onScreen = drawer->mapRectToScene(box).toRect();
            const QRect onPage = QRectF(box.topLeft() * Zoom, box.size() * Zoom).toRect();
            // Each shown line's baseline where the export puts it: the box's top, the first
            // line's top, the font's ascent (DejaVu Sans: 928 thousandths) and a line height a
            // line.
            double baselineOff = 0;
            int lineIndex = 0;
            for (QObject* const object : Quick::findAllByName(frame, QStringLiteral("fieldTextLine"))) {
                auto* const line = qobject_cast<QQuickItem*>(object);
                const double baseline = line->mapToItem(text, QPointF(0, line->baselineOffset())).y();
                const double expected = text->shownTop() + lineIndex++ * text->shownLineHeight() +
                                        0.928 * text->shownFontSize() * text->shownScale();
                baselineOff = std::max(baselineOff, std::abs(baseline - expected));
            }
            // Inside the frame's border line.
            const QImage shown = shot.copy(onScreen.adjusted(2, 2, -2, -2));
            const QImage drawn = imageOf(*page, onPage.adjusted(2, 2, -2, -2));
            (void)Quick::saveScreenshot(shown, name + QStringLiteral("-editor.png"));
            (void)Quick::saveScreenshot(drawn, name + QStringLiteral("-export.png"));
            const Ink editorInk = inkOf(shown);
            const Ink exportInk = inkOf(drawn);

            const auto read = CQ::Test::runProgram(
                {CQ::Test::pdftotextProgram(), "-q", "-enc", "UTF-8", "-f", "1", "-l", "1", "-x",
                 std::to_string(int(field.rect.x * 612)), "-y", std::to_string(int(field.rect.y * 792)), "-W",
                 std::to_string(int(field.rect.width * 612) + 1), "-H",
                 std::to_string(int(field.rect.height * 792) + 1), pdf, "-"});
            QVERIFY(read && read->exitCode == 0);
            const QString readBack = QString::fromStdString(read->output);
            const bool whole = comparable(readBack) == comparable(field.value->text);
            const bool sameInk = std::abs(editorInk.box.left() - exportInk.box.left()) <= Slack &&
                                 std::abs(editorInk.box.right() - exportInk.box.right()) <= Slack &&
                                 std::abs(editorInk.box.top() - exportInk.box.top()) <= Slack &&
                                 std::abs(editorInk.box.bottom() - exportInk.box.bottom()) <= Slack &&
                                 editorInk.bands == exportInk.bands;
            qInfo(
                "%s, %s: editor %d lines at %.2f pt%s, baselines off by %.2f pt; ink editor (%d,%d)-(%d,%d) "
                "%d bands, export "
                "(%d,%d)-(%d,%d) "
                "%d bands; pdftotext %s \"%s\"",
                field.value->name, field.box->name, int(text->shownLines().size()),
                text->shownFontSize() * text->shownScale(), text->shownWhole() ? "" : ", marked", baselineOff,
                editorInk.box.left(), editorInk.box.top(), editorInk.box.right(), editorInk.box.bottom(),
                editorInk.bands, exportInk.box.left(), exportInk.box.top(), exportInk.box.right(),
                exportInk.box.bottom(), exportInk.bands, whole ? "whole" : "NOT whole",
                qUtf8Printable(readBack.simplified()));
            // Only a value that cannot be drawn whole even at the smallest size is marked: the
            // overlong value and the long word, which breaks inside itself, in the small box.
            const bool marked =
                (field.value->text == overlong || QLatin1String(field.value->name) == "long word") &&
                QLatin1String(field.box->name) == "small";
            if (!whole || !sameInk || text->shownWhole() == marked || baselineOff > 0.2)
                ++mismatches;
        }
        QCOMPARE(mismatches, 0);
    }

    // The page list at the window's side: one thumbnail per page, showing the page's image
    // scaled down once the page is ready, and a mark on the pages that hold a field of the
    // signed-in user's: page 0 (the user's field), not page 1 (a field of somebody invited by
    // e-mail) nor page 2 (none). A field of the user's placed on page 1 marks it when the page
    // next reports ready; page 0's field given to somebody else unmarks page 0.
    void thumbnailsShowPagesAndMarkMyFields()
    {
        auto document = m_rig->threePages();
        QVERIFY(document);
        const CQ::Rect rect{0.2, 0.1, 0.3, 0.05};
        const CQ::Object::ID mine = CQ::Test::EditorRig::placeField(*document, CQ::AnnotationData::TypeText,
                                                                    0, CQ::Test::EditorRig::me(), rect);
        (void)CQ::Test::EditorRig::placeField(*document, CQ::AnnotationData::TypeText, 1,
                                              CQ::DocumentParticipant::ID::fromEmail("someone@example.test"),
                                              rect);
        CQ::Test::MessageLog log;
        Editor editor(Editor::Binding::Bound, document);
        QQuickWindow* const window = editor.loadWindow();
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowExposed(window));

        const auto thumbnail = [&](int page) -> QQuickItem* {
            for (QObject* const object : Quick::findAllByName(window, QStringLiteral("pageThumbnail"))) {
                if (object->property("pageIndex").toInt() == page)
                    return qobject_cast<QQuickItem*>(object);
            }
            return nullptr;
        };
        const auto marked = [&](int page) {
            QQuickItem* const mark = item(thumbnail(page), "myFieldsMarker");
            return mark && mark->isVisible();
        };
        QVERIFY(Quick::waitFor([&] { return thumbnail(0) && thumbnail(1) && thumbnail(2); }, RenderBudgetMs));
        QVERIFY(Quick::waitFor(
            [&] {
                QQuickItem* const drawer = item(thumbnail(0), "thumbnailImage");
                return drawer && !drawer->property("image").value<QImage>().isNull();
            },
            RenderBudgetMs));
        QQuickItem* const drawer = item(thumbnail(0), "thumbnailImage");
        QVERIFY(drawer->property("image").value<QImage>().width() <= qCeil(drawer->width()));
        CQ_TRY_VERIFY(marked(0));
        QVERIFY(!marked(1));
        QVERIFY(!marked(2));

        (void)CQ::Test::EditorRig::placeField(*document, CQ::AnnotationData::TypeCheckbox, 1,
                                              CQ::Test::EditorRig::me(), {0.5, 0.5, 0.04, 0.03});
        emit editor.controller()->pageReady(1);
        CQ_TRY_VERIFY(marked(1));
        QVERIFY(!marked(2));

        // The field of page 0 given to somebody else (as the signer choice does): the page's
        // row refreshes, the page reports ready and loses its mark.
        std::shared_ptr<CQ::Annotation> field;
        QCOMPARE(editor.controller()->annotationStore()->getAnnotation(mine, field), CQ::Result::Ok);
        QCOMPARE(field->setOwner(CQ::DocumentParticipant::ID::fromEmail("someone@example.test")),
                 CQ::Result::Ok);
        editor.controller()->onAnnotationChanged(CQ::EventKind::FieldChanged,
                                                 QString::fromStdString(mine.toString()), false, 0);
        CQ_TRY_VERIFY(!marked(0));
        QCOMPARE(qmlWarnings(log), QStringList());
    }

    // Every thumbnail in sight shows its page's image without the page being scrolled into
    // view: in a window showing page 1 of 12, the side list's thumbnails past page 2 fill in
    // too, while their pages stay without items.
    void thumbnailsInSightFillIn()
    {
        Editor editor(Editor::Binding::Bound, m_rig->manyPages(12));
        QQuickWindow* const window = editor.loadWindow();
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QList<QQuickItem*> inSight;
        QVERIFY(Quick::waitFor(
            [&] {
                inSight.clear();
                for (QObject* const object : Quick::findAllByName(window, QStringLiteral("pageThumbnail"))) {
                    auto* const thumbnail = qobject_cast<QQuickItem*>(object);
                    const QRectF shown = thumbnail->mapRectToScene(thumbnail->boundingRect());
                    if (thumbnail->isVisible() && shown.top() < window->height())
                        inSight.append(thumbnail);
                }
                return inSight.size() >= 4;
            },
            RenderBudgetMs));
        for (QQuickItem* const thumbnail : inSight) {
            const int page = thumbnail->property("pageIndex").toInt();
            QVERIFY2(Quick::waitFor(
                         [&] {
                             QQuickItem* const drawer = item(thumbnail, "thumbnailImage");
                             return drawer && !drawer->property("image").value<QImage>().isNull();
                         },
                         RenderBudgetMs),
                     qPrintable(QStringLiteral("thumbnail of page %1").arg(page)));
        }
        QVERIFY(!pageItem(window, inSight.last()->property("pageIndex").toInt()));
    }

    // A document whose PDF does not open: the editing area says so in place of a blank view, the
    // page thumbnails and the page status are hidden, the undo button of a document just opened
    // is off, and nothing warns. Screenshot: editor-broken-pdf.png.
    void brokenPdfShowsMessage()
    {
        CQ::Test::MessageLog log;
        const auto document = m_rig->threePages();
        QVERIFY(document);
        QFile pdf(QString::fromStdString(document->getContent()->getPdf().first));
        QVERIFY(pdf.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QVERIFY(pdf.write("not a PDF") > 0);
        pdf.close();
        Editor editor(Editor::Binding::Bound, document);
        QVERIFY(!editor.controller()->isPDFValid());
        QQuickWindow* const window = editor.loadWindow();
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QQuickItem* const message = item(window, "pdfErrorMessage");
        QVERIFY(message);
        CQ_TRY_VERIFY(message->isVisible());
        QVERIFY(!item(window, "documentScrollView")->isVisible());
        QVERIFY(!item(window, "pagesNavigationView")->isVisible());
        QVERIFY(!item(window, "pageStatus")->isVisible());
        QVERIFY(!item(window, "undoButton")->isEnabled());
        QVERIFY(!Quick::saveScreenshot(window, QStringLiteral("editor-broken-pdf.png")).isEmpty());
        QCOMPARE(qmlWarnings(log), QStringList());
    }

    // The document's PDF opens off the GUI thread: while its open is held on the render thread,
    // the window is drawn and answers a click (zoom in), shows neither pages nor the failure
    // message, and once the open is let go the first page gets its image. Screenshots:
    // editor-pdf-opening.png, editor-pdf-opened.png.
    void windowAnswersWhileThePdfOpens()
    {
        CQ::Test::MessageLog log;
        std::mutex mutex;
        std::condition_variable changed;
        bool opening = false;
        bool released = false;
        Editor editor(Editor::Binding::Unbound, nullptr);
        editor.session().setRenderHook([&](int page, double) {
            if (page != -1)
                return;
            std::unique_lock<std::mutex> lock(mutex);
            opening = true;
            changed.notify_all();
            changed.wait_for(lock, CQ::Test::scaled(std::chrono::seconds(60)), [&] { return released; });
        });
        const auto letGo = [&] {
            const std::lock_guard<std::mutex> lock(mutex);
            released = true;
            changed.notify_all();
        };
        // A failed check never leaves the open held.
        const auto release = qScopeGuard(letGo);
        editor.controller()->setDocModel(CQ::Test::EditorRig::modelOf(m_rig->threePages()));
        QQuickWindow* const window = editor.loadWindow();
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        {
            std::unique_lock<std::mutex> lock(mutex);
            QVERIFY(
                changed.wait_for(lock, CQ::Test::scaled(std::chrono::seconds(30)), [&] { return opening; }));
        }

        QVERIFY(editor.controller()->isPDFOpening());
        QVERIFY(Quick::click(item(window, "zoomInButton")));
        QCOMPARE(editor.controller()->documentScale(), 1.25);
        QVERIFY(!item(window, "pdfErrorMessage")->isVisible());
        QVERIFY(pageItems(window).isEmpty());
        QVERIFY(!Quick::saveScreenshot(window, QStringLiteral("editor-pdf-opening.png")).isEmpty());

        letGo();
        QVERIFY(Quick::waitFor(
            [&] {
                QQuickItem* const drawer = item(pageItem(window, 0), "pageDrawer");
                return drawer && !drawer->property("image").value<QImage>().isNull();
            },
            RenderBudgetMs));
        QVERIFY(editor.controller()->isPDFValid());
        QVERIFY(!editor.controller()->isPDFOpening());
        QVERIFY(!Quick::saveScreenshot(window, QStringLiteral("editor-pdf-opened.png")).isEmpty());
        QCOMPARE(qmlWarnings(log), QStringList());
    }

    // Sign-help leads the user field to field: of two empty fields of theirs, the one on page 0
    // first, then the one on the last page (scrolled to), each highlighted while it is the next;
    // filled through its item as the edit windows do, the hint finally says all is done.
    void signHelpLeadsFieldToField()
    {
        CQ::Test::MessageLog log;
        const auto document = m_rig->threePages();
        QVERIFY(document);
        const QString last = QString::fromStdString(
            CQ::Test::EditorRig::placeField(*document, CQ::AnnotationData::TypeText, 2,
                                            CQ::Test::EditorRig::me(), {0.2, 0.7, 0.3, 0.05})
                .toString());
        const QString first = QString::fromStdString(
            CQ::Test::EditorRig::placeField(*document, CQ::AnnotationData::TypeText, 0,
                                            CQ::Test::EditorRig::me(), {0.2, 0.3, 0.3, 0.05})
                .toString());
        Editor editor(Editor::Binding::Bound, document);
        QQuickWindow* const window = editor.loadWindow();
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        TLDocumentController* const controller = editor.controller();
        QQuickItem* const hint = item(window, "signHelpHint");
        QVERIFY(hint);
        QVERIFY(!hint->isVisible());

        controller->setIsSignHelpMode(true);
        CQ_TRY_VERIFY(hint->isVisible());
        QQuickItem* const hintText = item(hint, "signHelpHintText");
        QVERIFY(hintText);
        const auto marked = [&](const QString& id) {
            TLItemFrame* const frame = Quick::frameOf(window, id);
            QQuickItem* const mark = frame ? item(frame, "signHelpMark") : nullptr;
            if (!mark || !mark->isVisible() || controller->nextAnnotation() != frame)
                return false;
            // On screen: the frame lies within the window.
            const QRectF shown = frame->mapRectToScene(QRectF(0, 0, frame->width(), frame->height()));
            return QRectF(0, 0, window->width(), window->height()).contains(shown);
        };
        const auto fill = [&](const QString& id) {
            TLAnnotationItem* const field = Quick::boundField(Quick::frameOf(window, id));
            QVERIFY(field);
            field->setKernelData(QStringLiteral("filled"));
            field->storageDataInKernel();
        };
        for (const QString& id : {first, last}) {
            QVERIFY2(Quick::waitFor([&] { return marked(id); }, RenderBudgetMs), qPrintable(id));
            QCOMPARE(hintText->property("text").toString(), QStringLiteral("Fill in the highlighted field."));
            fill(id);
        }
        CQ_TRY_COMPARE(hintText->property("text").toString(),
                       QStringLiteral("All your fields are filled. You can send the document."));
        QCOMPARE(controller->nextAnnotation(), nullptr);
        for (QObject* mark : Quick::findAllByName(window, QStringLiteral("signHelpMark")))
            QVERIFY(!qobject_cast<QQuickItem*>(mark)->isVisible());
        QCOMPARE(qmlWarnings(log), QStringList());
    }

    // 200 pages scrolled a viewport at a time to the end, each step waiting for the pages on
    // screen to show an image: at the end only the pages near the viewport have items, the
    // image cache is within its 8 MiB budget and page 0, evicted, is forgotten by the render
    // session (it would render again).
    void scrollKeepsFewItems()
    {
        constexpr qint64 Budget = 8 * 1024 * 1024;
        Editor editor(Editor::Binding::Bound, m_rig->manyPages(200));
        editor.controller()->setImageCacheBudget(Budget);
        QQuickView* const view = editor.loadView({640, 900});
        QVERIFY(view);
        QVERIFY(QTest::qWaitForWindowExposed(view));
        auto* const list = item(view->rootObject(), "documentScrollView");
        QVERIFY(list);
        CQ_TRY_COMPARE(list->property("count").toInt(), 200);

        const auto shownPagesHaveImages = [&] {
            const QList<TLPageItem*> pages = pageItems(view->rootObject());
            for (const TLPageItem* page : pages) {
                if (page->isVisible() && page->imageZoom() <= 0)
                    return false;
            }
            return !pages.isEmpty();
        };
        QVERIFY(Quick::waitFor(shownPagesHaveImages, RenderBudgetMs));
        const qreal height = list->height();
        int steps = 0;
        while (!list->property("atYEnd").toBool() && steps < 1000) {
            const qreal end =
                list->property("originY").toReal() + list->property("contentHeight").toReal() - height;
            list->setProperty("contentY", std::min(end, list->property("contentY").toReal() + height));
            QVERIFY2(Quick::waitFor(shownPagesHaveImages, RenderBudgetMs),
                     qPrintable(QString::number(steps)));
            ++steps;
        }
        QVERIFY(list->property("atYEnd").toBool());
        QVERIFY(pageItem(view->rootObject(), 199));

        const int live = pageItems(view->rootObject()).size();
        QVERIFY2(live <= 8, qPrintable(QString::number(live)));
        QVERIFY2(editor.controller()->imageCache().bytes() <= Budget,
                 qPrintable(QString::number(editor.controller()->imageCache().bytes())));
        QCOMPARE(editor.session().recordedZoom(0), 0.0);
    }
};

CQ_SHELL_APP_TEST_MAIN(EditorViewTest)

#include "EditorViewTest.moc"
