import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

// The lock's options and the user-helper switch.
ColumnLayout {
    spacing: 6

    Label {
        text: "General"
        color: "#444444"
        font.pixelSize: 18
        Layout.bottomMargin: 6
    }
    SettingsCheckBox {
        objectName: "lockOnSleepBox"
        text: "Lock when sleeping"
        value: settingsController.lockOnSleep
        onToggledTo: settingsController.setLockOnSleep(checked)
    }
    SettingsCheckBox {
        objectName: "lockOnScreenSaverBox"
        text: "Lock when the screensaver starts"
        value: settingsController.lockOnScreenSaverActivated
        onToggledTo: settingsController.setLockOnScreenSaverActivated(checked)
    }
    SettingsCheckBox {
        objectName: "lockWhenUserSwitchBox"
        text: "Lock when switching users"
        value: settingsController.lockWhenUserSwitch
        onToggledTo: settingsController.setLockWhenUserSwitch(checked)
    }
    RowLayout {
        spacing: 8
        SettingsCheckBox {
            objectName: "lockAfterIdleBox"
            text: "Lock after computer idle for"
            value: settingsController.lockAfterIdleChecked
            onToggledTo: settingsController.setLockAfterIdleChecked(checked)
        }
        MinutesField {
            objectName: "idleMinutesField"
            value: settingsController.minutesAfterIdleChecked
            onMinutesChosen: settingsController.setMinutesAfterIdleChecked(minutes)
        }
        Label {
            text: "minutes"
            color: "#444444"
        }
    }
    SettingsCheckBox {
        objectName: "userHelperBox"
        text: "User helper"
        value: settingsController.userHelperEnabled
        onToggledTo: settingsController.setUserHelper(checked)
    }
}
