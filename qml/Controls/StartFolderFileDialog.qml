import QtQuick 2.15
import QtQuick.Dialogs 1.3 as Dialogs
import StartFolder 1.0

// A file dialog that opens in the start folder: the user's Documents folder,
// else the home folder. The widget dialog behind it exists only from its first
// opening on and takes no folder given before, so the folder is given each
// time it shows, and only then (else it would list the process's working
// folder).
Dialogs.FileDialog {
    onVisibleChanged: if (visible) folder = StartFolder.url
}
