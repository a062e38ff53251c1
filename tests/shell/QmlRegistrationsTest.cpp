// What QML can use of the shell's classes: modules, singletons, meta-types and the interface fonts.
#include "App/QmlRegistrations.h"

#include "Creation/DocumentActionsManager.h"
#include "Creation/ResultActionType.h"
#include "Editor/TLAnnotationDate.h"
#include "Lists/NotificationData.h"
#include "Main/MainMenuController.h"
#include "Services/Theme.h"
#include "ShellTestMain.h"
#include "records/Document.h"
#include "support/QtWaits.h"

#include <memory>

#include <QDir>
#include <QFontDatabase>
#include <QMetaType>
#include <QObject>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QStandardPaths>
#include <QThread>
#include <QUrl>
#include <QtTest>

namespace {

// Sends back, from its own thread, whatever it is handed.
class Echo : public QObject
{
    Q_OBJECT

public slots:
    void echoId(CQ::Document::ID id) { emit idEchoed(id); }
    void echoNotification(NotificationData data) { emit notificationEchoed(data); }

signals:
    void idEchoed(CQ::Document::ID id);
    void notificationEchoed(NotificationData data);
};

// Makes `source` in `engine`; null (with the errors logged) when it fails.
std::unique_ptr<QObject> create(QQmlEngine& engine, const QByteArray& source)
{
    QQmlComponent component(&engine);
    component.setData(source, QUrl(QStringLiteral("qrc:/registrations-test.qml")));
    std::unique_ptr<QObject> object(component.create());
    if (!object)
        qWarning() << component.errors();
    return object;
}

} // namespace

class QmlRegistrationsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QmlRegistrations::registerTypes(); }

    // A fresh process adds the fourteen interface fonts with the ids 0 to
    // 13 in their order, logs the two families, and a second call adds none.
    void fontsKeepTheirOrder()
    {
        QTest::ignoreMessage(QtDebugMsg, "Roboto = Roboto, opensans = Open Sans");
        const QList<int> ids = QmlRegistrations::registerFonts();

        QCOMPARE(QmlRegistrations::fontResources().size(), 14);
        QCOMPARE(ids.size(), 14);
        for (int i = 0; i < ids.size(); ++i) {
            QCOMPARE(ids.at(i), i);
            const QString resource = QmlRegistrations::fontResources().at(i);
            const QString family = resource.startsWith(QLatin1String(":/Fonts/Roboto-"))
                                       ? QStringLiteral("Roboto")
                                       : QStringLiteral("Open Sans");
            QVERIFY2(QFontDatabase::applicationFontFamilies(i).contains(family), qPrintable(resource));
        }
        QCOMPARE(QmlRegistrations::registerFonts(), ids);
        QVERIFY(QFontDatabase::applicationFontFamilies(14).isEmpty());
    }

    // Each module imports at version 1.0 and makes the class registered
    // under the type's name; an enumeration and a property read through QML.
    void modulesMakeTheirTypes()
    {
        struct Case
        {
            const char* module;
            const char* body;
            const char* className;
            const char* property;
            QVariant value;
        };
        const Case cases[] = {
            {"AbstractItemModel", "AbstractItemModel { property int rows: count }", "DocumentItemModel",
             "rows", 0},
            {"com.contacts", "ContactModel { firstName: \"Ann\" }", "ContactModel", "firstName",
             QStringLiteral("Ann")},
            {"Effects", "Blur { blurRadius: 3 }", "QGraphicsBlurEffect", "blurRadius", 3.0},
            {"DocumentsController", "DocumentType { property int archives: DocumentType.Archives }",
             "DocumentsController", "archives", 2},
            {"Theme", "QtObject { property int minimum: Theme.passwordLengthRequired }", "QObject", "minimum",
             Theme::instance()->property("passwordLengthRequired")},
            {"com.tolvenard.app.controlls", "TLDocumentController { }", "TLDocumentController", "objectName",
             QString()},
            {"TLFinishEditDocController", "TLFinishEditDocController { }", "AuthorDocInfoController",
             "objectName", QString()},
        };
        QQmlEngine engine;
        for (const Case& row : cases) {
            const QByteArray source =
                QByteArray("import QtQml 2.15\nimport ") + row.module + " 1.0\n" + row.body;
            const auto object = create(engine, source);
            QVERIFY2(object, row.module);
            QVERIFY2(object->inherits(row.className), row.module);
            QCOMPARE(object->property(row.property), row.value);
        }
    }

    // The file dialogs' start: the user's Documents folder while it exists, else the home folder
    // (this binary runs with a home of its own).
    void startFolderIsDocumentsOrHome()
    {
        const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        QVERIFY(!documents.isEmpty());
        const QByteArray source =
            "import QtQml 2.15\nimport StartFolder 1.0\nQtObject { property url start: StartFolder.url }";
        for (const bool present : {false, true}) {
            if (present)
                QVERIFY(QDir().mkpath(documents));
            else
                QVERIFY(!QDir(documents).exists() || QDir(documents).removeRecursively());
            QQmlEngine engine;
            const auto object = create(engine, source);
            QVERIFY(object);
            QCOMPARE(object->property("start").toUrl(),
                     QUrl::fromLocalFile(present ? documents : QDir::homePath()));
        }
    }

    // QML makes date annotations as objects of their own class, not of the
    // text annotation's.
    void annotationDateIsMadeAsItself()
    {
        QQmlEngine engine;
        const auto object = create(engine, "import com.tolvenard.app.controlls 1.0\nTLAnnotationDate { }");
        QVERIFY(object);
        QVERIFY(dynamic_cast<TLAnnotationDate*>(object.get()));
    }

    // Two documents in two engines read one process-wide Theme, and an
    // engine going away leaves it alive.
    void themeIsOneObject()
    {
        const QByteArray source =
            "import QtQml 2.15\nimport Theme 1.0\nQtObject { property QtObject theme: Theme }";
        auto first = std::make_unique<QQmlEngine>();
        QQmlEngine second;
        const auto a = create(*first, source);
        const auto b = create(second, source);
        QVERIFY(a && b);
        QCOMPARE(a->property("theme").value<QObject*>(), static_cast<QObject*>(Theme::instance()));
        QCOMPARE(b->property("theme").value<QObject*>(), static_cast<QObject*>(Theme::instance()));

        const QVariant before = Theme::instance()->property("passwordLengthRequired");
        first.reset();
        QCOMPARE(Theme::instance()->property("passwordLengthRequired"), before);
    }

    // Every meta-type is known by the name that queued calls and QML use,
    // before anything here asks for it by its C++ type.
    void metaTypesResolveByName()
    {
        const char* const names[] = {"DocumentActionsManager::Error", "CQ::Document::ID", "ResultActionType",
                                     "NotificationData", "SyncState"};
        QList<int> byName;
        for (const char* name : names)
            byName.append(QMetaType::type(name));
        const QList<int> byType{qMetaTypeId<DocumentActionsManager::Error>(), qMetaTypeId<CQ::Document::ID>(),
                                qMetaTypeId<ResultActionType>(), qMetaTypeId<NotificationData>(),
                                qMetaTypeId<MainMenuController::SyncState>()};
        QCOMPARE(byName, byType);
    }

    // A document identifier and a notification go to another thread by a
    // queued call named in text and come back by a queued signal intact.
    void valuesCrossThreadsIntact()
    {
        QThread thread;
        Echo echo;
        echo.moveToThread(&thread);
        thread.start();

        QList<CQ::Document::ID> ids;
        QList<NotificationData> notifications;
        connect(&echo, &Echo::idEchoed, this, [&ids](CQ::Document::ID id) { ids.append(id); });
        connect(&echo, &Echo::notificationEchoed, this,
                [&notifications](const NotificationData& data) { notifications.append(data); });

        const CQ::Document::ID id(0x01234567u, 0x89abcdefu, 0xfedcba98u, 0x76543210u);
        const NotificationData sent(3, 2, qint64(0x123456789abcdef0), QStringLiteral("Signed"),
                                    QStringLiteral("by Ann"), QStringLiteral("/Images/icon.svg"), 5, id);
        QVERIFY(
            QMetaObject::invokeMethod(&echo, "echoId", Qt::QueuedConnection, Q_ARG(CQ::Document::ID, id)));
        QVERIFY(QMetaObject::invokeMethod(&echo, "echoNotification", Qt::QueuedConnection,
                                          Q_ARG(NotificationData, sent)));
        CQ_TRY_COMPARE(ids.size() + notifications.size(), 2);

        thread.quit();
        QVERIFY(thread.wait(CQ::Test::waitMs()));

        for (std::size_t word = 0; word < 4; ++word)
            QCOMPARE(ids.front().word(word), id.word(word));
        const NotificationData& got = notifications.front();
        QCOMPARE(got.type(), sent.type());
        QCOMPARE(got.state(), sent.state());
        QCOMPARE(got.id64(), sent.id64());
        QCOMPARE(got.title(), sent.title());
        QCOMPARE(got.subtitle(), sent.subtitle());
        QCOMPARE(got.iconSourcePath(), sent.iconSourcePath());
        QCOMPARE(got.flags(), sent.flags());
        QVERIFY(got.documentId() == id);
    }
};

CQ_SHELL_TEST_MAIN(QmlRegistrationsTest)

#include "QmlRegistrationsTest.moc"
