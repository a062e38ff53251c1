#include "support/shell/MainWindowDriver.h"

#include "Shell/AppController.h"
#include "support/shell/DemoServerSession.h"
#include "support/shell/QuickFind.h"

#include <algorithm>

#include <QQuickItem>
#include <QQuickWindow>

namespace CQ::Test::Quick {

QString signInAsDemo(AppController& app, int timeoutMs)
{
    if (!waitFor([&] { return app.loginWindow() != nullptr && app.loginWindow()->isExposed(); }, timeoutMs))
        return QStringLiteral("no login window");
    QQuickWindow* const login = app.loginWindow();
    QQuickItem* const email = item(login, "emailField");
    QQuickItem* const password = item(login, "passwordField");
    if (email == nullptr || password == nullptr)
        return QStringLiteral("no e-mail or password field");
    typeText(email->property("input").value<QQuickItem*>(), DemoServerSession::demoLogin());
    typeText(password->property("input").value<QQuickItem*>(), DemoServerSession::demoPassword());
    if (email->property("text").toString() != DemoServerSession::demoLogin())
        return QStringLiteral("the e-mail field reads \"%1\"").arg(email->property("text").toString());
    if (!click(item(login, "signInButton")))
        return QStringLiteral("the sign-in button cannot be clicked");
    if (!waitFor([&] { return app.mainWindow() != nullptr && app.mainWindow()->isVisible(); }, timeoutMs))
        return QStringLiteral("no main window");
    return {};
}

std::vector<QQuickItem*> documentCells(QObject* root)
{
    std::vector<QQuickItem*> shown;
    for (QObject* cell :
         findAllByName(findByName(root, QStringLiteral("documentsView")), QStringLiteral("documentCell"))) {
        auto* const quickCell = qobject_cast<QQuickItem*>(cell);
        if (quickCell && quickCell->isVisible() && cell->property("row").toInt() >= 0)
            shown.push_back(quickCell);
    }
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

} // namespace CQ::Test::Quick
