// The suggestion models without a kernel: the selection's edge cases as one
// table, identities compared by kind, rows copied between lists, a refresh
// as one reset, the roles, QML's placeholder object and the drop-down's
// filter (Controls/Filter.qml) over a real list; and which kernel events the
// participant panels let through for their document.
#include "../shell/ShellTestMain.h"
#include "App/QmlRegistrations.h"
#include "Models/ParticipantRows.h"
#include "Models/SuggestionListModel.h"
#include "Models/SuggestionModel.h"
#include "records/DocumentEvents.h"
#include "records/KernelEvents.h"
#include "support/QtWaits.h"

#include <functional>
#include <memory>
#include <vector>

#include <QAbstractItemModelTester>
#include <QMetaProperty>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QtTest>

namespace {

using ID = CQ::DocumentParticipant::ID;
using Steps = std::function<void(SuggestionListModel&)>;

// The three rows every case starts from: two registered users and a person
// known by e-mail only (whose name is the lone blank of a nameless contact).
const std::vector<SuggestionRow>& threeRows()
{
    // Built on the first call and shared by every test, so it stays const. The order is part of
    // the contract: expected row numbers below count on user 7 at 0, user 9 at 1 and the e-mail
    // identity at 2.
    static const std::vector<SuggestionRow> rows = {
        {ID::fromUser(7), QStringLiteral("ann@x.test"), QStringLiteral("Ann Lee"),
         QStringLiteral("qrc:/Images/logo.svg")},
        {ID::fromUser(9), QStringLiteral("bob@y.test"), QStringLiteral("Bob Ray"), QString()},
        {ID::fromEmail("cy@x.test"), QStringLiteral("cy@x.test"), QStringLiteral(" "), QString()},
    };
    return rows;
}

// Appends without clearing first, so it expects an empty list. Rows go in one at a time through
// addSuggestion, which also exercises single insertions, unlike setSuggestions with its single
// reset.
void fill(SuggestionListModel& list)
{
    for (const auto& row : threeRows())
        list.addSuggestion(row.suggestionId, row.email, row.name, row.avatarURL);
}

QStringList emails(const SuggestionListModel& list)
{
    // Reads through index() and data() as a view would, not through the row objects, so a broken
    // role shows up here too.
    QStringList result;
    for (int row = 0; row < list.rowCount(); ++row)
        result << list.data(list.index(row), SuggestionListModel::EmailRole).toString();
    return result;
}

// The selection as row numbers, read back through selectedIds().
QList<int> selectedRows(const SuggestionListModel& list)
{
    // Each selected identity is mapped back to the first row that carries it. Repeats and order
    // survive: row 0 selected twice reads {0, 0}. An identity without a row would show as -1.
    QList<int> rows;
    for (const auto& id : list.selectedIds())
        rows << list.indexOfSuggestion(id);
    return rows;
}

QList<int> countsOf(const QSignalSpy& spy)
{
    // Takes the first argument of each recorded emission, so the spy must watch a signal whose
    // first parameter is a number. The result is the announced values in order of emission.
    QList<int> counts;
    for (const auto& arguments : spy)
        counts << arguments.at(0).toInt();
    return counts;
}

// Types ASCII text into the window's focused item, key by key.
void typeInto(QWindow& window, const char* text)
{
    for (const char* c = text; *c; ++c)
        QTest::keyClick(&window, *c);
}

} // namespace

// Needed to carry these types in test data columns through addColumn and QFETCH. The macro
// specialises a Qt template, so it stands at global scope, outside the unnamed namespace, and
// before the class that uses it.
Q_DECLARE_METATYPE(Steps)
Q_DECLARE_METATYPE(CQ::DocumentParticipant::ID)

class SuggestionModelsTest final : public QObject
{
    Q_OBJECT

private:
    // Made anew for each test function and each data row, so no selection or added row leaks from
    // one case into the next.
    std::unique_ptr<SuggestionListModel> m_list;
    // Watches m_list and is declared after it, so that it is also destroyed first if the members
    // go down with the object.
    std::unique_ptr<QAbstractItemModelTester> m_tester;

    // Dereferences without a check: valid between init() and cleanup(), not from initTestCase() or
    // a _data function, which run while there is no list.
    SuggestionListModel& list() { return *m_list; }

private slots:
    // Runs once before the first test, because the QML tests below load components that use the
    // C++ types by their QML names.
    void initTestCase() { QmlRegistrations::registerTypes(); }

    void init()
    {
        m_list = std::make_unique<SuggestionListModel>();
        // Attached while the list is still empty, so the insertions made by fill() are checked as
        // well. In QtTest mode a broken model rule fails the running test.
        m_tester = std::make_unique<QAbstractItemModelTester>(
            m_list.get(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        fill(list());
    }

    void cleanup()
    {
        // The tester goes before the model it observes, the reverse of the order in init().
        m_tester.reset();
        m_list.reset();
    }

    void edgeCases_data()
    {
        // The column types must match the QFETCH types in edgeCases() exactly, and each row must
        // stream its values in this order. "selection" holds row numbers in selection order,
        // "counts" the argument of each selectedItemsCountChanged.
        QTest::addColumn<Steps>("steps");
        QTest::addColumn<int>("rows");
        QTest::addColumn<QList<int>>("selection");
        QTest::addColumn<QList<int>>("counts");
        QTest::addColumn<QStringList>("messages");

        // Returns a closure that owns its row numbers by value, since the steps run after this
        // function has returned. For the same reason the cases below capture select itself by
        // copy.
        const auto select = [](QList<int> rows) {
            return [rows](SuggestionListModel& l) {
                for (const int row : rows)
                    l.selectContact(row);
            };
        };
        // The selection is a sequence, not a set: the second select adds another entry for row 0
        // and announces 2.
        QTest::newRow("a row selected twice counts twice")
            << Steps(select({0, 0})) << 3 << QList<int>{0, 0} << QList<int>{1, 2} << QStringList();
        QTest::newRow("one deselect of a row selected twice keeps it once")
            << Steps([select](SuggestionListModel& l) {
                   // Counts go 1, 2, then back to 1: a deselect takes away one entry, not every
                   // entry of that row, so row 0 still reads as selected afterwards.
                   select({0, 0})(l);
                   l.deselectContact(0);
               })
            << 3 << QList<int>{0} << QList<int>{1, 2, 1} << QStringList();
        // Order means the order of selecting, not of the rows: selecting 2 and then 0 gives {2,
        // 0}.
        QTest::newRow("selection keeps its order")
            << Steps(select({2, 0})) << 3 << QList<int>{2, 0} << QList<int>{1, 2} << QStringList();
        QTest::newRow("select all replaces the selection") << Steps([select](SuggestionListModel& l) {
            // The two entries of row 0 are dropped rather than extended, so the count ends at 3
            // and not 5. The replacement is announced once, with no 0 in between.
            select({0, 0})(l);
            l.selectAll();
        }) << 3 << QList<int>{0, 1, 2} << QList<int>{1, 2, 3}
                                                           << QStringList();
        QTest::newRow("deselect all") << Steps([select](SuggestionListModel& l) {
            // Two entries vanish with a single announcement of 0, not with one step down through
            // 1.
            select({2, 1})(l);
            l.deselectAll();
        }) << 3 << QList<int>() << QList<int>{1, 2, 0}
                                      << QStringList();
        // A valid row that is not selected still leads to an announcement, here 0 after 0.
        // Listeners must therefore not take the signal as proof that the count changed.
        QTest::newRow("deselecting an unselected row still announces")
            << Steps([](SuggestionListModel& l) { l.deselectContact(1); }) << 3 << QList<int>()
            << QList<int>{0} << QStringList();
        QTest::newRow("clearing drops rows and selection") << Steps([select](SuggestionListModel& l) {
            // The count falls from 1 to 0 along with the rows, so no identity of a removed row is
            // left in the selection.
            select({1})(l);
            l.clearItems();
        }) << 0 << QList<int>() << QList<int>{1, 0} << QStringList{QStringLiteral("clear")};
        QTest::newRow("select all on no rows") << Steps([](SuggestionListModel& l) {
            // Both calls announce 0 although nothing was selected before, hence {0, 0}.
            l.clearItems();
            l.selectAll();
        }) << 0 << QList<int>() << QList<int>{0, 0}
                                               << QStringList();
        QTest::newRow("invalid indexes change nothing")
            << Steps([](SuggestionListModel& l) {
                   // One valid selection first, so that a wrong reaction would be visible. On
                   // three rows -1 and 3 are the nearest invalid indexes on either side; each bad
                   // call logs a line but announces nothing, so the counts stay at {1}.
                   l.selectContact(0);
                   l.selectContact(-1);
                   l.selectContact(3);
                   l.deselectContact(-1);
                   l.deselectContact(3);
               })
            << 3 << QList<int>{0} << QList<int>{1}
            << QStringList{QStringLiteral("Invalid index -1!"), QStringLiteral("Invalid index 3!"),
                           QStringLiteral("Invalid index -1!"), QStringLiteral("Invalid index 3!")};
    }

    // Every selection operation on a three-row list: the selection that
    // results (through selectedIds), the counts announced in order, the
    // debug lines; then every row's isItemSelected and "isSelected" role
    // agree with it, and rows outside the list read as unselected.
    void edgeCases()
    {
        QFETCH(Steps, steps);
        QFETCH(int, rows);
        QFETCH(QList<int>, selection);
        QFETCH(QList<int>, counts);
        QFETCH(QStringList, messages);

        // Created after init() has filled the list and before the steps run, so it records just
        // what the steps announce.
        QSignalSpy countSpy(&list(), &SuggestionListModel::selectedItemsCountChanged);
        // Must be set up before the steps. Each entry stands for one expected line, so a line
        // logged twice is listed twice, and a listed line that never comes fails the test. An
        // unlisted debug line does not.
        for (const auto& message : messages)
            QTest::ignoreMessage(QtDebugMsg, message.toUtf8().constData());
        steps(list());

        QCOMPARE(list().rowCount(), rows);
        QCOMPARE(selectedRows(list()), selection);
        QCOMPARE(countsOf(countSpy), counts);
        // The count includes repeats: {0, 0} gives 2 although one row is marked.
        QCOMPARE(list().getSelectedItemsCount(), selection.size());
        // The same number again by property name, the way QML reads it.
        QCOMPARE(list().property("selectedItemsCount").toInt(), selection.size());
        // Uses the expected row count, so after a clear the loop does not run and the checks of
        // outside rows still do.
        for (int row = 0; row < rows; ++row) {
            QCOMPARE(list().isItemSelected(row), selection.contains(row));
            // The "isContains" line is expected for selected rows alone, because an expectation
            // that is never met would fail the test. It is registered after isItemSelected() has
            // run, so the role read has to produce it.
            if (selection.contains(row))
                QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("^isContains ")));
            QCOMPARE(list().data(list().index(row), SuggestionListModel::IsSelectedRole).toBool(),
                     selection.contains(row));
        }
        // The nearest indexes outside the list: -1 and 3 on three rows, -1 and 0 on a cleared
        // list.
        for (const int outside : {-1, rows}) {
            QTest::ignoreMessage(QtDebugMsg,
                                 QStringLiteral("Invalid index %1!").arg(outside).toUtf8().constData());
            QVERIFY(!list().isItemSelected(outside));
        }
    }

    void indexOfSuggestion_data()
    {
        QTest::addColumn<ID>("id");
        QTest::addColumn<int>("row");
        QTest::newRow("user number") << ID::fromUser(9) << 1;
        QTest::newRow("e-mail") << ID::fromEmail("cy@x.test") << 2;
        // Shares the number 7 with row 0 but has the e-mail kind, so an equal number alone must
        // not match.
        QTest::newRow("same number, e-mail kind") << ID(7, "7", ID::EmailKind) << -1;
        // This address is shown in row 0, but that row is identified by its user number; the
        // displayed e-mail plays no part in the search.
        QTest::newRow("e-mail of a user row") << ID::fromEmail("ann@x.test") << -1;
        // The text of an e-mail identity is compared with regard to case.
        QTest::newRow("e-mail in another case") << ID::fromEmail("CY@x.test") << -1;
        // Carries both the number of row 0 and the address of row 2, so a comparison that skipped
        // the kind would find one of them.
        QTest::newRow("unknown kind") << ID(7, "cy@x.test", 3) << -1;
    }

    // A row is found only by an identity of its own kind and value; the
    // first of two equal rows answers.
    void indexOfSuggestion()
    {
        QFETCH(ID, id);
        QFETCH(int, row);
        // A second row for user 9 goes behind the first three, so a search from the end would
        // answer 3 where 1 is expected.
        list().addSuggestion(ID::fromUser(9), QStringLiteral("again@y.test"), QString(), QString());
        QCOMPARE(list().indexOfSuggestion(id), row);
    }

    // objectAt hands out the row itself; addSuggestionObject
    // on another list adds a copy, from a QObject or a SuggestionModel
    // variant; anything else adds nothing.
    void copiesBetweenLists()
    {
        SuggestionListModel other;
        QAbstractItemModelTester otherTester(&other, QAbstractItemModelTester::FailureReportingMode::QtTest);

        const QVariant source = list().objectAt(1);
        // The variant holds the pointer to the row object in the list, not a duplicate, so whoever
        // takes it must not outlive that row.
        QCOMPARE(source.value<QObject*>(), static_cast<QObject*>(list().rowAt(1)));
        other.addSuggestionObject(source);
        other.addSuggestionObject(QVariant::fromValue(list().rowAt(2)));

        QObject stranger;
        // The string equals the e-mail of an existing row, which shows that text is not looked up.
        // The last two come from indexes just outside the three rows.
        for (const QVariant& notOne :
             {QVariant(), QVariant(QStringLiteral("bob@y.test")), QVariant::fromValue(&stranger),
              list().objectAt(3), list().objectAt(-1)})
            other.addSuggestionObject(notOne);

        QCOMPARE(emails(other), (QStringList{QStringLiteral("bob@y.test"), QStringLiteral("cy@x.test")}));
        SuggestionModel* copy = other.rowAt(0);
        // Equal contents are not enough: the two lists must not share one row object, or removing
        // it from one would leave the other with a dangling row.
        QVERIFY(copy != list().rowAt(1));
        QCOMPARE(copy->suggestionId(), ID::fromUser(9));
        QCOMPARE(copy->name(), QStringLiteral("Bob Ray"));
        QCOMPARE(other.indexOfSuggestion(ID::fromEmail("cy@x.test")), 1);

        // Changing the copy must not reach the source, checked both on the row object and through
        // the model's role.
        copy->setEmail(QStringLiteral("changed@y.test"));
        QCOMPARE(list().rowAt(1)->email(), QStringLiteral("bob@y.test"));
        QCOMPARE(emails(list()).at(1), QStringLiteral("bob@y.test"));
    }

    // A refresh replaces every row in one reset, empties the selection and
    // announces the count 0; the old row objects are gone afterwards.
    void setSuggestionsOneReset()
    {
        // Selected before the spies exist, so the announcements 1 and 2 are not recorded and the 0
        // of the refresh stands alone.
        list().selectContact(0);
        list().selectContact(2);
        // Becomes null by itself when the row object is destroyed. No events are processed before
        // the check below, so the old rows must be deleted during setSuggestions() and not by a
        // deferred delete.
        const QPointer<SuggestionModel> oldRow = list().rowAt(0);
        QSignalSpy resets(&list(), &QAbstractItemModel::modelReset);
        QSignalSpy inserts(&list(), &QAbstractItemModel::rowsInserted);
        QSignalSpy removes(&list(), &QAbstractItemModel::rowsRemoved);
        QSignalSpy counts(&list(), &SuggestionListModel::selectedItemsCountChanged);

        std::vector<SuggestionRow> rows;
        // Identities run from 100 to 149, so user 149 must be found at row 49.
        for (int i = 0; i < 50; ++i)
            rows.push_back({ID::fromUser(100 + i), QStringLiteral("p%1@z.test").arg(i),
                            QStringLiteral("P %1").arg(i), QString()});
        list().setSuggestions(rows);

        QCOMPARE(resets.count(), 1);
        QCOMPARE(inserts.count(), 0);
        QCOMPARE(removes.count(), 0);
        QCOMPARE(countsOf(counts), QList<int>{0});
        QCOMPARE(list().rowCount(), 50);
        QVERIFY(list().selectedIds().empty());
        QVERIFY(oldRow.isNull());
        QCOMPARE(list().indexOfSuggestion(ID::fromUser(149)), 49);
        QCOMPARE(emails(list()).first(), QStringLiteral("p0@z.test"));
    }

    // The roles read the row's texts; an index of another model, an invalid
    // index and an unknown role read nothing.
    void roles()
    {
        const QModelIndex first = list().index(0);
        // The role is spelled "avatarUrl" while the property of the row object is "avatarURL"; a
        // delegate has to use the one that fits its source.
        QCOMPARE(list().roleNames().value(SuggestionListModel::AvatarUrlRole), QByteArray("avatarUrl"));
        QCOMPARE(list().data(first, SuggestionListModel::EmailRole).toString(), QStringLiteral("ann@x.test"));
        QCOMPARE(list().data(first, SuggestionListModel::NameRole).toString(), QStringLiteral("Ann Lee"));
        QCOMPARE(list().data(first, SuggestionListModel::AvatarUrlRole).toString(),
                 QStringLiteral("qrc:/Images/logo.svg"));
        QVERIFY(!list().data(first, Qt::DisplayRole).isValid());
        QVERIFY(!list().data(QModelIndex(), SuggestionListModel::EmailRole).isValid());

        SuggestionListModel other;
        other.addSuggestion(ID::fromUser(1), QStringLiteral("o@x.test"), QString(), QString());
        // Row 0 would be in range here too, so the list has to check which model an index belongs
        // to and not just its numbers.
        QVERIFY(!list().data(other.index(0), SuggestionListModel::EmailRole).isValid());

        list().selectContact(2);
        // The log names an e-mail identity by its address and, a few lines below, a user by its
        // number.
        QTest::ignoreMessage(QtDebugMsg, "isContains cy@x.test");
        QVERIFY(list().data(list().index(2), SuggestionListModel::IsSelectedRole).toBool());
        list().selectContact(0);
        QTest::ignoreMessage(QtDebugMsg, "isContains 7");
        QVERIFY(list().data(first, SuggestionListModel::IsSelectedRole).toBool());
    }

    void writersSignalChanges_data()
    {
        QTest::addColumn<QByteArray>("property");
        QTest::newRow("name") << QByteArray("name");
        QTest::newRow("email") << QByteArray("email");
        QTest::newRow("avatarURL") << QByteArray("avatarURL");
    }

    // A writer stores and announces a new value once; writing the same value
    // again announces nothing.
    void writersSignalChanges()
    {
        QFETCH(QByteArray, property);
        SuggestionModel row(ID::fromUser(1), QStringLiteral("e"), QStringLiteral("n"), QStringLiteral("a"));
        // Finding the property and its notify signal by name lets one body test three writers.
        const QMetaProperty meta = row.metaObject()->property(row.metaObject()->indexOfProperty(property));
        QSignalSpy spy(&row, meta.notifySignal());
        QVERIFY(row.setProperty(property, QStringLiteral("new")));
        // Still returns true, since setProperty reports whether a declared property accepted the
        // value, not whether it changed. A misspelt name would create a dynamic property and
        // return false.
        QVERIFY(row.setProperty(property, QStringLiteral("new")));
        QCOMPARE(spy.count(), 1);
        QCOMPARE(row.property(property).toString(), QStringLiteral("new"));
        // Not every notify signal need carry the new value; without this check at(0) would read
        // past an empty argument list.
        if (meta.notifySignal().parameterCount() == 1)
            QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("new"));
    }

    // QML's "SuggestionModel {}" reads three empty, not null, texts and
    // stands for no participant.
    void qmlPlaceholder()
    {
        QQmlEngine engine;
        QQmlComponent component(&engine);
        component.setData("import com.tolvenard.app.controlls 1.0\nSuggestionModel {}\n",
                          QUrl(QStringLiteral("qrc:/suggestion-models-test.qml")));
        // create() hands ownership to the caller. Being declared after the engine, the object is
        // destroyed before it.
        const std::unique_ptr<QObject> object(component.create());
        QVERIFY2(object, qPrintable(component.errorString()));
        for (const char* name : {"name", "email", "avatarURL"}) {
            const QVariant value = object->property(name);
            QCOMPARE(value.toString(), QString());
            // A separate check because QString compares null and empty as equal, so the line above
            // would accept a null text.
            QVERIFY2(!value.toString().isNull(), name);
        }
        auto* row = qobject_cast<SuggestionModel*>(object.get());
        QVERIFY(row);
        QVERIFY(row->suggestionId().isNone());
    }

    void qmlFilter_data()
    {
        QTest::addColumn<QString>("propertyName");
        QTest::addColumn<QString>("filterText");
        QTest::addColumn<QStringList>("kept");
        const QString ann = QStringLiteral("ann@x.test");
        const QString bob = QStringLiteral("bob@y.test");
        const QString cy = QStringLiteral("cy@x.test");
        QTest::newRow("part of an e-mail") << "email"
                                           << "an" << QStringList{ann};
        QTest::newRow("an expression") << "email"
                                       << "x\\.test$" << QStringList{ann, cy};
        QTest::newRow("empty text keeps all") << "email"
                                              << "" << QStringList{ann, bob, cy};
        QTest::newRow("by name") << "name"
                                 << "Ray" << QStringList{bob};
        // Each e-mail contains an "e", so the empty result comes from the missing property name
        // and not from the text.
        QTest::newRow("no property keeps nothing") << ""
                                                   << "e" << QStringList();
        // An unclosed group cannot be compiled as an expression; the result is an empty list, not
        // the unfiltered one.
        QTest::newRow("an invalid expression keeps nothing") << "email"
                                                             << "(" << QStringList();
        QTest::newRow("nothing matches") << "email"
                                         << "zed" << QStringList();
    }

    // The drop-down's filter keeps the source rows whose property matches the
    // text as an expression, as copies in the source's order, and follows a
    // refresh of the source.
    void qmlFilter()
    {
        QFETCH(QString, propertyName);
        QFETCH(QString, filterText);
        QFETCH(QStringList, kept);

        QQmlEngine engine;
        QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/Controls/Filter.qml")));
        const std::unique_ptr<QObject> filter(component.create());
        QVERIFY2(filter, qPrintable(component.errorString()));
        auto* filtered = qobject_cast<SuggestionListModel*>(filter->property("model").value<QObject*>());
        QVERIFY(filtered);
        QAbstractItemModelTester tester(filtered, QAbstractItemModelTester::FailureReportingMode::QtTest);

        filter->setProperty("sourceModel", QVariant::fromValue<QObject*>(&list()));
        filter->setProperty("propertyName", propertyName);
        filter->setProperty("filterText", filterText);
        // Read straight after the last property is set, with no wait, so the filter has to update
        // within the setter calls.
        QCOMPARE(emails(*filtered), kept);
        // Finds the source row of the same identity and compares addresses, so the filter must
        // hold its own row objects.
        for (int row = 0; row < filtered->rowCount(); ++row)
            QVERIFY(filtered->rowAt(row) !=
                    list().rowAt(list().indexOfSuggestion(filtered->rowAt(row)->suggestionId())));

        // The source refreshed without its first row: the filter follows.
        list().setSuggestions({threeRows().begin() + 1, threeRows().end()});
        // Does nothing where ann was not expected anyway; for the case "an" it leaves an empty
        // list.
        kept.removeAll(QStringLiteral("ann@x.test"));
        QCOMPARE(emails(*filtered), kept);
    }

    // The field with suggestions over a real list: typing filters the
    // drop-down by e-mail; Enter with nothing highlighted reports the text;
    // Down then Enter, or a click on a row, copies that row's e-mail into the
    // field and reports nothing.
    void qmlFieldWithSuggestions()
    {
        QQuickView view;
        // Gives the root item the 320 by 400 size of the view, which the mouse click at the end
        // relies on.
        view.setResizeMode(QQuickView::SizeRootObjectToView);
        view.setSource(QUrl(QStringLiteral("qrc:/Controls/InputFieldWithSuggestions.qml")));
        // Stops here on a load error, before rootObject() is used as a non-null pointer.
        QCOMPARE(view.status(), QQuickView::Ready);
        view.resize(320, 400);
        QObject* const root = view.rootObject();
        root->setProperty("suggestions", QVariant::fromValue<QObject*>(&list()));
        // Names the inner text field so that findChild() below can reach it, so it has to be set
        // before that search.
        root->setProperty("fieldObjectName", QStringLiteral("emailField"));
        view.show();
        view.requestActivate();
        // Key events reach the focused item of an active window, so typing before this point could
        // be lost.
        QVERIFY(QTest::qWaitForWindowActive(&view));
        auto* const field = root->findChild<QQuickItem*>(QStringLiteral("emailField"));
        QVERIFY(field);
        field->forceActiveFocus();
        // The signal is declared in QML and has no C++ member to point to, hence the string form.
        QSignalSpy accepted(root, SIGNAL(accepted(QString)));
        const auto filtered = [&] {
            return emails(
                *qobject_cast<SuggestionListModel*>(root->property("filteredModel").value<QObject*>()));
        };

        typeInto(view, "x.test");
        QCOMPARE(filtered(), (QStringList{QStringLiteral("ann@x.test"), QStringLiteral("cy@x.test")}));
        CQ_TRY_VERIFY(root->property("dropDownShown").toBool());
        QTest::keyClick(&view, Qt::Key_Return);
        CQ_TRY_COMPARE(accepted.count(), 1);
        QCOMPARE(accepted.at(0).at(0).toString(), QStringLiteral("x.test"));

        // The filter still holds ann and cy with nothing highlighted, so the first Down reaches
        // ann and the second cy.
        QTest::keyClick(&view, Qt::Key_Down);
        QTest::keyClick(&view, Qt::Key_Down);
        QTest::keyClick(&view, Qt::Key_Return);
        CQ_TRY_COMPARE(field->property("text").toString(), QStringLiteral("cy@x.test"));
        // Copying the address changes the field's text, and that must not leave the drop-down
        // open.
        QVERIFY(!root->property("dropDownShown").toBool());

        // Without it "bob" would be typed onto the e-mail just copied and match no row.
        QMetaObject::invokeMethod(root, "clear");
        typeInto(view, "bob");
        CQ_TRY_VERIFY(root->property("dropDownShown").toBool());
        auto* const box = root->property("suggestionBox").value<QQuickItem*>();
        QQuickItem* row = nullptr;
        // The view creates its rows in its own time: itemAtIndex gives null until the row exists,
        // and its height is 0 until it is laid out. Clicking earlier would miss it.
        CQ_TRY_VERIFY(
            QMetaObject::invokeMethod(box, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, row), Q_ARG(int, 0)) &&
            row && row->height() > 0);
        // Mouse events take window coordinates, so a point inside the row, halfway down, is mapped
        // to the scene first.
        QTest::mouseClick(&view, Qt::LeftButton, {},
                          row->mapToScene(QPointF(20, row->height() / 2)).toPoint());
        CQ_TRY_COMPARE(field->property("text").toString(), QStringLiteral("bob@y.test"));
        // Still the one report from the first Enter: neither the keyboard choice nor the click
        // added another.
        QCOMPARE(accepted.count(), 1);
    }

    // The panels' event filter: an event of a document passes only when it
    // names the bound document, whatever class carries it; contact events
    // always pass; no other family does, nor a document kind carried by
    // another class.
    void panelEventFilter()
    {
        // The two identities differ in the last number alone, so a comparison of just part of them
        // would let the wrong events through.
        const CQ::Document::ID bound(1, 2, 3, 4);
        const CQ::Document::ID other(1, 2, 3, 5);
        const ID who = ID::fromUser(7);
        using Fields = CQ::DocumentFieldsUpdateEventImpl::Fields;
        // Events are held by a pointer to their base class, so one table can mix the classes. A
        // result depends on kind, class and document together: a session event with the kind
        // ParticipantInvited is built without a document and must be turned down.
        const struct
        {
            const char* name;
            std::shared_ptr<const CQ::Event> event;
            bool passes;
        } cases[] = {
            {"ParticipantInvited of the document",
             std::make_shared<CQ::DocumentParticipantEventImpl>(
                 CQ::Event::Info{0, CQ::EventKind::ParticipantInvited}, bound, who, who),
             true},
            {"ParticipantInvited of another",
             std::make_shared<CQ::DocumentParticipantEventImpl>(
                 CQ::Event::Info{5, CQ::EventKind::ParticipantInvited}, other, who, who),
             false},
            {"ParticipantRemoved of another",
             std::make_shared<CQ::DocumentParticipantEventImpl>(
                 CQ::Event::Info{0, CQ::EventKind::ParticipantRemoved}, other, who, who),
             false},
            {"DocumentRenamed of the document",
             std::make_shared<CQ::DocumentEventImpl>(CQ::Event::Info{0, CQ::EventKind::DocumentRenamed},
                                                     bound, who),
             true},
            {"SignOrderChanged of another",
             std::make_shared<CQ::DocumentEventImpl>(CQ::Event::Info{0, CQ::EventKind::SignOrderChanged},
                                                     other, who),
             false},
            {"DocumentPropertiesChanged of the document",
             std::make_shared<CQ::DocumentFieldsUpdateEventImpl>(
                 CQ::Event::Info{0, CQ::EventKind::DocumentPropertiesChanged}, bound, who, Fields(1)),
             true},
            {"DocumentPropertiesChanged of another",
             std::make_shared<CQ::DocumentFieldsUpdateEventImpl>(
                 CQ::Event::Info{0, CQ::EventKind::DocumentPropertiesChanged}, other, who, Fields(1)),
             false},
            {"15 contacts",
             std::make_shared<CQ::ContactEventImpl>(CQ::Event::Info{0, CQ::EventKind::ContactsSaved},
                                                    std::vector<CQ::ContactInfo>{}),
             true},
            {"1 session",
             std::make_shared<CQ::SessionEventImpl>(CQ::Event::Info{0, CQ::EventKind::SessionChanged}),
             false},
            {"ParticipantInvited on a session event",
             std::make_shared<CQ::SessionEventImpl>(CQ::Event::Info{0, CQ::EventKind::ParticipantInvited}),
             false},
            {"256 file of the document",
             std::make_shared<CQ::FileEventImpl>(CQ::Event::Info{0, CQ::EventKind::FileDownloaded}, other,
                                                 bound),
             false},
        };
        // The first failing case ends the test, and its name in the message tells which one it
        // was.
        for (const auto& c : cases)
            QVERIFY2(ParticipantRows::concerns(*c.event, bound) == c.passes, c.name);
    }
};

// The .moc include after this line is needed because the Q_OBJECT class is defined in a source
// file, and it must come after the class.
CQ_SHELL_TEST_MAIN(SuggestionModelsTest)
#include "SuggestionModelsTest.moc"
