/*
 * Makes the application's C++ classes, fonts and image sources available to QML. Type and font
 * registration act on the whole process and run once behind function-local statics, while the
 * image providers are added to one engine per call. QML finds the types by the module and type
 * strings given here, so registerTypes() has to run before a document importing those modules is
 * loaded. The font list and registerFonts() depend on each other through positions: the ids come
 * back in the order of the resources.
 */
#include "App/QmlRegistrations.h"

#include "Cloud/FolderPathModel.h"
#include "Cloud/RemoteDocumentsModel.h"
#include "Creation/DocumentActionsManager.h"
#include "Creation/DocumentCreationListener.h"
#include "Creation/ResultActionType.h"
#include "Editor/Steps/AnnotationsPanelController.h"
#include "Editor/Steps/AuthorDocInfoController.h"
#include "Editor/Steps/ChooseSignerController.h"
#include "Editor/Steps/DocumentInfoController.h"
#include "Editor/Steps/ManageParticipantsController.h"
#include "Editor/Steps/TLDocumentInfoController.h"
#include "Editor/TLAnnotationBorder.h"
#include "Editor/TLAnnotationCheckbox.h"
#include "Editor/TLAnnotationDate.h"
#include "Editor/TLAnnotationImage.h"
#include "Editor/TLAnnotationItem.h"
#include "Editor/TLAnnotationListModel.h"
#include "Editor/TLAnnotationText.h"
#include "Editor/TLDocumentController.h"
#include "Editor/TLImageDrawer.h"
#include "Editor/TLItemFrame.h"
#include "Editor/TLMessageDialog.h"
#include "Editor/TLPageItem.h"
#include "Lists/DocumentItemModel.h"
#include "Lists/DocumentPreviewPages.h"
#include "Lists/DocumentsController.h"
#include "Lists/NotificationData.h"
#include "Lists/NotificationsController.h"
#include "Main/MainMenuController.h"
#include "Models/ContactListModel.h"
#include "Models/ContactModel.h"
#include "Models/DocumentModel.h"
#include "Models/SuggestionListModel.h"
#include "Models/SuggestionModel.h"
#include "Paint/TLPaintView.h"
#include "Services/ResourceImageProvider.h"
#include "Services/SettingsKeys.h"
#include "Services/TLImageProvider.h"
#include "Services/TLSettings.h"
#include "Services/Theme.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGraphicsBlurEffect>
#include <QJSEngine>
#include <QJSValue>
#include <QList>
#include <QMetaType>
#include <QQmlEngine>
#include <QStandardPaths>
#include <QStringList>
#include <QUrl>
#include <QtQml>

namespace QmlRegistrations {

// The path becomes a file: URL because QML's file dialogs take URLs; an empty path gives an empty
// URL. The StartFolder singleton in registerTypes() gets its value from here.
QUrl startFolder()
{
    return QUrl::fromLocalFile(TLSettings::startFolder());
}

namespace {

// The editor's classes and the lists' helpers share one module (its name
// is what the QML documents import, double l included).
constexpr const char* Controls = "com.tolvenard.app.controlls";

} // namespace

void registerTypes()
{
    // A plain bool without a lock is enough only because the calls stay on the GUI thread. Without
    // the guard, a second call would register the same names again under new type ids.
    static bool registered = false;
    if (registered)
        return;
    registered = true;

    // In these calls the last string, not the class name, is what QML writes: DocumentItemModel is
    // known there as AbstractItemModel. Renaming a C++ class leaves the documents untouched, while
    // changing a string breaks the documents that use it.
    qmlRegisterType<DocumentItemModel>("AbstractItemModel", 1, 0, "AbstractItemModel");
    // DocumentModel and ContactModel are registered twice, here and in the Controls module further
    // down, where DocumentModel is called TLDocumentModel. A changed property or method therefore
    // shows up under both imports.
    qmlRegisterType<DocumentModel>("com.contacts", 1, 0, "DocumentModel");
    qmlRegisterType<ContactModel>("com.contacts", 1, 0, "ContactModel");
    qmlRegisterType<QGraphicsBlurEffect>("Effects", 1, 0, "Blur");
    // QML reads DocumentType.Documents, .Templates and .Archives through it.
    qmlRegisterType<DocumentsController>("DocumentsController", 1, 0, "DocumentType");
    // QML reads the menu's enumerations (WithLeftMenuScreenController.Sync_Completed).
    // Its one instance is the context property: a second one made by a QML
    // document would listen to the session beside it, so creating it from
    // QML is refused.
    qmlRegisterUncreatableType<MainMenuController>(
        "DocumentsController", 1, 0, "WithLeftMenuScreenController",
        QStringLiteral("The main menu's controller is the context property withLeftMenuScreenController"));
    // The engine calls the given function when a document first uses the singleton, not during
    // this registration.
    qmlRegisterSingletonType<Theme>("Theme", 1, 0, "Theme", &Theme::qmlInstance);
    // This singleton is a plain script object instead of a QObject. The folder is stored as a
    // string, which a QJSValue holds directly, and it is computed when the engine first needs it,
    // so a start folder changed afterwards does not reach that engine's documents.
    qmlRegisterSingletonType("StartFolder", 1, 0, "StartFolder", [](QQmlEngine*, QJSEngine* script) {
        QJSValue value = script->newObject();
        value.setProperty(QStringLiteral("url"), startFolder().toString());
        return value;
    });

    // Queued connections look argument types up by name at run time, so the strings must match the
    // spelling used in the signal signatures. An argument type that is not registered makes such a
    // connection fail with only a warning.
    qRegisterMetaType<DocumentActionsManager::Error>("DocumentActionsManager::Error");
    qRegisterMetaType<CQ::Document::ID>("CQ::Document::ID");
    qRegisterMetaType<CQ::DocumentParticipant::ID>("CQ::DocumentParticipant::ID");
    qRegisterMetaType<ResultActionType>("ResultActionType");

    // Types registered with qmlRegisterType are built by the engine through their default
    // constructor, once for each use in a document, so these classes must keep one.
    qmlRegisterType<DocumentPreviewPages>(Controls, 1, 0, "DocumentPreviewPages");
    // For its enumerations; the application controller makes the one menu.
    qmlRegisterUncreatableType<TLDocumentInfoController>(
        Controls, 1, 0, "TLDocumentInfoController",
        QStringLiteral("The step menu belongs to the application controller"));
    // Both the module and the type name differ from the class here: QML imports
    // TLFinishEditDocController and gets an AuthorDocInfoController.
    qmlRegisterType<AuthorDocInfoController>("TLFinishEditDocController", 1, 0, "TLFinishEditDocController");
    qmlRegisterType<DocumentModel>(Controls, 1, 0, "TLDocumentModel");
    qmlRegisterType<TLPaintView>(Controls, 1, 0, "TLPaintView");
    qmlRegisterType<TLAnnotationBorder>(Controls, 1, 0, "TLAnnotationBorder");
    qmlRegisterType<TLItemFrame>(Controls, 1, 0, "TLItemFrame");
    qmlRegisterType<TLAnnotationItem>(Controls, 1, 0, "TLAnnotationItem");
    qmlRegisterType<TLAnnotationText>(Controls, 1, 0, "TLAnnotationText");
    qmlRegisterType<TLAnnotationImage>(Controls, 1, 0, "TLAnnotationImage");
    qmlRegisterType<TLAnnotationCheckbox>(Controls, 1, 0, "TLAnnotationCheckbox");
    qmlRegisterType<TLAnnotationDate>(Controls, 1, 0, "TLAnnotationDate");
    qmlRegisterType<TLAnnotationListModel>(Controls, 1, 0, "TLAnnotationListModel");
    qmlRegisterType<TLPageItem>(Controls, 1, 0, "TLPageItem");
    qmlRegisterType<TLImageDrawer>(Controls, 1, 0, "TLImageDrawer");
    qmlRegisterType<TLMessageDialog>(Controls, 1, 0, "TLMessageDialog");
    qmlRegisterType<TLDocumentController>(Controls, 1, 0, "TLDocumentController");
    qmlRegisterType<ContactModel>(Controls, 1, 0, "ContactModel");
    qmlRegisterType<ContactListModel>(Controls, 1, 0, "ContactListModel");
    qmlRegisterType<SuggestionListModel>(Controls, 1, 0, "SuggestionListModel");
    qmlRegisterType<SuggestionModel>(Controls, 1, 0, "SuggestionModel");
    // The step menu's controllers: reached through appController.infoController only.
    qmlRegisterUncreatableType<ManageParticipantsController>(
        Controls, 1, 0, "ManageParticipantsController",
        QStringLiteral("The participants step's controller belongs to the step menu"));
    // An uncreatable type can still be named in QML for its enumerations and attached to
    // properties; the text is what the engine reports when a document tries to create one.
    qmlRegisterUncreatableType<DocumentInfoController>(
        Controls, 1, 0, "DocumentInfoController",
        QStringLiteral("The information panel's controller belongs to the step menu"));
    qmlRegisterUncreatableType<AnnotationsPanelController>(
        Controls, 1, 0, "AnnotationsPanelController",
        QStringLiteral("The annotations panel belongs to the step menu"));
    // The list is registered besides its element because a lookup goes by the full type name:
    // knowing AnnotationData does not make QList<AnnotationData> known.
    qRegisterMetaType<AnnotationData>("AnnotationData");
    qRegisterMetaType<QList<AnnotationData>>("QList<AnnotationData>");
    // Reached through appController.infoController only.
    qmlRegisterUncreatableType<ChooseSignerController>(
        Controls, 1, 0, "ChooseSignerController",
        QStringLiteral("The signer choice belongs to the step menu"));
    qmlRegisterType<RemoteDocumentsModel>(Controls, 1, 0, "RemoteDocumentsModel");
    // The dialog's breadcrumb: reached through the controller's folderPathModel only.
    qmlRegisterUncreatableType<FolderPathModel>(
        Controls, 1, 0, "FolderPathModel",
        QStringLiteral("The breadcrumb belongs to the cloud dialog's controller"));

    qRegisterMetaType<NotificationData>("NotificationData");
    qRegisterMetaType<QList<NotificationData>>("QList<NotificationData>");
    // Registered under the short name, without the class in front, so a lookup finds it only by
    // the spelling "SyncState".
    qRegisterMetaType<MainMenuController::SyncState>("SyncState");
    // TLPaintView's colour model crosses queued connections and QVariant.
    qRegisterMetaType<QList<QColor>>("QList<QColor>");
}

// The setting is read once, when the provider is made; an address changed later takes effect only
// for an engine set up after the change.
void installImageProvider(QQmlEngine& engine, const TLSettings& settings)
{
    // An empty or unusable base leaves the provider answering null images
    // without any request.
    const QUrl base(settings.stringValue(QString::fromLatin1(SettingsKeys::ImageServiceUrl)));
    engine.addImageProvider(QStringLiteral("myprovider"), new TLImageProvider(base));
    engine.addImageProvider(QString::fromLatin1(ResourceImageProvider::Name), new ResourceImageProvider());
}

// Needs the GUI application object and the compiled-in font resources to be in place, since Qt's
// font database reads the files through their ":/" paths at this moment.
QList<int> registerFonts()
{
    // The static's initialiser does the work, so the first call loads the fonts and later calls
    // return the same ids without adding them again.
    static const QList<int> ids = [] {
        QList<int> added;
        for (const QString& resource : fontResources()) {
            const int id = QFontDatabase::addApplicationFont(resource);
            if (id < 0)
                qWarning("The interface font %s could not be added", qUtf8Printable(resource));
            // A failed font keeps its place with the id -1. Skipping it would shift the ids after
            // it, and positions 1 and 11 below would then name other fonts.
            added.append(id);
        }
        // For an id of -1 Qt answers an empty family list, so a font that failed shows up as an
        // empty name in the log line.
        const auto families = [&added](int index) {
            return QFontDatabase::applicationFontFamilies(added.at(index)).join(QStringLiteral(", "));
        };
        // Counting from 0, position 1 is Roboto-Regular and position 11 is OpenSans-Regular. The
        // list must keep at least 12 entries, or at(11) runs past its end.
        qDebug().noquote() << QStringLiteral("Roboto = ") + families(1) + QStringLiteral(", opensans = ") +
                                  families(11);
        return added;
    }();
    return ids;
}

// The order is part of the contract: registerFonts() picks two entries by position, so new fonts
// belong at the end. The reference points to a static list and stays valid for the rest of the
// run.
const QStringList& fontResources()
{
    static const QStringList resources{
        QStringLiteral(":/Fonts/Roboto-Italic.ttf"),
        QStringLiteral(":/Fonts/Roboto-Regular.ttf"),
        QStringLiteral(":/Fonts/Roboto-Bold.ttf"),
        QStringLiteral(":/Fonts/Roboto-BoldItalic.ttf"),
        QStringLiteral(":/Fonts/OpenSans-Bold.ttf"),
        QStringLiteral(":/Fonts/OpenSans-BoldItalic.ttf"),
        QStringLiteral(":/Fonts/OpenSans-ExtraBold.ttf"),
        QStringLiteral(":/Fonts/OpenSans-ExtraBoldItalic.ttf"),
        QStringLiteral(":/Fonts/OpenSans-Italic.ttf"),
        QStringLiteral(":/Fonts/OpenSans-Light.ttf"),
        QStringLiteral(":/Fonts/OpenSans-LightItalic.ttf"),
        QStringLiteral(":/Fonts/OpenSans-Regular.ttf"),
        QStringLiteral(":/Fonts/OpenSans-Semibold.ttf"),
        QStringLiteral(":/Fonts/OpenSans-SemiboldItalic.ttf"),
    };
    return resources;
}

} // namespace QmlRegistrations
