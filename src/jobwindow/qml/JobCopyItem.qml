import QtQuick 2.12
import QtQuick.Controls 2.12
import QtQuick.Layouts 1.12
import "elements"

// What the window of one copy job shows: where the copy stands, why it
// waits, the question it asks, and how it ended. Every name from a peer or a
// file system is shown as plain text.
Item {
    id: root

    property double percentDone: 0
    property string bytesCopied: ""
    property string bytesTotal: ""
    property string currentItem: ""
    property string userPrompt: ""
    property string writeSpeed: ""
    property int jobState: 0
    property int totalFilesCount: 0
    property string remainingTime: ""
    // The speed and the time left were measured since the copy last waited.
    property bool speedCurrent: false
    property int filesDone: 0
    property string failureText: ""
    property string failurePeer: ""
    property string failurePath: ""
    // What a running copy waits for while a peer does not answer.
    property string waitingText: ""
    property int retryCount: 0
    property var nextRetryAt: undefined
    property var failedItems: []
    // Items left out for what they are (special files, links), and files
    // whose destination the user kept.
    property var skippedItems: []
    property var keptItems: []
    property bool jobGone: false
    property bool askingCancel: false

    // A job that gave up for good counts its tries at this.
    readonly property int finalFailure: 1000000
    readonly property bool failed: jobState === 7 && retryCount >= finalFailure
    readonly property bool ended: jobState === 6 || jobState === 7 || jobGone
    readonly property string problem: userPrompt !== "" ? userPrompt : failureText

    signal abort()
    signal skipItem()
    signal replaceItem()
    signal replaceAllItems()
    signal closeClicked()
    signal cancelAnswered(bool cancel)

    // The widest row of buttons the item shows in any state, with the
    // margins: narrower, the row would push every line past the window's
    // edge (the headline and the texts cut off there instead of wrapping).
    readonly property real minimumContentWidth: 2 * column.anchors.margins + Math.max(
        skipButton.implicitWidth + replaceButton.implicitWidth + replaceAllButton.implicitWidth
            + cancelButton.implicitWidth + 3 * buttonRow.spacing,
        cancelCopyButton.implicitWidth + keepCopyingButton.implicitWidth + buttonRow.spacing,
        closeButton.implicitWidth)

    implicitWidth: Math.max(480, minimumContentWidth)
    implicitHeight: column.implicitHeight + 2 * column.anchors.margins
    focus: true

    state: {
        switch (jobState) {
        case 5: return "QUESTION"
        case 3: return "RUNNING"
        case 1: return "INIT"
        case 4: return "PAUSED"
        case 7: return "ABORTED"
        case 6: return "FINISHED"
        default: return ""
        }
    }
    states: [
        State { name: "QUESTION" },
        State { name: "RUNNING" },
        State { name: "INIT" },
        State { name: "PAUSED" },
        State { name: "ABORTED" },
        State { name: "FINISHED" }
    ]

    // Seconds until the next try, counted down while the job waits.
    property int secondsToRetry: 0
    function updateCountdown() {
        if (nextRetryAt instanceof Date && !isNaN(nextRetryAt.getTime()))
            secondsToRetry = Math.max(0, Math.ceil((nextRetryAt.getTime() - Date.now()) / 1000))
        else
            secondsToRetry = 0
    }
    onNextRetryAtChanged: updateCountdown()
    Timer {
        interval: 1000
        repeat: true
        running: root.state === "PAUSED" && root.retryCount > 0
        onTriggered: root.updateCountdown()
    }

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 16
        spacing: 8

        Label {
            id: headline
            objectName: "headline"
            Layout.fillWidth: true
            textFormat: Text.PlainText
            font.bold: true
            font.pointSize: Theme.pointSizeMedium
            color: root.failed ? Theme.error : Theme.fg
            wrapMode: Text.Wrap
            text: {
                if (root.askingCancel)
                    //% "The copy has not finished. Cancel it?"
                    return qsTrId("copy-close-question")
                switch (root.state) {
                //% "Copying"
                case "RUNNING": return qsTrId("copy-headline-running")
                //% "Counting what to copy..."
                case "INIT": return qsTrId("copy-headline-init")
                //% "Waiting for your answer"
                case "QUESTION": return qsTrId("copy-headline-question")
                //% "Waiting to start over"
                case "PAUSED": return qsTrId("copy-headline-waiting")
                case "FINISHED":
                    if (root.failedItems.length > 0)
                        //% "Finished with %n failed items"
                        return qsTrId("copy-headline-done-some-failed", root.failedItems.length)
                    if (root.skippedItems.length > 0)
                        //% "Done: %n items skipped"
                        return qsTrId("copy-headline-done-some-skipped", root.skippedItems.length)
                    //% "Done: every file copied and verified"
                    return qsTrId("copy-headline-done")
                case "ABORTED": return root.failed ? qsTrId("copy-headline-failed")
                                                   //% "Aborted: the copy was cancelled"
                                                   : qsTrId("copy-headline-aborted")
                default: return ""
                }
            }
        }

        Label {
            id: currentLabel
            objectName: "currentItem"
            Layout.fillWidth: true
            visible: root.currentItem !== "" && !root.ended
            textFormat: Text.PlainText
            elide: Text.ElideMiddle
            color: Theme.fg
            text: root.currentItem
        }

        Rectangle {
            id: progressBar
            objectName: "progressBar"
            Layout.fillWidth: true
            height: 10
            radius: Theme.controlBorderRadius
            color: Theme.control
            border.width: 1
            border.color: Theme.controlShadow
            Rectangle {
                id: progressHandle
                objectName: "progressHandle"
                anchors.left: parent.left
                anchors.top: parent.top
                anchors.bottom: parent.bottom
                width: parent.width * Math.max(0, Math.min(100, root.percentDone)) / 100
                radius: parent.radius
                color: root.failed ? Theme.error : Theme.highlight
            }
        }

        Label {
            objectName: "bytesInfo"
            Layout.fillWidth: true
            textFormat: Text.PlainText
            color: Theme.fg
            //% "%1 of %2 copied (%3 %)"
            text: qsTrId("copy-progress-info2").arg(root.bytesCopied).arg(root.bytesTotal)
                                               .arg(Math.floor(root.percentDone))
        }

        Label {
            objectName: "filesInfo"
            Layout.fillWidth: true
            textFormat: Text.PlainText
            color: Theme.fg
            //% "%1 of %n files"
            text: qsTrId("copy-progress-info1", root.totalFilesCount).arg(root.filesDone)
        }

        // A copy that waits shows no speed and no time left: they come back
        // once bytes move again.
        Label {
            objectName: "speedInfo"
            Layout.fillWidth: true
            visible: root.state === "RUNNING" && root.speedCurrent && root.waitingText === "" && text !== ""
            textFormat: Text.PlainText
            color: Theme.fg
            text: root.remainingTime !== "" ? root.writeSpeed + "  \u2014  " + root.remainingTime : root.writeSpeed
        }

        Label {
            objectName: "waitingInfo"
            Layout.fillWidth: true
            visible: (root.state === "RUNNING" || root.state === "INIT") && text !== ""
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: Theme.error
            text: root.waitingText
        }

        Label {
            objectName: "problem"
            Layout.fillWidth: true
            visible: text !== ""
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: root.state === "QUESTION" ? Theme.fg : Theme.error
            text: {
                if (root.state === "QUESTION")
                    return root.userPrompt
                if (root.state === "PAUSED" && root.failureText !== "")
                    //% "The last try stopped: %1"
                    return qsTrId("copy-waiting-reason").arg(root.failureText)
                if (root.failed)
                    return root.problem
                return ""
            }
        }

        Label {
            objectName: "retryInfo"
            Layout.fillWidth: true
            visible: root.state === "PAUSED" && root.retryCount > 0 && root.retryCount < root.finalFailure
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: Theme.fg
            text: {
                if (!(root.nextRetryAt instanceof Date) || isNaN(root.nextRetryAt.getTime()))
                    //% "Try %1 starts as soon as the last one has let go."
                    return qsTrId("copy-retry-pending").arg(root.retryCount + 1)
                //% "Try %1 starts at %2 (in %3 s)."
                return qsTrId("copy-retry-info").arg(root.retryCount + 1)
                    .arg(Qt.formatTime(root.nextRetryAt, Qt.DefaultLocaleLongDate)).arg(root.secondsToRetry)
            }
        }

        Label {
            objectName: "itemsHeading"
            Layout.fillWidth: true
            visible: itemList.count > 0
            textFormat: Text.PlainText
            font.bold: true
            color: Theme.fg
            text: root.keptItems.length > 0
                  //% "Left at the source:"
                  ? qsTrId("copy-kept-items")
                  //% "Not copied:"
                  : qsTrId("copy-failed-items")
        }

        ListView {
            id: itemList
            objectName: "itemList"
            Layout.fillWidth: true
            Layout.preferredHeight: Math.min(count, 5) * 20
            visible: count > 0
            clip: true
            // What a cut left, then what failed, then what was skipped.
            model: root.keptItems.concat(root.failedItems, root.skippedItems)
            // The path gives way first, from its middle, so that the end of
            // the item's name stays; the reason keeps up to 70 % of the row.
            delegate: RowLayout {
                // Beside the scroll bar, never under it.
                width: itemList.width - (itemScroll.policy === ScrollBar.AlwaysOn ? itemScroll.width : 0)
                height: 20
                spacing: 0
                Label {
                    objectName: "itemPath"
                    Layout.fillWidth: true
                    textFormat: Text.PlainText
                    elide: Text.ElideMiddle
                    color: Theme.fg
                    text: modelData.path
                }
                Label {
                    objectName: "itemReason"
                    readonly property real widest: itemList.width * 0.7
                    Layout.preferredWidth: Math.min(implicitWidth, widest)
                    Layout.minimumWidth: Layout.preferredWidth
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    color: Theme.fg
                    text: "  \u2014  " + modelData.reason
                }
            }
            // More items than rows show: the bar stays in sight, so that the
            // list says there is more.
            ScrollBar.vertical: ScrollBar {
                id: itemScroll
                objectName: "itemScroll"
                policy: itemList.contentHeight > itemList.height + 0.5 ? ScrollBar.AlwaysOn
                                                                        : ScrollBar.AsNeeded
            }
        }

        Item { Layout.fillHeight: true; Layout.preferredHeight: 0 }

        RowLayout {
            id: buttonRow
            Layout.alignment: Qt.AlignRight
            spacing: 8

            ExtButton {
                id: skipButton
                objectName: "skipButton"
                visible: root.state === "QUESTION" && !root.askingCancel
                //% "Skip"
                text: qsTrId("btn-skip")
                onClicked: root.skipItem()
            }
            ExtButton {
                id: replaceButton
                objectName: "replaceButton"
                visible: root.state === "QUESTION" && !root.askingCancel
                //% "Replace"
                text: qsTrId("btn-replace")
                onClicked: root.replaceItem()
            }
            ExtButton {
                id: replaceAllButton
                objectName: "replaceAllButton"
                visible: root.state === "QUESTION" && !root.askingCancel
                //% "Replace all"
                text: qsTrId("btn-replace-all")
                onClicked: root.replaceAllItems()
            }
            ExtButton {
                id: cancelButton
                objectName: "cancelButton"
                visible: !root.ended && !root.askingCancel
                //% "Cancel"
                text: qsTrId("btn-cancel")
                onClicked: root.abort()
            }
            ExtButton {
                id: cancelCopyButton
                objectName: "cancelCopyButton"
                visible: root.askingCancel
                //% "Cancel copy"
                text: qsTrId("btn-cancel-copy")
                onClicked: root.cancelAnswered(true)
            }
            ExtButton {
                id: keepCopyingButton
                objectName: "keepCopyingButton"
                visible: root.askingCancel
                //% "Keep copying"
                text: qsTrId("btn-keep-copying")
                onClicked: root.cancelAnswered(false)
            }
            ExtButton {
                id: closeButton
                objectName: "closeButton"
                visible: root.ended && !root.askingCancel
                //% "Close"
                text: qsTrId("btn-close")
                onClicked: root.closeClicked()
            }
        }
    }
}
