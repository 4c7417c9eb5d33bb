import QtQuick 2.12
import QtQuick.Controls 2.12
import QtQml.StateMachine 1.0 as DSM
import Qt.labs.platform 1.1 as Platform
import com.orvanti.mirk 1.0
import "elements"

// The navigation bar above a Filer's pages: the shelf of shortcuts (home,
// machine list, peer page, the peer's drives), back and up, the path as
// crumbs or as a text field, the networking switch and the view buttons.
// It reports the user's choices by signals; the Filer tells it the page
// (filesViewActivated, peerViewActivated, machineListActivated) and the path
// (pathList, fullPath, then setPath).
Item {
    id: root

    property bool activeFiler: false
    property int curIndex: -1
    property int nextIndex: -1
    property int crumbPadding: 8
    property bool crumbInteractive: false
    property bool showCreateNewWindowButton: false
    property bool showToggleNodeViewButton: false
    property real buttonBgOpacity: 0.3
    property string dirSep: "/"
    property string pathRoot: ""
    property string fullPath: ""
    property var pathList: []
    property var displayPathList: []
    property Filer filer: null
    property Peer peer: null
    property QtObject togglePeerViewAction: null

    // Which page the bar stands for: "files", "pathedit", "peerview" or
    // "machinelist" (follows the state machine).
    readonly property string page: stateFiles.active ? "files"
                                 : statePathEdit.active ? "pathedit"
                                 : statePeerView.active ? "peerview"
                                 : stateMachineList.active ? "machinelist" : ""
    readonly property bool networkEnabled: mainWindow.networkEnabled
    // The page the path field was opened on: "files", "peerview" or
    // "machinelist"; closing the field returns there.
    property string editFrom: "files"
    // Whether the crumbs stand for a folder; the peer page and the machine
    // list have no path, and their one crumb is the page's own name.
    readonly property bool onFolder: stateFiles.active || (statePathEdit.active && editFrom === "files")
    readonly property string pageName: {
        if (statePeerView.active || (statePathEdit.active && editFrom === "peerview"))
            return peer ? (peer.displayName.length > 0 ? peer.displayName : peer.name) : ""
        return qsTrId("place-network")
    }

    signal indexClicked(int index)
    signal driveClicked(string path)
    signal pathEdited(string path)
    signal peerClicked()
    signal backToFilesClicked()
    signal upClicked()
    signal backClicked()
    signal forwardClicked()
    signal machineListClicked()
    signal homeClicked()
    signal columModeClicked()
    signal iconModeClicked()

    signal filesViewActivated()
    signal pathEditActivated()
    signal peerViewActivated()
    signal machineListActivated()

    implicitHeight: column.implicitHeight
    implicitWidth: 640

    // Called by the Filer after it has set pathList and fullPath.
    function setPath(list) {
        if (list !== undefined && list !== null)
            pathList = list
        crumbs.initCrumbLayout()
    }

    // Opens the path field, on any page: a click beside the crumbs, or
    // Ctrl+L, which the Filer owns (a key of the bar itself would be live in
    // every bar of the window at once, and Qt takes no key that two owners
    // claim). A folder's page fills it with the folder's path, the others
    // leave it empty.
    function editPath() {
        if (statePathEdit.active || page === "")
            return
        editFrom = page
        pathEditActivated()
    }

    function crumbText(i) {
        if (!onFolder)
            return pageName
        var shown = displayPathList && i < displayPathList.length ? displayPathList[i] : undefined
        if (shown !== undefined && shown !== null && String(shown).length > 0)
            return String(shown)
        var part = String(pathList[i])
        return part.length > 0 ? part : dirSep
    }

    DSM.StateMachine {
        id: machine
        running: true
        initialState: stateBar

        DSM.State {
            id: stateBar
            initialState: stateFiles

            DSM.SignalTransition { targetState: stateFiles; signal: root.filesViewActivated }
            DSM.SignalTransition { targetState: statePeerView; signal: root.peerViewActivated }
            DSM.SignalTransition { targetState: stateMachineList; signal: root.machineListActivated }
            DSM.SignalTransition { targetState: statePathEdit; signal: root.pathEditActivated }

            DSM.State {
                id: stateFiles
                objectName: "stateFiles"
            }
            DSM.State {
                id: statePathEdit
                objectName: "statePathEdit"
                onEntered: {
                    pathField.text = root.editFrom === "files" ? root.fullPath : ""
                    pathField.forceActiveFocus()
                    pathField.selectAll()
                }
                DSM.SignalTransition {
                    targetState: stateFiles; signal: pathField.closed
                    guard: root.editFrom === "files"
                }
                DSM.SignalTransition {
                    targetState: statePeerView; signal: pathField.closed
                    guard: root.editFrom === "peerview"
                }
                DSM.SignalTransition {
                    targetState: stateMachineList; signal: pathField.closed
                    guard: root.editFrom === "machinelist"
                }
            }
            DSM.State { id: statePeerView; objectName: "statePeerView" }
            DSM.State { id: stateMachineList; objectName: "stateMachineList" }
        }
    }

    Rectangle {
        anchors.fill: parent
        gradient: Gradient {
            GradientStop { position: 0.0; color: "#ffffff" }
            GradientStop { position: 1.0; color: "#e6e6e6" }
        }
    }

    Column {
        id: column
        width: parent.width

        // ---- shelf
        // One row whatever the number of drives: the places, then as many
        // drives as the room shows. The drives' row scrolls sideways with the
        // wheel, and the button at its end lists the drives not wholly in
        // view; the row's height never follows its width.
        Rectangle {
            id: shelfBand
            width: parent.width
            height: Math.max(places.implicitHeight, driveArea.height) + 16
            color: "#f0f0f0"

            Row {
                id: places
                anchors.left: parent.left
                anchors.leftMargin: 20
                anchors.verticalCenter: parent.verticalCenter
                spacing: 8

                BreadCrumbShelfItem {
                    id: homeItem
                    objectName: "homeItem"
                    iconSource: "image://theme/icon/dev-local.svg"
                    tooltip: qsTrId("place-home")
                    Drag.mimeData: { "text/uri-list": Platform.StandardPaths.writableLocation(
                                                          Platform.StandardPaths.HomeLocation).toString() }
                    onClicked: root.homeClicked()
                }
                BreadCrumbShelfItem {
                    id: networkItem
                    objectName: "networkItem"
                    iconSource: root.networkEnabled ? "image://theme/icon/machine-list.svg"
                                                    : "image://theme/icon/machine-list-offline.svg"
                    tooltip: qsTrId("place-network")
                    highlighted: stateMachineList.active
                    onClicked: root.machineListClicked()
                }
                BreadCrumbShelfItem {
                    id: peerItem
                    objectName: "peerItem"
                    visible: root.peer ? true : false
                    iconSource: root.peer && root.peer.icon.length > 0
                                ? "image://theme/icon/" + root.peer.icon + ".svg"
                                : "image://theme/icon/dev-desktop.svg"
                    label: root.peer ? (root.peer.displayName.length > 0 ? root.peer.displayName : root.peer.name) : ""
                    tooltip: qsTrId("place-peer-overview")
                    highlighted: statePeerView.active
                    Drag.mimeData: { "application/velm-peer-uuid": root.peer ? root.peer.uuid : "" }
                    onClicked: root.peerClicked()
                }
            }

            Item {
                id: driveArea
                objectName: "driveArea"
                anchors.left: places.right
                anchors.leftMargin: 8
                anchors.right: optional.left
                anchors.rightMargin: 4
                anchors.verticalCenter: parent.verticalCenter
                height: 36

                Flickable {
                    id: drives
                    objectName: "drives"
                    // More drives than room: the row gives the button room.
                    readonly property bool overflowing: driveRow.width > driveArea.width + 0.5
                    readonly property real lastX: Math.max(0, contentWidth - width)
                    anchors.left: parent.left
                    anchors.top: parent.top
                    anchors.bottom: parent.bottom
                    width: overflowing ? Math.max(0, parent.width - moreDrives.width - 4) : parent.width
                    contentWidth: driveRow.width
                    contentHeight: height
                    clip: true
                    // Scrolled by the wheel and the menu only: a drag on a
                    // drive carries the drive to another pane.
                    interactive: false
                    boundsBehavior: Flickable.StopAtBounds
                    onLastXChanged: if (contentX > lastX) contentX = lastX

                    // Whether drive i is in view from end to end.
                    function whollyShown(i) {
                        var item = driveRepeater.itemAt(i)
                        return item !== null && item.x >= contentX - 0.5
                               && item.x + item.width <= contentX + width + 0.5
                    }
                    function scrollTo(x) {
                        contentX = Math.max(0, Math.min(lastX, x))
                    }
                    function bringIntoView(i) {
                        var item = driveRepeater.itemAt(i)
                        if (item === null)
                            return
                        if (item.x < contentX)
                            scrollTo(item.x)
                        else if (item.x + item.width > contentX + width)
                            scrollTo(item.x + item.width - width)
                    }

                    Row {
                        id: driveRow
                        height: drives.height
                        spacing: 1
                        Repeater {
                            id: driveRepeater
                            model: root.peer ? root.peer.vfsDriveModel : null
                            delegate: BreadCrumbShelfItem {
                                objectName: "drive_" + index
                                anchors.verticalCenter: parent.verticalCenter
                                iconSource: "image://theme/" + vfsDriveIconName
                                label: vfsDriveShortName
                                tooltip: vfsDrivePath
                                property string drivePath: vfsDrivePath
                                Drag.mimeData: {
                                    "application/velm-breadcrumb": vfsDrivePath,
                                    "application/velm-peer-uuid": root.peer ? root.peer.uuid : ""
                                }
                                onClicked: root.driveClicked(vfsDrivePath)
                            }
                        }
                    }
                }

                // The wheel moves the row sideways; clicks and hovers pass.
                MouseArea {
                    anchors.fill: drives
                    acceptedButtons: Qt.NoButton
                    enabled: drives.overflowing
                    onWheel: {
                        var step = wheel.angleDelta.x !== 0 ? wheel.angleDelta.x : wheel.angleDelta.y
                        drives.scrollTo(drives.contentX - step)
                    }
                }

                // Where drives go on past an edge, that edge fades out.
                Rectangle {
                    anchors.left: drives.left
                    anchors.top: drives.top
                    anchors.bottom: drives.bottom
                    width: 16
                    visible: drives.contentX > 0.5
                    gradient: Gradient {
                        orientation: Gradient.Horizontal
                        GradientStop { position: 0.0; color: shelfBand.color }
                        GradientStop { position: 1.0; color: "#00f0f0f0" }
                    }
                }
                Rectangle {
                    anchors.right: drives.right
                    anchors.top: drives.top
                    anchors.bottom: drives.bottom
                    width: 16
                    visible: drives.contentX < drives.lastX - 0.5
                    gradient: Gradient {
                        orientation: Gradient.Horizontal
                        GradientStop { position: 0.0; color: "#00f0f0f0" }
                        GradientStop { position: 1.0; color: shelfBand.color }
                    }
                }

                ExtButton2 {
                    id: moreDrives
                    objectName: "moreDrives"
                    visible: drives.overflowing
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    width: 32
                    height: 32
                    padding: 0
                    leftPadding: 0
                    rightPadding: 0
                    text: "\u00bb"
                    topLeftCorner: true; topRightCorner: true; bottomLeftCorner: true; bottomRightCorner: true
                    ToolTip.visible: hovered
                    ToolTip.delay: 1000
                    ToolTip.text: qsTrId("breadcrumb-more-drives")
                    onClicked: driveMenu.open(moreDrives)
                }

                // The drives not wholly in the row, as they are listed: a
                // menu of the window's own, not bound to the bar's height.
                Platform.Menu {
                    id: driveMenu
                    objectName: "driveMenu"
                    onAboutToShow: {
                        for (var i = 0; i < items.length; ++i)
                            items[i].visible = !drives.whollyShown(items[i].driveIndex)
                    }
                }
                Instantiator {
                    model: root.peer ? root.peer.vfsDriveModel : null
                    delegate: Platform.MenuItem {
                        objectName: "driveEntry_" + index
                        property int driveIndex: index
                        property string drivePath: vfsDrivePath
                        // A name is shown as it is: "&" marks no shortcut.
                        text: String(vfsDriveShortName).replace(/&/g, "&&")
                        onTriggered: {
                            drives.bringIntoView(driveIndex)
                            root.driveClicked(drivePath)
                        }
                    }
                    onObjectAdded: driveMenu.insertItem(index, object)
                    onObjectRemoved: driveMenu.removeItem(object)
                }
            }

            Row {
                id: optional
                anchors.right: parent.right
                anchors.rightMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                spacing: 4
                FileActionItem {
                    id: newWindowButton
                    objectName: "newWindowButton"
                    visible: root.showCreateNewWindowButton
                    width: 36
                    height: 36
                    qaction: filerNewWindowAction
                    iconSource: "image://theme/icon/extra-window.svg"
                    iconSize: 24
                    text: qsTrId("action-new-window")
                }
                FileActionItem {
                    id: nodeViewButton
                    objectName: "nodeViewButton"
                    visible: root.showToggleNodeViewButton
                    width: 40
                    height: 40
                    qaction: filerShowNodeViewAction
                    iconSource: "image://theme/icon/nodeview.svg"
                    iconSize: 32
                    text: qsTrId("action-show-nodeview")
                }
            }
        }

        // ---- navigation
        Rectangle {
            width: parent.width
            height: navigation.height + 2 * 8
            color: "#e3e3e3"

            // Back and up, the path, the switch and the view buttons in one
            // row of 48 pixels. A narrow pane gives the path a row of its
            // own below the buttons, so that the shown folder's name has the
            // pane's width; the buttons' row keeps room for the switch's
            // word, and the crumbs sit closer to the edges of their box.
            Item {
                id: navigation
                objectName: "navigation"
                x: 16
                y: 8
                width: parent.width - 32
                height: narrow ? rowHeight + spacing + pathArea.height : rowHeight
                readonly property int rowHeight: 48
                readonly property int spacing: 8
                readonly property bool narrow: width < 440

                Row {
                    id: backAndUp
                    spacing: 0
                    y: (navigation.rowHeight - height) / 2
                    ExtButton2 {
                        id: backButton
                        objectName: "backButton"
                        text: "\u2190"
                        width: 36
                        height: 32
                        topLeftCorner: true
                        bottomLeftCorner: true
                        ToolTip.visible: hovered
                        ToolTip.delay: 1000
                        ToolTip.text: qsTranslate("QFileDialog", "Back")
                        onClicked: root.backClicked()
                    }
                    ExtButton2 {
                        id: upButton
                        objectName: "upButton"
                        text: "\u2191"
                        width: 36
                        height: 32
                        topRightCorner: true
                        bottomRightCorner: true
                        ToolTip.visible: hovered
                        ToolTip.delay: 1000
                        ToolTip.text: qsTranslate("QFileDialog", "Parent Directory")
                        onClicked: root.upClicked()
                    }
                }

                // The path: crumbs, or the text field while it is edited.
                Rectangle {
                    id: pathArea
                    objectName: "pathArea"
                    x: navigation.narrow ? 0 : backAndUp.width + navigation.spacing
                    y: navigation.narrow ? navigation.rowHeight + navigation.spacing : (navigation.rowHeight - height) / 2
                    width: navigation.narrow ? navigation.width
                                             : navigation.width - x - rightTools.width - navigation.spacing
                    height: 36
                    radius: Theme.controlBorderRadius
                    color: "#f0f0f0"
                    border.width: Theme.controlBorderWidth
                    border.color: statePathEdit.active ? Theme.highlight : Theme.controlShadow

                    MouseArea {
                        // A click beside the crumbs opens the text field.
                        id: pathAreaMouse
                        objectName: "pathAreaMouse"
                        anchors.fill: parent
                        enabled: !statePathEdit.active
                        hoverEnabled: true
                        cursorShape: Qt.IBeamCursor
                        onClicked: root.editPath()
                    }

                    // The whole path (or the page's whole name) over a bar
                    // that shows only part of it.
                    ToolTip {
                        id: pathTip
                        objectName: "pathToolTip"
                        parent: pathArea
                        // At most as wide as the bar; a longer path wraps.
                        width: Math.min(Math.ceil(tipMetrics.advanceWidth) + leftPadding + rightPadding, root.width)
                        visible: (pathAreaMouse.containsMouse || crumbs.hoveredIndex >= 0) && crumbs.shortened
                                 && !statePathEdit.active
                        delay: 1000
                        text: root.onFolder ? root.fullPath : root.pageName
                        TextMetrics {
                            id: tipMetrics
                            font: pathTip.font
                            text: pathTip.text
                        }
                        contentItem: Text {
                            text: pathTip.text
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            font: pathTip.font
                            color: pathTip.palette.toolTipText
                        }
                    }

                    ListView {
                        id: crumbs
                        objectName: "crumbs"
                        // The crumbs are wider than the bar: the first
                        // ones are scrolled out of it.
                        readonly property bool startHidden: contentWidth > width + 1
                        // Some of the path may not be shown: crumbs are
                        // scrolled out, or a crumb is shortened to the
                        // bar's width.
                        readonly property bool shortened: startHidden || contentWidth >= width - hiddenStart.width - 1
                        // The crumb under the pointer, -1 for none.
                        property int hoveredIndex: -1
                        anchors.fill: parent
                        anchors.leftMargin: navigation.narrow ? 4 : 16
                        anchors.rightMargin: navigation.narrow ? 4 : 16
                        visible: !statePathEdit.active
                        orientation: ListView.Horizontal
                        spacing: 0
                        clip: true
                        interactive: root.crumbInteractive
                        model: !root.onFolder ? 1 : root.pathList ? root.pathList.length : 0

                        function getPath(index) {
                            var parts = []
                            for (var i = 0; i <= index && i < root.pathList.length; ++i)
                                parts.push(String(root.pathList[i]))
                            return parts.join(root.dirSep).replace(/\/\/+/g, "/")
                        }
                        function initCrumbLayout() {
                            fadeIn.restart()
                            positionViewAtEnd()
                        }
                        onCountChanged: positionViewAtEnd()
                        onWidthChanged: positionViewAtEnd()
                        // The crumbs' widths follow the room (a long name is
                        // shortened): the end is looked for again after them.
                        onContentWidthChanged: positionViewAtEnd()
                        NumberAnimation { id: fadeIn; target: crumbs; property: "opacity"; from: 0.4; to: 1; duration: 150; easing.type: Easing.OutQuad }

                        delegate: Item {
                            id: crumb
                            objectName: "crumb_" + index
                            height: crumbs.height
                            width: crumbRow.implicitWidth + 2 * root.crumbPadding
                            property string crumbPath: crumbs.getPath(index)

                            Drag.dragType: Drag.Automatic
                            Drag.supportedActions: Qt.CopyAction
                            Drag.active: root.onFolder && crumbMouse.drag.active
                            Drag.mimeData: {
                                "application/velm-breadcrumb": crumb.crumbPath,
                                "application/velm-peer-uuid": root.peer ? root.peer.uuid : ""
                            }

                            Rectangle {
                                anchors.fill: parent
                                anchors.margins: 3
                                radius: Theme.controlBorderRadius
                                color: Theme.controlHovered2
                                visible: crumbMouse.containsMouse
                            }
                            Row {
                                id: crumbRow
                                anchors.centerIn: parent
                                spacing: 6
                                Text {
                                    objectName: "crumbText"
                                    // No crumb is wider than the bar: a long
                                    // name in a narrow pane is shortened in
                                    // its middle, never cut at its start.
                                    // Nor does it reach under the mark of the
                                    // crumbs scrolled out.
                                    width: Math.min(implicitWidth, crumbs.width - 2 * root.crumbPadding
                                                    - (separator.visible ? separator.implicitWidth + crumbRow.spacing : 0)
                                                    - hiddenStart.width)
                                    elide: Text.ElideMiddle
                                    text: root.crumbText(index)
                                    textFormat: Text.PlainText
                                    color: Theme.base
                                    font.pointSize: Theme.pointSizeNormal
                                    font.bold: index === crumbs.count - 1
                                }
                                Text {
                                    id: separator
                                    text: "\u203a"
                                    visible: index < crumbs.count - 1
                                    color: Theme.textDisabled
                                    font.pointSize: Theme.pointSizeNormal
                                }
                            }
                            Item { id: crumbProxy; width: 10; height: 10 }
                            MouseArea {
                                id: crumbMouse
                                anchors.fill: parent
                                hoverEnabled: true
                                cursorShape: Qt.PointingHandCursor
                                drag.target: root.onFolder ? crumbProxy : null
                                drag.axis: Drag.XAxis
                                // The page's own name leads to the page.
                                onClicked: {
                                    if (root.onFolder)
                                        root.indexClicked(index)
                                    else if (root.page === "peerview")
                                        root.peerClicked()
                                    else if (root.page === "machinelist")
                                        root.machineListClicked()
                                }
                                onReleased: crumbProxy.x = 0
                                onContainsMouseChanged: {
                                    if (containsMouse)
                                        crumbs.hoveredIndex = index
                                    else if (crumbs.hoveredIndex === index)
                                        crumbs.hoveredIndex = -1
                                }
                            }
                        }
                    }

                    // Stands for the start of the path where the crumbs
                    // are scrolled to its end, over the first of them; the
                    // whole path is in the tooltip and in the field a
                    // click on it opens.
                    Rectangle {
                        id: hiddenStart
                        objectName: "crumbsHiddenStart"
                        visible: !statePathEdit.active && crumbs.startHidden
                        x: crumbs.x
                        y: crumbs.y + Theme.controlBorderWidth
                        width: hiddenMark.implicitWidth + root.crumbPadding
                        height: crumbs.height - 2 * Theme.controlBorderWidth
                        color: pathArea.color
                        Text {
                            id: hiddenMark
                            anchors.verticalCenter: parent.verticalCenter
                            text: "\u2026 \u203a"
                            color: Theme.textDisabled
                            font.pointSize: Theme.pointSizeNormal
                        }
                    }

                    TextField {
                        id: pathField
                        objectName: "pathField"
                        signal closed()
                        anchors.fill: parent
                        anchors.margins: 1
                        visible: statePathEdit.active
                        selectByMouse: true
                        background: Item {}
                        font.pointSize: Theme.pointSizeNormal
                        onAccepted: {
                            var typed = text
                            closed()
                            root.pathEdited(typed)
                        }
                        Keys.onEscapePressed: closed()
                        onActiveFocusChanged: if (!activeFocus && statePathEdit.active) closed()
                    }
                }

                Row {
                    id: rightTools
                    spacing: 8
                    x: navigation.width - width
                    y: (navigation.rowHeight - height) / 2

                    Switch {
                        id: networkSwitch
                        objectName: "networkSwitch"
                        text: "online"
                        checked: mainWindow.networkEnabled
                        anchors.verticalCenter: parent.verticalCenter
                        ToolTip.visible: hovered
                        ToolTip.delay: 1000
                        ToolTip.text: qsTrId("breadcrump-online-tooltip")
                        onToggled: mainWindow.networkEnabled = checked
                        Connections {
                            target: mainWindow
                            function onNetworkEnabledChanged() { networkSwitch.checked = mainWindow.networkEnabled }
                        }
                    }
                    ExtButton2 {
                        id: columnsButton
                        objectName: "columnsButton"
                        width: 32
                        height: 32
                        padding: 0
                        leftPadding: 0
                        rightPadding: 0
                        checkable: true
                        checked: (root.filer ? true : false) && root.filer.viewMode === Filer.ViewColumns
                        topLeftCorner: true; topRightCorner: true; bottomLeftCorner: true; bottomRightCorner: true
                        contentItem: Image {
                            source: "image://theme/icon/view-columns.svg"
                            sourceSize.width: 24
                            sourceSize.height: 24
                            fillMode: Image.Pad
                        }
                        ToolTip.visible: hovered
                        ToolTip.delay: 1000
                        ToolTip.text: qsTrId("action-column-view")
                        onClicked: {
                            checked = Qt.binding(function() { return (root.filer ? true : false) && root.filer.viewMode === Filer.ViewColumns })
                            root.columModeClicked()
                        }
                    }
                    ExtButton2 {
                        id: iconsButton
                        objectName: "iconsButton"
                        width: 32
                        height: 32
                        padding: 0
                        leftPadding: 0
                        rightPadding: 0
                        checkable: true
                        checked: (root.filer ? true : false) && root.filer.viewMode === Filer.ViewIcons
                        topLeftCorner: true; topRightCorner: true; bottomLeftCorner: true; bottomRightCorner: true
                        contentItem: Image {
                            source: "image://theme/icon/view-icons.svg"
                            sourceSize.width: 24
                            sourceSize.height: 24
                            fillMode: Image.Pad
                        }
                        ToolTip.visible: hovered
                        ToolTip.delay: 1000
                        ToolTip.text: qsTrId("action-icon-view")
                        onClicked: {
                            checked = Qt.binding(function() { return (root.filer ? true : false) && root.filer.viewMode === Filer.ViewIcons })
                            root.iconModeClicked()
                        }
                    }
                }
            }
        }
    }
}
