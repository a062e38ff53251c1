// The shell's small services: the theme's writers and its QML singleton, the
// notification record, the kernel-event notifier and the connectivity
// watcher's forced-online rule.
#include "Lists/NotificationData.h"
#include "Services/NetworkManager.h"
#include "Services/ServerProfile.h"
#include "Services/SettingsKeys.h"
#include "Services/TLRemoteNotifier.h"
#include "Services/TLSettings.h"
#include "Services/Theme.h"
#include "ShellTestMain.h"
#include "support/QtWaits.h"

#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include <QColor>
#include <QMetaProperty>
#include <QObject>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QtTest>

namespace {

/// A kernel event of any kind, for feeding listeners directly.
class PlainEvent final : public CQ::Event
{
public:
    // Packs both numbers into the base's Info, from which the counting callback in remoteNotifier
    // later reads eventID.
    PlainEvent(std::int64_t id, std::int32_t kind)
        : CQ::Event(Info{id, kind})
    {}
};

/// A QML document that reads the Theme singleton and can write one of its
/// properties.
const QByteArray kThemeUser = R"(
import QtQuick 2.15
import Theme 1.0
QtObject {
    property QtObject theme: Theme
    function writeInset(value) { Theme.pageInset = value }
}
)";

} // namespace

// QtTest columns keep their values by metatype, so addColumn and QFETCH in forcedOnline need this
// declaration. It has to stand at global scope, ahead of its first use.
Q_DECLARE_METATYPE(std::optional<bool>)

/// Sends a notification record through a queued connection.
class NotificationRelay : public QObject
{
    Q_OBJECT
signals:
    void sent(const NotificationData& data);
};

// QtTest runs the private slots in declared order and calls a slot once per row of its _data
// partner. The theme, the settings and the active profile are shared by the whole process, so the
// slots that change them put them back at the end.
class ShellServicesTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // A queued emission stores a copy of its argument, which Qt can make only for a registered
        // type. The name matches the spelling in the signal's signature.
        qRegisterMetaType<NotificationData>("NotificationData");
        // Module name and version must match the "import Theme 1.0" in kThemeUser, and the
        // registration must come before an engine compiles that document.
        qmlRegisterSingletonType<Theme>("Theme", 1, 0, "Theme", &Theme::qmlInstance);
    }

    void themeWriters_data()
    {
        QTest::addColumn<QString>("property");
        QTest::addColumn<QVariant>("initial");
        QTest::addColumn<QVariant>("changed");
        QTest::addColumn<bool>("announced");

        // Six hex digits give an opaque colour; eight start with the alpha, so "#80D0021B" has
        // alpha 0x80.
        const auto colour = [](const char* text) { return QVariant(QColor(QString::fromLatin1(text))); };
        // The property name doubles as the row label, so a failure names the property at once.
        const auto row = [](const char* name, const QVariant& initial, const QVariant& changed,
                            bool announced) {
            QTest::newRow(name) << QString::fromLatin1(name) << initial << changed << announced;
        };
        row("publicAnnotationColor", colour("#686868"), colour("#123456"), true);
        // Only the alpha differs here (0xFF to 0x80), so a writer that compared just red, green
        // and blue would miss the change.
        row("signatureColor1", colour("#FFD0021B"), colour("#80D0021B"), true);
        row("signatureColor2", colour("#FF010101"), colour("#FF010102"), true);
        row("signatureColor3", colour("#FF5C2B85"), colour("#FF5C2B86"), true);
        row("signatureColor4", colour("#FFDCDCDC"), colour("#FFDCDCDD"), true);
        row("signatureColor5", colour("#FF1E6AB4"), colour("#FF1E6AB5"), true);
        row("blueColor", colour("#2980cc"), colour("#2980cd"), false);
        row("whiteColor", colour("#f9f9f9"), colour("#f9f9fa"), false);
        row("whiteTwoColor", colour("#dbdbdb"), colour("#dbdbdc"), false);
        row("greyishBrownColor", colour("#444444"), colour("#444445"), false);
        row("warmGreyColor", colour("#8e8e8e"), colour("#8e8e8f"), false);
        row("whiteThree", colour("#ebebeb"), colour("#ebebec"), false);
        row("authorAnnotationColor", colour("#ff009bff"), colour("#7f009bff"), true);
        // The fourth number is the alpha on a scale of 0 to 255; it moves from 50 to 51 while the
        // colour stays the same.
        row("blueColorAlph5", QVariant(QColor(0x29, 0x80, 0xcc, 50)), QVariant(QColor(0x29, 0x80, 0xcc, 51)),
            false);
        row("pageInset", 10, 11, true);
        row("maximumRegValueLength", 60, 61, true);
        row("documentStatusBarHeight", 25, 30, true);
        // The changed value is lower than the initial one, so the writer has to accept a decrease
        // too.
        row("passwordLengthRequired", 8, 6, true);
    }

    void themeWriters()
    {
        // Each property through its writer: the same value changes nothing and
        // announces nothing; another is stored and announced with the new
        // value, except for the seven silent colours.
        QFETCH(QString, property);
        QFETCH(QVariant, initial);
        QFETCH(QVariant, changed);
        QFETCH(bool, announced);

        Theme* const theme = Theme::instance();
        const QMetaObject* const meta = theme->metaObject();
        // An unknown name gives index -1 and thus an invalid property, which the next check
        // catches. The temporary byte array lives until the end of this statement, long enough for
        // the lookup.
        const QMetaProperty prop = meta->property(meta->indexOfProperty(property.toLatin1().constData()));
        QVERIFY(prop.isValid());
        // Holds for the silent colours as well: they declare a notify signal, and only its
        // emission is absent.
        QVERIFY(prop.hasNotifySignal());
        // The initial column must equal the theme's starting value; this also relies on earlier
        // rows having restored theirs.
        QCOMPARE(prop.read(theme), initial);

        QSignalSpy spy(theme, prop.notifySignal());
        QVERIFY(spy.isValid());

        QVERIFY(prop.write(theme, initial));
        QCOMPARE(spy.count(), 0);

        QVERIFY(prop.write(theme, changed));
        QCOMPARE(prop.read(theme), changed);
        // The spy has been counting since before the first write, so 1 here means that the
        // unchanged write added nothing.
        QCOMPARE(spy.count(), announced ? 1 : 0);
        if (announced) {
            QCOMPARE(spy.at(0).size(), 1);
            QCOMPARE(spy.at(0).at(0), changed);
        }

        QVERIFY(prop.write(theme, changed));
        QCOMPARE(spy.count(), announced ? 1 : 0);

        // The theme outlives the row. themeSingletonAcrossEngines, for one, expects to find
        // pageInset at 10.
        QVERIFY(prop.write(theme, initial));
        QCOMPARE(prop.read(theme), initial);
    }

    void themeSingletonAcrossEngines()
    {
        // Two engines see the one theme object; a QML write follows the
        // writer rule; the object outlives the engine that made it first.
        Theme* const theme = Theme::instance();
        QSignalSpy insetSpy(theme, &Theme::pageInsetChanged);

        // Held by pointer so that this engine can be destroyed in mid-test while the second one
        // goes on.
        auto first = std::make_unique<QQmlEngine>();
        QQmlComponent firstComponent(first.get());
        // The text comes from memory; the URL names the document in error messages.
        firstComponent.setData(kThemeUser, QUrl(QStringLiteral("qrc:/ThemeUser1.qml")));
        // create() returns null when the document fails to compile or load, and the check below
        // then prints the QML errors.
        std::unique_ptr<QObject> firstUser(firstComponent.create());
        QVERIFY2(firstUser, qPrintable(firstComponent.errorString()));
        QCOMPARE(firstUser->property("theme").value<QObject*>(), theme);

        QQmlEngine second;
        QQmlComponent secondComponent(&second);
        secondComponent.setData(kThemeUser, QUrl(QStringLiteral("qrc:/ThemeUser2.qml")));
        std::unique_ptr<QObject> secondUser(secondComponent.create());
        QVERIFY2(secondUser, qPrintable(secondComponent.errorString()));
        QCOMPARE(secondUser->property("theme").value<QObject*>(), theme);

        // The QML object goes before the engine it runs in.
        firstUser.reset();
        first.reset();
        // An engine deletes the singleton objects it owns when it is destroyed. Reading the inset
        // through the pointer afterwards shows that the theme was not among them.
        QCOMPARE(Theme::instance(), theme);
        QCOMPARE(theme->pageInset(), 10);

        // Untyped parameters of a QML function are QVariants, so the argument must be passed as
        // one for the call to be found. The inset is already 10, hence no signal.
        QVERIFY(QMetaObject::invokeMethod(secondUser.get(), "writeInset", Q_ARG(QVariant, 10)));
        QCOMPARE(insetSpy.count(), 0);
        QVERIFY(QMetaObject::invokeMethod(secondUser.get(), "writeInset", Q_ARG(QVariant, 14)));
        QCOMPARE(insetSpy.count(), 1);
        QCOMPARE(insetSpy.at(0).at(0).toInt(), 14);
        QCOMPARE(theme->pageInset(), 14);
        theme->setPageInset(10);
    }

    void notificationIdentifiers()
    {
        // The identifier is DocumentAdded bits: id() shows its low half, the two
        // constructors agree, and equality looks at the identifier only.
        const CQ::Object::ID document(1, 2, 3, 4);
        // High half 1, low half 5: 1 * 2^32 + 5 = 4294967301.
        const qint64 wide = Q_INT64_C(0x100000005);

        const NotificationData fromWide(4, 0, wide, QStringLiteral("Shared"), QStringLiteral("by Ann"),
                                        QStringLiteral("/Images/a"), 0, document);
        QCOMPARE(fromWide.id(), 5u);
        QCOMPARE(fromWide.id64(), wide);
        QCOMPARE(fromWide.type(), 4);
        QCOMPARE(fromWide.title(), QStringLiteral("Shared"));
        QCOMPARE(fromWide.subtitle(), QStringLiteral("by Ann"));
        QCOMPARE(fromWide.iconSourcePath(), QStringLiteral("/Images/a"));
        QVERIFY(fromWide.documentId() == document);

        // The low half comes first, then the high one. Type, state, title and flags differ from
        // fromWide on purpose, so the equality below can rest only on the identifier.
        const NotificationData fromHalves(9, 1, 5u, 1u, QStringLiteral("Deleted"), {}, {}, 3, {});
        QCOMPARE(fromHalves.id64(), wide);
        QCOMPARE(fromHalves.state(), 1);
        QCOMPARE(fromHalves.flags(), 3);
        QVERIFY(fromHalves == fromWide);

        // Bit 63 is set, so the signed value is negative. The low half must be joined as unsigned:
        // sign-extending 0xffffffff would fill the high half with ones and lose 0x80000000.
        const NotificationData topBit(2, 0, 0xffffffffu, 0x80000000u, {}, {}, {}, 0, {});
        QCOMPARE(topBit.id(), 0xffffffffu);
        QCOMPARE(topBit.id64(), static_cast<qint64>(Q_UINT64_C(0x80000000ffffffff)));

        NotificationData low = fromWide;
        // setId replaces the whole identifier and not just its low half: 0x100000005 becomes 5,
        // with the high half cleared.
        low.setId(5u);
        QCOMPARE(low.id64(), Q_INT64_C(5));
        QVERIFY(low != fromWide);
        low.setId64(wide);
        QVERIFY(low == fromWide);

        // A default record has a zero identifier and document, but its title and subtitle hold
        // placeholder words, so empty texts are no test for an unset record.
        const NotificationData defaults;
        QCOMPARE(defaults.id64(), Q_INT64_C(0));
        QCOMPARE(defaults.title(), QStringLiteral("title"));
        QCOMPARE(defaults.subtitle(), QStringLiteral("subtitle"));
        QVERIFY(defaults.iconSourcePath().isEmpty());
        QVERIFY(defaults.documentId().isZero());
    }

    void notificationQueued()
    {
        // A record crosses a queued connection whole, high identifier bits
        // included.
        NotificationRelay relay;
        std::optional<NotificationData> received;
        // The queued type forces delivery through the event loop even though sender and receiver
        // share a thread; a direct call would never copy the record.
        connect(
            &relay, &NotificationRelay::sent, this, [&](const NotificationData& data) { received = data; },
            Qt::QueuedConnection);
        // The low half is just 1, so a record cut to 32 bits on the way would arrive as 1 and fail
        // the id64 comparison.
        const NotificationData sent(3, 0, Q_INT64_C(0x7654321000000001), QStringLiteral("Completed"),
                                    QStringLiteral("contract.pdf"), QStringLiteral("/Images/b"), 0,
                                    CQ::Object::ID(9, 8, 7, 6));
        emit relay.sent(sent);
        // Nothing may arrive before control returns to the event loop; a value here would mean the
        // connection was direct.
        QVERIFY(!received);
        CQ_TRY_VERIFY(received.has_value());
        QCOMPARE(received->id64(), sent.id64());
        QCOMPARE(received->title(), sent.title());
        QCOMPARE(received->subtitle(), sent.subtitle());
        QCOMPARE(received->iconSourcePath(), sent.iconSourcePath());
        QVERIFY(received->documentId() == sent.documentId());
    }

    void remoteNotifier()
    {
        // The notifier answers a copy of its kinds; an empty callback takes
        // events and does nothing; a callback sees each event once; what a
        // callback throws stays inside onEvent.
        const PlainEvent event(77, 2);

        // The null pointer becomes an empty callback. Calling an empty std::function throws, so
        // onEvent has to cope with it.
        const auto silent = std::make_shared<TLRemoteNotifier>(std::vector<int>{1, 2}, nullptr);
        // The extra parentheses keep the comma inside the braces from splitting the macro's
        // arguments.
        QCOMPARE(silent->kinds(), (std::vector<int>{1, 2}));
        silent->onEvent(event);

        std::vector<std::int64_t> seen;
        const auto counting = std::make_shared<TLRemoteNotifier>(
            std::vector<int>{2}, [&seen](const CQ::Event& e) { seen.push_back(e.info().eventID); });
        counting->onEvent(event);
        QCOMPARE(seen, (std::vector<std::int64_t>{77}));

        const auto throwing = std::make_shared<TLRemoteNotifier>(
            std::vector<int>{2}, [](const CQ::Event&) { throw std::runtime_error("listener broke"); });
        // Must be set before the event is sent. QtTest fails the case if no matching warning
        // follows, so this also checks that the exception's text is logged.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("listener broke")));
        throwing->onEvent(event);
    }

    void forcedOnline_data()
    {
        QTest::addColumn<bool>("setting");
        QTest::addColumn<std::optional<bool>>("profileAssumesOnline");
        QTest::addColumn<bool>("forced");

        // An empty optional means no active profile, which is distinct from a profile holding
        // false. The expected result is true when either source says so.
        QTest::newRow("nothing") << false << std::optional<bool>() << false;
        QTest::newRow("setting") << true << std::optional<bool>() << true;
        QTest::newRow("profile assumes online") << false << std::optional<bool>(true) << true;
        QTest::newRow("profile without it") << false << std::optional<bool>(false) << false;
    }

    void forcedOnline()
    {
        // The watcher answers online without asking the system when the
        // active profile or the setting says so.
        QFETCH(bool, setting);
        QFETCH(std::optional<bool>, profileAssumesOnline);
        QFETCH(bool, forced);

        TLSettings& settings = TLSettings::instance();
        settings.setValue(QString::fromLatin1(SettingsKeys::AssumeOnline), setting);
        std::optional<ServerProfile> profile;
        // The optional is tested for presence and not for its value, so a row holding false still
        // activates a profile.
        if (profileAssumesOnline) {
            profile.emplace();
            profile->assumeOnline = *profileAssumesOnline;
        }
        ServerProfile::setActive(profile);

        QCOMPARE(NetworkManager::forcedOnline(), forced);
        // In the unforced rows the answer depends on the machine's network, so it is not checked.
        if (forced)
            QVERIFY(NetworkManager::getInstance()->isConnectedToInternet());

        // Clears both sources, so that neither the next row nor networkManagerSmoke starts out
        // forced online.
        ServerProfile::setActive(std::nullopt);
        settings.setValue(QString::fromLatin1(SettingsKeys::AssumeOnline), false);
    }

    void networkManagerSmoke()
    {
        // The real watcher is one object and gives a change connection.
        const auto manager = NetworkManager::getInstance();
        // Compares the raw pointers, as both calls must hand out the same object.
        QCOMPARE(manager.get(), NetworkManager::getInstance().get());
        QObject context;
        QVERIFY(static_cast<bool>(manager->connectOnlineState(&context, [](bool) {})));
        (void)manager->isConnectedToInternet();
    }
};

// Supplies main for this test. The moc output is included after it because the Q_OBJECT classes
// are defined in this source file, and their generated code needs to see the definitions.
CQ_SHELL_TEST_MAIN(ShellServicesTest)
#include "ShellServicesTest.moc"
