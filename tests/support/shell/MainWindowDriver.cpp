/*
 * Drives the application's windows with simulated input and reads back what they show, finding QML
 * objects by object name. Signing in, opening an editor and similar actions act first and then
 * poll until the result can be seen; failure comes back as a text, false or null, so the calling
 * test decides what to do with it. The functions that read cells, names and e-mails walk the item
 * tree afresh on each call and do not wait. The sign-in functions build on one another: the demo
 * one calls the general one, which fills the fields before it presses the button.
 */
#include "support/shell/MainWindowDriver.h"

#include "App/AppController.h"
#include "Editor/TLPageItem.h"
#include "support/TestTime.h"
#include "support/shell/DemoServerSession.h"
#include "support/shell/QuickFind.h"

#include <algorithm>
#include <map>
#include <utility>

#include <QImage>
#include <QMetaObject>
#include <QPointF>
#include <QProcess>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRectF>
#include <QSizeF>
#include <QTest>
#include <QWindow>
#include <qpa/qwindowsysteminterface.h>

namespace CQ::Test::Quick {

QString fillSignIn(AppController& app, const QString& login, const QString& password, int timeoutMs)
{
    // The window is asked for again on each poll, because it may not exist yet when the wait
    // starts.
    if (!waitFor([&] { return app.loginWindow() != nullptr && app.loginWindow()->isExposed(); }, timeoutMs))
        return QStringLiteral("no login window");
    QQuickWindow* const window = app.loginWindow();
    QQuickItem* const email = item(window, "emailField");
    QQuickItem* const passwordField = item(window, "passwordField");
    if (email == nullptr || passwordField == nullptr)
        return QStringLiteral("no e-mail or password field");
    // What the window filled in (the last account's e-mail) is replaced, as
    // a user selecting it all and typing over it does.
    for (const auto& [field, text] : {std::pair{email, login}, std::pair{passwordField, password}}) {
        // The named field is a wrapper: the item that takes keys is held in its "input" property,
        // so focus and selection must go there.
        QQuickItem* const input = field->property("input").value<QQuickItem*>();
        if (input == nullptr)
            return QStringLiteral("no input in %1").arg(field->objectName());
        input->forceActiveFocus(Qt::OtherFocusReason);
        // With everything selected, the first typed key replaces the old content; otherwise the
        // new text would be added to it.
        QMetaObject::invokeMethod(input, "selectAll");
        typeText(input, text);
    }
    // Reading the field back catches keys that were lost or changed on the way. The password is
    // not compared.
    if (email->property("text").toString() != login)
        return QStringLiteral("the e-mail field reads \"%1\"").arg(email->property("text").toString());
    return {};
}

QString signIn(AppController& app, const QString& login, const QString& password, int timeoutMs)
{
    const QString filled = fillSignIn(app, login, password, timeoutMs);
    if (!filled.isEmpty())
        return filled;
    if (!click(item(app.loginWindow(), "signInButton")))
        return QStringLiteral("the sign-in button cannot be clicked");
    // This wait gets the full `timeoutMs` again, after the one for the login window, so a call
    // given 10000 may wait for two such spans.
    if (!waitFor([&] { return app.mainWindow() != nullptr && app.mainWindow()->isVisible(); }, timeoutMs))
        return QStringLiteral("no main window");
    return {};
}

QString signInAsDemo(AppController& app, int timeoutMs)
{
    return signIn(app, DemoServerSession::demoLogin(), DemoServerSession::demoPassword(), timeoutMs);
}

QQuickWindow* openEditor(AppController& app, const CQ::Document::ID& id, int timeoutMs)
{
    app.onOpenDocument(id);
    // The pointer is taken once, so the editor window must exist by the time onOpenDocument()
    // returns; only its exposure is waited for.
    QQuickWindow* const editor = app.editorWindow();
    if (!editor || !waitFor([&] { return editor->isExposed(); }, timeoutMs))
        return nullptr;
    // An exposed window may still have no page drawn. Each poll walks the tree again, since page
    // items can appear late, and page 0 counts as drawn once its "pageDrawer" holds a non-null
    // image.
    const bool drawn = waitFor(
        [&] {
            for (QObject* object : descendants(editor)) {
                const auto* const page = qobject_cast<TLPageItem*>(object);
                if (page && page->pageIndex() == 0) {
                    QQuickItem* const drawer = item(object, "pageDrawer");
                    return drawer && !drawer->property("image").value<QImage>().isNull();
                }
            }
            return false;
        },
        timeoutMs);
    return drawn ? editor : nullptr;
}

bool closeByWindowManager(QWindow* window)
{
    // Synchronous delivery handles the event before the call returns, so the result is the
    // window's answer and not just word that the request was queued.
    return window != nullptr &&
           QWindowSystemInterface::handleCloseEvent<QWindowSystemInterface::SynchronousDelivery>(window);
}

QObject* openWelcome(QQuickWindow* editor, int timeoutMs)
{
    QObject* welcome = nullptr;
    const bool open = waitFor(
        [&] {
            welcome = findByName(editor, QStringLiteral("welcomeWindow"));
            return welcome && welcome->property("visible").toBool();
        },
        timeoutMs);
    // `welcome` can be set although the object never became visible, so the result of the wait
    // decides, not the pointer.
    return open ? welcome : nullptr;
}

bool startFromWelcome(QQuickWindow* editor, QObject* welcome, int timeoutMs)
{
    // Success means the object has left the tree, not merely that it is hidden; after true the
    // caller must treat `welcome` as gone.
    return click(item(welcome, "welcomeStartButton")) &&
           waitFor([&] { return findByName(editor, QStringLiteral("welcomeWindow")) == nullptr; }, timeoutMs);
}

QString shownStepPanel(QQuickWindow* editor)
{
    QQuickItem* const menu = item(editor, "documentInfoMenu");
    QObject* const loader = findByName(editor, QStringLiteral("stepPanelLoader"));
    auto* const panel = loader ? loader->property("item").value<QQuickItem*>() : nullptr;
    // The menu is as wide as its column of steps alone while it is closed.
    if (!menu || !panel || !panel->isVisible() || !menu->property("opened").toBool() || panel->width() <= 0)
        return {};
    // The menu clips what lies beyond its width: the panel shows only once the menu is laid out wide enough.
    const QRectF shown = panel->mapRectToItem(menu, QRectF(0, 0, panel->width(), panel->height()));
    // The whole panel must fit, edges included: a panel at x 80 and 240 wide ends at 320, so it
    // counts in a menu 320 wide but not in one 319 wide. While the menu is still widening the
    // answer is therefore empty, and callers may need to poll.
    if (!QRectF(0, 0, menu->width(), menu->height()).contains(shown))
        return {};
    return panel->objectName();
}

std::vector<QQuickItem*> documentCells(QObject* root)
{
    std::vector<QQuickItem*> shown;
    for (QObject* cell :
         findAllByName(findByName(root, QStringLiteral("documentsView")), QStringLiteral("documentCell"))) {
        auto* const quickCell = qobject_cast<QQuickItem*>(cell);
        // Hidden cells and cells with a negative row show no document. The cell must really have a
        // "row" property, as a missing one would read as 0 and pass.
        if (quickCell && quickCell->isVisible() && cell->property("row").toInt() >= 0)
            shown.push_back(quickCell);
    }
    // The tree walk gives cells in the order of the item tree, which need not follow the rows, so
    // they are sorted here.
    std::sort(shown.begin(), shown.end(), [](QQuickItem* a, QQuickItem* b) {
        return a->property("row").toInt() < b->property("row").toInt();
    });
    return shown;
}

QStringList documentNames(QObject* root)
{
    QStringList names;
    for (QQuickItem* cell : documentCells(root))
        names.append(findByName(cell, QStringLiteral("documentName"))->property("text").toString());
    return names;
}

QQuickItem* documentCell(QObject* root, int row)
{
    // Only visible cells are searched, so a row that exists in the model but is scrolled far out
    // of view can also give null.
    for (QQuickItem* cell : documentCells(root)) {
        if (cell->property("row").toInt() == row)
            return cell;
    }
    return nullptr;
}

QImage shownPreview(QQuickWindow* window, QQuickItem* cell)
{
    auto* const image =
        cell ? qobject_cast<QQuickItem*>(findByName(cell, QStringLiteral("previewImage"))) : nullptr;
    // Image.Ready is 1.
    if (window == nullptr || image == nullptr || image->property("status").toInt() != 1 ||
        image->property("source").toString().startsWith(QLatin1String("qrc:")))
        return {};
    // The painted size can be smaller than the item: a 200 by 300 item that paints 200 by 260
    // leaves 20 empty above and below, which must stay out of the copy.
    const qreal width = image->property("paintedWidth").toReal();
    const qreal height = image->property("paintedHeight").toReal();
    if (width < 1 || height < 1)
        return {};
    // Fitted into the item, centred.
    const QPointF topLeft = image->mapToScene({(image->width() - width) / 2, (image->height() - height) / 2});
    const QImage shown = grab(window);
    if (shown.isNull())
        return {};
    // The grab is in device pixels, the item's place in logical units. A window 800 wide grabbed
    // as 1600 pixels gives ratio 2, so a preview at (10, 20) of 100 by 50 is cut at (20, 40) as
    // 200 by 100. Rounding goes outwards, which keeps partly covered edge pixels.
    const qreal ratio = shown.width() / qreal(window->width());
    return shown.copy(QRectF(topLeft * ratio, QSizeF(width, height) * ratio).toAlignedRect());
}

QObject* openCellMenu(QQuickWindow* window, QQuickItem* cell, int timeoutMs)
{
    if (window == nullptr || cell == nullptr || !cell->isVisible())
        return nullptr;
    QObject* const screen = findByName(window, QStringLiteral("documentsScreen"));
    if (screen == nullptr)
        return nullptr;
    // Inside the card, away from its buttons.
    const QPoint at = cell->mapToScene(QPointF(cell->width() / 2, cell->height() / 3)).toPoint();
    QTest::mouseClick(window, Qt::RightButton, Qt::NoModifier, at);
    // The menu is read once, after the click, so handling the click must have set it on the screen
    // object; only its opening is waited for.
    QObject* const menu = screen->property("menu").value<QObject*>();
    if (menu == nullptr || !waitFor([&] { return menu->property("opened").toBool(); }, timeoutMs))
        return nullptr;
    return menu;
}

QStringList contactEmails(QObject* root)
{
    // A removed row's delegate may linger until it is deleted: shown rows
    // only, one per row.
    std::map<int, QString> shown;
    for (QObject* row :
         findAllByName(findByName(root, QStringLiteral("contactsList")), QStringLiteral("contactDelegate"))) {
        auto* const quickRow = qobject_cast<QQuickItem*>(row);
        const int index = row->property("row").toInt();
        if (quickRow && quickRow->isVisible() && index >= 0)
            shown[index] = findByName(row, QStringLiteral("contactEmail"))->property("text").toString();
    }
    // The map runs through its keys in ascending order, so the addresses come out by row without a
    // sort.
    QStringList emails;
    for (const auto& [index, email] : shown)
        emails.append(email);
    return emails;
}

QString runSecondDevice(const QString& program, const DemoServerSession& demo, const QString& dataFolder,
                        const QString& deviceId, const QStringList& action, int timeoutMs,
                        const QString& login, const QString& password)
{
    QProcess device;
    // Error output is merged with standard output, so the text returned on failure holds both.
    device.setProcessChannelMode(QProcess::MergedChannels);
    // An empty login and an empty password each fall back to the demo value on their own. The
    // action comes last, so its options follow its action word.
    device.start(program,
                 QStringList{QStringLiteral("--profile"), demo.profilePath(), QStringLiteral("--login"),
                             login.isEmpty() ? DemoServerSession::demoLogin() : login,
                             QStringLiteral("--password"),
                             password.isEmpty() ? DemoServerSession::demoPassword() : password,
                             QStringLiteral("--data"), dataFolder, QStringLiteral("--device-id"), deviceId} +
                     action);
    if (!device.waitForStarted(scaledMs(kWaitMs)))
        return device.errorString();
    // The process state is polled, not waited for with a blocking call, so this thread's event
    // loop goes on serving whatever the device needs from this process.
    const bool ended = waitFor([&] { return device.state() == QProcess::NotRunning; }, timeoutMs);
    if (!ended) {
        // After the kill, the wait lets the process really end before its output is read and the
        // QProcess is destroyed.
        device.kill();
        device.waitForFinished(scaledMs(kWaitMs));
    }
    const QString output = QString::fromLocal8Bit(device.readAll());
    if (!ended)
        return QStringLiteral("the second device did not end: ") + output;
    // The exit code means something only after a normal exit, so a crash is tested for first.
    if (device.exitStatus() != QProcess::NormalExit || device.exitCode() != 0)
        return QStringLiteral("the second device failed: ") + output;
    return {};
}

} // namespace CQ::Test::Quick
