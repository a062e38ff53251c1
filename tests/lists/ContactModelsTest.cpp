// The contact and contact-list models without a signed-in kernel: QML's
// empty defaults, the display name, writers that signal only on change, role
// values and bounds, rows found by identity, moves, the kernel read with no
// contacts and row objects handed to QML.
#include "../shell/ShellTestMain.h"
#include "App/QmlRegistrations.h"
#include "Models/ContactListModel.h"
#include "Models/ContactModel.h"

#include <memory>
#include <vector>

#include <QAbstractItemModelTester>
#include <QMetaProperty>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QtTest>

namespace {

using ID = CQ::DocumentParticipant::ID;
using Moves = QList<QPair<int, int>>;

// Makes `source` in `engine`; null (with the errors logged) when it fails.
std::unique_ptr<QObject> create(QQmlEngine& engine, const QByteArray& source)
{
    // The engine is the caller's and must outlive the returned object. The callers declare it
    // first, so it is destroyed after the object.
    QQmlComponent component(&engine);
    // The source comes from the byte array. The URL loads nothing and only serves as the base
    // address and as the file name in error messages.
    component.setData(source, QUrl(QStringLiteral("qrc:/contact-models-test.qml")));
    // create() leaves ownership to its caller, so the unique_ptr takes it at once, and the object
    // stays valid after the component goes out of scope.
    std::unique_ptr<QObject> object(component.create());
    if (!object)
        qWarning() << component.errors();
    return object;
}

// Reads the e-mail of each row from the top, so that a single comparison checks both the number of
// rows and their order. An empty model gives an empty list.
QStringList emails(const ContactListModel& model)
{
    QStringList result;
    for (int row = 0; row < model.rowCount(); ++row)
        result << model.getEmail(row);
    return result;
}

} // namespace

class ContactModelsTest final : public QObject
{
    Q_OBJECT

private:
    // A new model for each run of a case: made by init(), gone after cleanup(), null in between.
    std::unique_ptr<ContactListModel> m_model;
    // Checks the model's signals and indexes against Qt's model rules while a case runs. It is
    // declared after the model so that it is also destroyed before it when the members go.
    std::unique_ptr<QAbstractItemModelTester> m_tester;

    // Use it only between init() and cleanup(), since the pointer is null outside them.
    ContactListModel& model() { return *m_model; }

    // Appends a kind-2 row per address, named after it, with 3 annotations.
    void appendByEmail(const QStringList& addresses)
    {
        for (const QString& address : addresses)
            model().appendContact(ID::fromEmail(address.toStdString()), address + QStringLiteral(" first"),
                                  address + QStringLiteral(" last"), address, QStringLiteral("Acme"),
                                  QStringLiteral("icon.png"), QColor(Qt::blue), 1, 3);
    }

private slots:
    // Runs once, before the first case. The import of com.contacts in qmlPlaceholders() depends on
    // this registration.
    void initTestCase() { QmlRegistrations::registerTypes(); }

    // Qt Test calls this before each data row too, not just before each function, so row numbers
    // in a case start from an empty list.
    void init()
    {
        m_model = std::make_unique<ContactListModel>();
        // In this mode a broken model rule is reported as a failure of the case that is running.
        m_tester = std::make_unique<QAbstractItemModelTester>(
            m_model.get(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    }

    void cleanup()
    {
        // The tester watches the model, so it has to go before the model does.
        m_tester.reset();
        m_model.reset();
    }

    // QML's "ContactModel {}" has empty texts (no placeholder word ever
    // reaches a screen), red, status 0, no annotations and no participant.
    void qmlPlaceholders()
    {
        // Declared before the object, so that the object is destroyed while its engine still
        // exists.
        QQmlEngine engine;
        const auto object = create(engine, "import com.contacts 1.0\nContactModel {}\n");
        // The cast gives null both when create() failed and when the name stands for another type.
        // The check after it stops the case before the pointer is used.
        auto* contact = qobject_cast<ContactModel*>(object.get());
        QVERIFY(contact);
        // A null and an empty QString compare equal, so this and the text checks below accept
        // either.
        QCOMPARE(contact->firstName(), QString());
        QCOMPARE(contact->lastName(), QString());
        QCOMPARE(contact->email(), QString());
        QCOMPARE(contact->company(), QString());
        QCOMPARE(contact->displayName(), QString());
        QCOMPARE(contact->iconSource(), QString());
        QCOMPARE(contact->color(), QColor(Qt::red));
        QCOMPARE(contact->status(), 0);
        QCOMPARE(contact->annotations(), 0);
        QVERIFY(contact->participantId().isNone());
    }

    // Covers the four combinations of set and empty names. The e-mail address is the same in each,
    // and only "neither" may show it.
    void displayName_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("last");
        QTest::addColumn<QString>("expected");
        QTest::newRow("both") << "Ann"
                              << "Lee"
                              << "Ann Lee";
        QTest::newRow("first only") << "Ann"
                                    << ""
                                    << "Ann";
        // A single name has to come without the separating space: "Lee", not " Lee", and "Ann" in
        // the row above, not "Ann ".
        QTest::newRow("last only") << ""
                                   << "Lee"
                                   << "Lee";
        // The expected address is the one displayName() passes to the constructor. It is not a
        // column, so the two places have to agree.
        QTest::newRow("neither") << ""
                                 << ""
                                 << "ann@x.test";
    }

    // The name shown for a person: both names, the one that is set, else
    // the e-mail address; also through QML's property.
    void displayName()
    {
        QFETCH(QString, first);
        QFETCH(QString, last);
        QFETCH(QString, expected);
        const ContactModel contact(ID::fromEmail("ann@x.test"), first, last, QStringLiteral("ann@x.test"),
                                   QString(), QString(), QColor(), 0, 0);
        QCOMPARE(contact.displayName(), expected);
        // Reads by name through the meta-object, as QML does. A missing property would give an
        // invalid variant and so an empty text, which no row expects.
        QCOMPARE(contact.property("displayName").toString(), expected);
    }

    // The first value has to differ from the property's default, and the second from the first, or
    // the expected counts of 1 and 2 would not come about. Status, for example, starts at 0 and
    // goes to 1 and then 2, and the colour goes from red to blue and then green.
    void writerEmitsOnChange_data()
    {
        QTest::addColumn<QByteArray>("property");
        QTest::addColumn<QVariant>("first");
        QTest::addColumn<QVariant>("second");
        QTest::newRow("firstName") << QByteArray("firstName") << QVariant("Ann") << QVariant("Bo");
        QTest::newRow("lastName") << QByteArray("lastName") << QVariant("Lee") << QVariant("Berg");
        QTest::newRow("email") << QByteArray("email") << QVariant("a@x.test") << QVariant("b@x.test");
        QTest::newRow("company") << QByteArray("company") << QVariant("Acme") << QVariant("Firm");
        QTest::newRow("iconSource") << QByteArray("iconSource") << QVariant("a.png") << QVariant("b.png");
        QTest::newRow("color") << QByteArray("color") << QVariant(QColor(Qt::blue))
                               << QVariant(QColor(Qt::green));
        QTest::newRow("status") << QByteArray("status") << QVariant(1) << QVariant(2);
        QTest::newRow("annotations") << QByteArray("annotations") << QVariant(4) << QVariant(5);
    }

    // Each writer (through the property's WRITE) signals once per change,
    // not for an equal value, and never signals displayNameChanged.
    void writerEmitsOnChange()
    {
        QFETCH(QByteArray, property);
        QFETCH(QVariant, first);
        QFETCH(QVariant, second);
        ContactModel contact;
        // An unknown name gives the index -1 and with it an invalid property, which the next check
        // catches before anything is written.
        const QMetaProperty meta =
            contact.metaObject()->property(contact.metaObject()->indexOfProperty(property.constData()));
        QVERIFY(meta.isValid() && meta.hasNotifySignal());
        // The signal is taken from the property's own NOTIFY entry, so the data rows need not name
        // it. The spy has to exist before the first write to count it.
        QSignalSpy changed(&contact, meta.notifySignal());
        // Counts over all three writes below, also for the names and the e-mail from which the
        // display name is formed.
        QSignalSpy nameChanged(&contact, &ContactModel::displayNameChanged);

        QVERIFY(meta.write(&contact, first));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(meta.read(&contact), first);
        // write() answers true for an equal value as well, so only the unchanged count shows that
        // nothing was signalled.
        QVERIFY(meta.write(&contact, first));
        QCOMPARE(changed.count(), 1);
        QVERIFY(meta.write(&contact, second));
        // The spy's count adds up: 1 after the first value, still 1 after its repetition, 2 after
        // the second value.
        QCOMPARE(changed.count(), 2);
        QCOMPARE(meta.read(&contact), second);
        QCOMPARE(nameChanged.count(), 0);
    }

    // Roles 256-263 give the row's fields (the colour as a colour); other
    // roles, and an index left at the row count by a removal, give nothing.
    void dataRolesAndBounds()
    {
        appendByEmail({QStringLiteral("a@x.test"), QStringLiteral("b@x.test")});
        // A plain index, not a persistent one: it keeps saying row 1 after the removal below,
        // which the bounds check at the end needs.
        const QModelIndex second = model().index(1, 0);
        const struct
        {
            int role;
            QVariant expected;
        } roles[] = {
            {ContactListModel::FirstNameRole, QStringLiteral("b@x.test first")},
            {ContactListModel::LastNameRole, QStringLiteral("b@x.test last")},
            {ContactListModel::EmailRole, QStringLiteral("b@x.test")},
            {ContactListModel::CompanyRole, QStringLiteral("Acme")},
            {ContactListModel::ColorRole, QColor(Qt::blue)},
            {ContactListModel::StatusRole, 1},
            {ContactListModel::IconSourceRole, QStringLiteral("icon.png")},
            {ContactListModel::AnnotationsRole, 3},
            {Qt::UserRole - 1, QVariant()},
            {ContactListModel::AnnotationsRole + 1, QVariant()},
        };
        // The last two entries lie just outside the range, 255 below the first role and 264 above
        // the last, and expect an invalid variant.
        for (const auto& entry : roles) {
            const QVariant value = model().data(second, entry.role);
            QVERIFY2(value == entry.expected, qPrintable(QStringLiteral("role %1").arg(entry.role)));
        }
        // Equal variants need not hold the same type, so the type is checked on its own. QML needs
        // a real colour here.
        QCOMPARE(model().data(second, ContactListModel::ColorRole).userType(), int(QMetaType::QColor));
        // QML delegates reach a role by this name, so renaming it breaks them without an error in
        // C++.
        QCOMPARE(model().roleNames().value(ContactListModel::AnnotationsRole), QByteArray("annotations"));

        QVERIFY(model().removeContactAt(0));
        QCOMPARE(model().rowCount(), 1);
        QVERIFY(second.isValid()); // row 1 of a one-row list
        // isValid() looks only at what the index itself stores, not at the model's present row
        // count. So data() has to compare the row with the count: row 1 of 1 gives nothing.
        QVERIFY(!model().data(second, ContactListModel::EmailRole).isValid());
    }

    // A copied person becomes a row with every field but the annotation
    // count, which starts at 0.
    void copyDropsAnnotations()
    {
        // The 3 annotations are there to be dropped. Had the source 0 as well, the check below
        // could not tell a reset count from a copied one.
        const ContactModel source(ID::fromUser(7), QStringLiteral("Ann"), QStringLiteral("Lee"),
                                  QStringLiteral("ann@x.test"), QStringLiteral("Acme"),
                                  QStringLiteral("a.png"), QColor(Qt::green), 1, 3);
        model().appendContactCopy(source);
        QCOMPARE(model().rowCount(), 1);
        const QModelIndex row = model().index(0, 0);
        QCOMPARE(model().data(row, ContactListModel::AnnotationsRole), QVariant(0));
        QCOMPARE(model().data(row, ContactListModel::ColorRole), QVariant(QColor(Qt::green)));
        QCOMPARE(model().data(row, ContactListModel::StatusRole), QVariant(1));
        // The identifier comes along too, so the copied row can be found and updated by identity
        // like others.
        QVERIFY(model().contactAt(0)->participantId() == ID::fromUser(7));
        QCOMPARE(model().indexOfContact(ID::fromUser(7)), 0);
    }

    // Rows are found by identity: the same kind and the same number or
    // e-mail bytes. Another letter case or another kind finds nothing and
    // changes nothing; the exact identifier changes the row once.
    void updateByIdentity()
    {
        // The capital letter matters: the first stranger below has the same address with a small
        // "a".
        model().appendContact(ID::fromEmail("Ann@x.test"), QStringLiteral("Ann"), QStringLiteral("Lee"),
                              QStringLiteral("Ann@x.test"), QStringLiteral("Acme"), QString(),
                              QColor(Qt::blue), 0, 0);
        // The second row is known by the number 7, not by its e-mail address, which is only a
        // field here.
        model().appendContact(ID::fromUser(7), QStringLiteral("Bo"), QStringLiteral("Berg"),
                              QStringLiteral("7@x.test"), QString(), QString(), QColor(Qt::blue), 0, 0);
        // Created after both rows were added, so it counts only what the calls below change.
        QSignalSpy changed(&model(), &QAbstractItemModel::dataChanged);

        // Each stranger shares its text or number with a row but differs in one point: the case of
        // a letter from row 0, the kind from row 1, and the kind from row 0.
        const struct
        {
            const char* name;
            ID id;
        } strangers[] = {
            {"other letter case", ID::fromEmail("ann@x.test")},
            {"number as e-mail", ID::fromEmail("7")},
            {"e-mail under another kind", ID(0, "Ann@x.test", ID::UserKind)},
        };
        // For an identifier that is not listed the lookup answers -1, and both writers return
        // without a sign of failure. That they did nothing is seen from the signal count and the
        // names after the loop.
        for (const auto& stranger : strangers) {
            QVERIFY2(model().indexOfContact(stranger.id) == -1, stranger.name);
            model().updateContact(stranger.id, QStringLiteral("X"), QStringLiteral("Y"), QStringLiteral("Z"));
            model().replaceContact(stranger.id, QStringLiteral("X"), QStringLiteral("Y"),
                                   QStringLiteral("x@y"), QStringLiteral("Z"), QString(), QColor(), 0, 0);
        }
        // Covers all six writer calls of the loop.
        QCOMPARE(changed.count(), 0);
        QCOMPARE(model().getFirstName(0), QStringLiteral("Ann"));
        QCOMPARE(model().getFirstName(1), QStringLiteral("Bo"));

        QCOMPARE(model().indexOfContact(ID::fromUser(7)), 1);
        model().updateContact(ID::fromEmail("Ann@x.test"), QStringLiteral("Anna"), QStringLiteral("Li"),
                              QStringLiteral("Firm"));
        // Three fields changed in one call, yet the row is announced once, so a view redraws it
        // once.
        QCOMPARE(changed.count(), 1);
        // The first argument of dataChanged is the top left index of the changed range.
        QCOMPARE(changed.at(0).at(0).toModelIndex().row(), 0);
        QCOMPARE(model().getFirstName(0), QStringLiteral("Anna"));
        QCOMPARE(model().getLastName(0), QStringLiteral("Li"));
        QCOMPARE(model().getCompany(0), QStringLiteral("Firm"));
        // updateContact() takes only the names and the company, so the e-mail address and the
        // colour stay as they were.
        QCOMPARE(model().getEmail(0), QStringLiteral("Ann@x.test"));
        QCOMPARE(model().data(model().index(0, 0), ContactListModel::ColorRole), QVariant(QColor(Qt::blue)));
    }

    // Each row gives the moves to make in turn, the resulting order and the number of moves
    // announced.
    void move_data()
    {
        QTest::addColumn<Moves>("moves");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<int>("announced");
        const QString a = QStringLiteral("a@x.test");
        const QString b = QStringLiteral("b@x.test");
        QTest::newRow("0 to 1") << Moves{{0, 1}} << QStringList{b, a} << 1;
        // The order ends where it began, but both steps have to be announced: a, b becomes b, a
        // and then a, b again.
        QTest::newRow("0 to 1, 1 to 0") << Moves{{0, 1}, {1, 0}} << QStringList{a, b} << 2;
        QTest::newRow("1 to 0") << Moves{{1, 0}} << QStringList{b, a} << 1;
        // 2 is the row count, one past the last row. It is refused, not taken to mean the end of
        // the list.
        QTest::newRow("0 to 2") << Moves{{0, 2}} << QStringList{a, b} << 0;
        QTest::newRow("-1 to 0") << Moves{{-1, 0}} << QStringList{a, b} << 0;
        QTest::newRow("0 to -1") << Moves{{0, -1}} << QStringList{a, b} << 0;
        QTest::newRow("0 to 0") << Moves{{0, 0}} << QStringList{a, b} << 0;
    }

    // On two rows a move swaps them, announced as a move; equal, negative
    // or too large indexes change and announce nothing.
    void move()
    {
        // The Moves alias is needed here: written out, the comma inside the type would split the
        // macro's arguments.
        QFETCH(Moves, moves);
        QFETCH(QStringList, expected);
        QFETCH(int, announced);
        appendByEmail({QStringLiteral("a@x.test"), QStringLiteral("b@x.test")});
        // Qt adjusts a persistent index only when the model announces the move properly. After "0
        // to 1" it has to say row 1.
        const QPersistentModelIndex first = model().index(0, 0);
        QSignalSpy moved(&model(), &QAbstractItemModel::rowsMoved);
        // A reset could also lead to the right order, but views would lose their scroll position
        // and selection, so none may occur.
        QSignalSpy reset(&model(), &QAbstractItemModel::modelReset);

        for (const auto& move : moves)
            model().move(move.first, move.second);

        QCOMPARE(emails(model()), expected);
        QCOMPARE(moved.count(), announced);
        QCOMPARE(reset.count(), 0);
        // The persistent index follows its row, as the announced move says.
        QCOMPARE(first.row(), expected.indexOf(QStringLiteral("a@x.test")));
    }

    // Three rows: moving the first to the end and back announces the
    // destinations QML's views expect.
    void moveAcrossThree()
    {
        appendByEmail({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
        QSignalSpy moved(&model(), &QAbstractItemModel::rowsMoved);
        model().move(0, 2);
        QCOMPARE(emails(model()), (QStringList{"b", "c", "a"}));
        // Argument 4 is the destination in Qt's counting: the row in front of which the moved one
        // lands, numbered as before the move. Going down from 0 to the final row 2 gives 2 + 1 =
        // 3, because 2 would mean in front of "c".
        QCOMPARE(moved.at(0).at(4).toInt(), 3);
        model().move(2, 0);
        QCOMPARE(emails(model()), (QStringList{"a", "b", "c"}));
        // Going up needs no correction: the row lands in front of row 0, so the destination is 0
        // itself.
        QCOMPARE(moved.at(1).at(4).toInt(), 0);
    }

    // With two rows, -1 and 2 lie just outside the list, and 0 and 1 are its two ends.
    void removeBounds_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<bool>("removed");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("-1") << -1 << false << QStringList{"a", "b"};
        QTest::newRow("count") << 2 << false << QStringList{"a", "b"};
        QTest::newRow("0") << 0 << true << QStringList{"b"};
        QTest::newRow("last") << 1 << true << QStringList{"a"};
    }

    // Removing outside the rows answers false and changes nothing.
    void removeBounds()
    {
        QFETCH(int, row);
        QFETCH(bool, removed);
        QFETCH(QStringList, expected);
        appendByEmail({QStringLiteral("a"), QStringLiteral("b")});
        QSignalSpy rowsRemoved(&model(), &QAbstractItemModel::rowsRemoved);
        QCOMPARE(model().removeContactAt(row), removed);
        // A refused removal must not be announced either, or a view would drop a row that still
        // exists.
        QCOMPARE(rowsRemoved.count(), removed ? 1 : 0);
        QCOMPARE(emails(model()), expected);
    }

    // Invokables outside the rows: getters empty, setters and itemAt
    // nothing.
    void invokablesOutsideRows()
    {
        appendByEmail({QStringLiteral("a")});
        // With a single row, -1 and 1 are the nearest rows outside the list on either side.
        for (const int row : {-1, 1}) {
            QVERIFY(!model().itemAt(row));
            QVERIFY(!model().contactAt(row));
            QCOMPARE(model().getFirstName(row), QString());
            QCOMPARE(model().getLastName(row), QString());
            QCOMPARE(model().getEmail(row), QString());
            QCOMPARE(model().getIconSource(row), QString());
            QCOMPARE(model().getCompany(row), QString());
            // The setters return nothing, so whether they kept away from the list is seen from row
            // 0 after the loop.
            model().setFirstName(row, QStringLiteral("x"));
            model().setLastName(row, QStringLiteral("x"));
            model().setEmail(row, QStringLiteral("x"));
            model().setCompany(row, QStringLiteral("x"));
        }
        QCOMPARE(model().getFirstName(0), QStringLiteral("a first"));
        // The same setter works on a row that exists, so the silence above comes from the bounds
        // and not from a setter that does nothing.
        model().setEmail(0, QStringLiteral("z"));
        QCOMPARE(model().getEmail(0), QStringLiteral("z"));
    }

    // Records become rows in order in one reset, with opaque colours,
    // status 0 and no annotations.
    void setContactsResetsOnce()
    {
        // This row has to disappear: the records replace the list and are not added to it.
        appendByEmail({QStringLiteral("old")});
        // The records mix users with a contact known by e-mail, empty fields and letters outside
        // ASCII. Their last values, 1, 0 and 3, do not become the status, which is 0 in each row
        // below.
        const std::vector<CQ::ContactInfo> records{
            {ID::fromUser(1), 1, "Ann", "Lee", "Acme", "ann@x.test", "a.png", 1},
            {ID::fromEmail("bo@x.test"), 2, "Bo", "", "", "bo@x.test", "", 0},
            {ID::fromUser(3), 3, "Cé", "Ø", "", "ce@x.test", "", 3},
        };
        QSignalSpy reset(&model(), &QAbstractItemModel::modelReset);
        // No single insertion may be announced, since the reset already covers the new rows.
        QSignalSpy inserted(&model(), &QAbstractItemModel::rowsInserted);
        model().setContacts(records);
        QCOMPARE(reset.count(), 1);
        QCOMPARE(inserted.count(), 0);
        QCOMPARE(emails(model()), (QStringList{"ann@x.test", "bo@x.test", "ce@x.test"}));
        // Each of these names has a letter that takes two bytes in UTF-8. It comes back as one
        // letter only if the record's text is decoded as UTF-8.
        QCOMPARE(model().getFirstName(2), QStringLiteral("Cé"));
        QCOMPARE(model().getLastName(2), QStringLiteral("Ø"));
        QCOMPARE(model().getIconSource(0), QStringLiteral("a.png"));
        QCOMPARE(model().getCompany(0), QStringLiteral("Acme"));
        QCOMPARE(model().indexOfContact(ID::fromEmail("bo@x.test")), 1);
        for (int row = 0; row < model().rowCount(); ++row) {
            const QModelIndex index = model().index(row, 0);
            // The records carry no colour, so only its opacity can be checked, not a certain
            // value.
            QCOMPARE(model().data(index, ContactListModel::ColorRole).value<QColor>().alpha(), 255);
            QCOMPARE(model().data(index, ContactListModel::StatusRole), QVariant(0));
            QCOMPARE(model().data(index, ContactListModel::AnnotationsRole), QVariant(0));
        }
    }

    // Colour parts stay below 255 (each draw is taken mod 255) and opaque.
    void randomColorRange()
    {
        // The colours are random, so the loop checks a range and not values. 200 draws give 600
        // parts; if a part could be 255 with a chance of 1 in 256, one would turn up in about nine
        // runs out of ten.
        for (int i = 0; i < 200; ++i) {
            const QColor color = ContactListModel::randomColor();
            QVERIFY(color.isValid());
            QVERIFY(color.red() < 255 && color.green() < 255 && color.blue() < 255);
            QCOMPARE(color.alpha(), 255);
        }
    }

    // With nobody signed in the store holds no contacts: the list stays
    // empty and the read is logged with 0.
    void loadFromKernelEmpty()
    {
        // Has to stand before the call. It is also a check: the case fails when the expected
        // message does not come.
        QTest::ignoreMessage(QtDebugMsg, "CONTACTS loaded contacts from kernel 0");
        QSignalSpy reset(&model(), &QAbstractItemModel::modelReset);
        model().loadFromKernel();
        QCOMPARE(model().rowCount(), 0);
        // The reset comes even when there is nothing to show, so an empty read goes the same way
        // as a full one.
        QCOMPARE(reset.count(), 1);
    }

    // A row object that QML reads through itemAt and then drops survives
    // QML's collector and the deferred deletes: the list still owns it.
    void itemAtSurvivesGc()
    {
        appendByEmail({QStringLiteral("a@x.test")});
        // QPointer owns nothing, so it does not keep the row alive, and it turns null when the row
        // is deleted. That makes it fit to watch for a deletion.
        const QPointer<ContactModel> row = model().contactAt(0).get();
        QVERIFY(row);

        QQmlEngine engine;
        // Set before the object is made, because Component.onCompleted reads it while create() is
        // still running.
        engine.rootContext()->setContextProperty(QStringLiteral("contactListModel"), &model());
        // A parentless object that an invokable returns belongs to QML's collector unless it was
        // marked as owned by C++. Setting the variable to null drops the script's reference, so
        // gc() would be free to take the row.
        const auto object = create(engine, "import QtQml 2.15\n"
                                           "QtObject {\n"
                                           "    property string seen\n"
                                           "    Component.onCompleted: {\n"
                                           "        var contact = contactListModel.itemAt(0)\n"
                                           "        seen = contact.firstName\n"
                                           "        contact = null\n"
                                           "        gc()\n"
                                           "    }\n"
                                           "}\n");
        QVERIFY(object);
        // Shows that the script really held the row. Without that, its survival would prove
        // nothing.
        QCOMPARE(object->property("seen").toString(), QStringLiteral("a@x.test first"));
        // Collects once more now that the handler has returned and its local variables are gone.
        engine.collectGarbage();
        // The collector deletes objects through deleteLater(), and no event loop is running here,
        // so the pending deletes are delivered by hand.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

        QVERIFY(row);
        // The survival above rests on this mark, which keeps the row out of the collector's reach.
        QCOMPARE(QQmlEngine::objectOwnership(row.data()), QQmlEngine::CppOwnership);
        QCOMPARE(model().data(model().index(0, 0), ContactListModel::FirstNameRole).toString(),
                 QStringLiteral("a@x.test first"));
    }
};

// The test class stands in a .cpp file and uses Q_OBJECT, so the moc output is included after it.
CQ_SHELL_TEST_MAIN(ContactModelsTest)

#include "ContactModelsTest.moc"
