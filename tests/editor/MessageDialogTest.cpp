// The message dialog: the box it shows, each button's signals, and the item destroyed while the box is open.
#include "../shell/ShellTestMain.h"
#include "Editor/TLMessageDialog.h"
#include "support/shell/MessageBoxWatcher.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QPushButton>
#include <QStringList>
#include <QTimer>
#include <QtTest>

namespace {

/// Records the dialog's result signals by name, in the order they come.
class SignalRecorder : public QObject
{
public:
    explicit SignalRecorder(TLMessageDialog* dialog)
    {
        const auto record = [this](const char* name) {
            return [this, name] { names.append(QString::fromLatin1(name)); };
        };
        connect(dialog, &TLMessageDialog::ok, this, record("ok"));
        connect(dialog, &TLMessageDialog::cancel, this, record("cancel"));
        connect(dialog, &TLMessageDialog::yes, this, record("yes"));
        connect(dialog, &TLMessageDialog::no, this, record("no"));
        connect(dialog, &TLMessageDialog::apply, this, record("apply"));
        connect(dialog, &TLMessageDialog::discard, this, record("discard"));
        connect(dialog, &TLMessageDialog::save, this, record("save"));
        connect(dialog, &TLMessageDialog::accepted, this, record("accepted"));
        connect(dialog, &TLMessageDialog::rejected, this, record("rejected"));
    }

    QStringList names;
};

/// What the watcher saw of the box while it was open.
struct SeenBox
{
    bool active = false;
    QString title;
    QString text;
    Qt::TextFormat format = Qt::AutoText;
    bool defaultIsExpected = false;
};

} // namespace

class MessageDialogTest : public QObject
{
    Q_OBJECT

private slots:
    void result_data()
    {
        QTest::addColumn<int>("buttons");
        QTest::addColumn<int>("defaultButton");
        QTest::addColumn<int>("escapeButton");
        QTest::addColumn<int>("click"); // 0: press Escape
        QTest::addColumn<QStringList>("expected");

        const struct
        {
            const char* tag;
            int buttons, defaultButton, escapeButton, click;
            QStringList expected;
        } rows[] = {
            {"Ok", QMessageBox::Ok, 0, 0, QMessageBox::Ok, {"ok", "accepted"}},
            {"Save", QMessageBox::Save | QMessageBox::Cancel, 0, 0, QMessageBox::Save, {"save", "accepted"}},
            {"Yes",
             QMessageBox::Yes | QMessageBox::No,
             QMessageBox::Yes,
             0,
             QMessageBox::Yes,
             {"yes", "accepted"}},
            {"No", QMessageBox::Yes | QMessageBox::No, 0, 0, QMessageBox::No, {"no", "rejected"}},
            {"Cancel",
             QMessageBox::Ok | QMessageBox::Cancel,
             QMessageBox::Ok,
             0,
             QMessageBox::Cancel,
             {"cancel", "rejected"}},
            {"Discard",
             QMessageBox::Save | QMessageBox::Discard,
             0,
             0,
             QMessageBox::Discard,
             {"discard", "rejected"}},
            {"Apply",
             QMessageBox::Apply | QMessageBox::Cancel,
             0,
             0,
             QMessageBox::Apply,
             {"apply", "accepted"}},
            {"Escape with escape button No",
             QMessageBox::Yes | QMessageBox::No,
             QMessageBox::Yes,
             QMessageBox::No,
             0,
             {"no", "rejected"}},
        };
        for (const auto& row : rows) {
            QTest::newRow(row.tag) << row.buttons << row.defaultButton << row.escapeButton << row.click
                                   << row.expected;
        }
    }

    // open() shows a modal box with the item's title and text as plain text; clicking a button
    // (or Escape) returns from open() with that button's signal, then accepted() or rejected().
    void result()
    {
        QFETCH(int, buttons);
        QFETCH(int, defaultButton);
        QFETCH(int, escapeButton);
        QFETCH(int, click);
        QFETCH(QStringList, expected);

        TLMessageDialog dialog;
        dialog.setTitle(QStringLiteral("Attention"));
        dialog.setText(QStringLiteral("<b>1 < 2</b>"));
        dialog.setStandardButtons(buttons);
        dialog.setDefaultButton(defaultButton);
        dialog.setEscapeButton(escapeButton);
        SignalRecorder recorder(&dialog);

        MessageBoxWatcher watcher;
        SeenBox seen;
        watcher.setNextAction([&](QMessageBox* box) {
            seen.active = QApplication::activeModalWidget() == box;
            seen.title = box->windowTitle();
            seen.text = box->text();
            seen.format = box->textFormat();
            seen.defaultIsExpected =
                defaultButton == 0 || static_cast<QAbstractButton*>(box->defaultButton()) ==
                                          box->button(QMessageBox::StandardButton(defaultButton));
            if (click != 0)
                QTest::mouseClick(box->button(QMessageBox::StandardButton(click)), Qt::LeftButton);
            else
                QTest::keyClick(box, Qt::Key_Escape);
        });
        dialog.open();

        QCOMPARE(watcher.count(), 1);
        QVERIFY(seen.active);
        QCOMPARE(seen.title, QStringLiteral("Attention"));
        QCOMPARE(seen.text, QStringLiteral("<b>1 < 2</b>"));
        QCOMPARE(seen.format, Qt::PlainText);
        QVERIFY(seen.defaultIsExpected);
        QCOMPARE(recorder.names, expected);
    }

    // A title and text set while the box is open show in it at once; `opened` is true from
    // open() until the box closed, whatever closed it, and false again before the result.
    void changedWhileOpen()
    {
        TLMessageDialog dialog;
        dialog.setTitle(QStringLiteral("Error!"));
        dialog.setText(QStringLiteral("first"));
        dialog.setStandardButtons(QMessageBox::Ok);
        QStringList opened;
        connect(&dialog, &TLMessageDialog::openedChanged, this,
                [&opened](bool open) { opened << (open ? "opened" : "closed"); });
        connect(&dialog, &TLMessageDialog::accepted, this,
                [&opened, &dialog] { opened << (dialog.opened() ? "accepted while open" : "accepted"); });

        MessageBoxWatcher watcher;
        SeenBox seen;
        watcher.setNextAction([&](QMessageBox* box) {
            seen.active = dialog.opened();
            dialog.setTitle(QStringLiteral("Errors"));
            dialog.setText(QStringLiteral("first\nsecond"));
            seen.title = box->windowTitle();
            seen.text = box->text();
            QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
        });
        dialog.open();

        QVERIFY(seen.active);
        QCOMPARE(seen.title, QStringLiteral("Errors"));
        QCOMPARE(seen.text, QStringLiteral("first\nsecond"));
        QCOMPARE(opened, (QStringList{"opened", "closed", "accepted"}));
        QVERIFY(!dialog.opened());
    }

    // QML destroys the item while its box is open: the box ends at once, open() returns and
    // nothing is emitted.
    void destroyedDuringOpen()
    {
        QPointer<TLMessageDialog> dialog = new TLMessageDialog;
        dialog->setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
        SignalRecorder recorder(dialog);

        MessageBoxWatcher watcher;
        bool leftOpen = false;
        watcher.setNextAction([&](QMessageBox* box) {
            delete dialog.data();
            // A box the item left behind is ended here, so that the failure shows instead of a hang.
            QTimer::singleShot(0, [&leftOpen, guard = QPointer<QMessageBox>(box)] {
                if (guard && guard->isVisible()) {
                    leftOpen = true;
                    guard->done(0);
                }
            });
        });
        dialog->open();

        QVERIFY(dialog.isNull());
        QCOMPARE(watcher.count(), 1);
        QVERIFY(!leftOpen);
        QVERIFY(recorder.names.isEmpty());
    }
};

CQ_SHELL_TEST_MAIN(MessageDialogTest)

#include "MessageDialogTest.moc"
