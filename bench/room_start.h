#pragma once

// Starting the listening room in the room benchmarks.

#include "bench_support.h"

#include "network/network_state.h"
#include "network/room/listening_room.h"
#include "ui/question_dialog.h"

#include <QApplication>
#include <QList>
#include <QPushButton>
#include <QTcpServer>
#include <QTimer>

namespace bench {

// Starts the room on a free loopback port with the given send list, answering its
// confirmation, and gives the port; the caller checks how far the start came.
inline quint16 startListeningRoom(app::SyncPageState& page, QList<app::DesktopLibraryTrack> queue,
                                  int waitMs = 60000)
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    page.network().liveRadioPortController = QString::number(port);
    app::ListeningRoom& room = page.network().listeningRoom();
    room.liveRadioQueue = std::move(queue);
    QTimer::singleShot(0, [waitMs] {
        spinUntil(
            [] {
                for (QWidget* widget : QApplication::topLevelWidgets()) {
                    if (auto* dialog = qobject_cast<app::QuestionDialog*>(widget); dialog && dialog->isVisible()) {
                        dialog->yesButton()->click();
                        return true;
                    }
                }
                return false;
            },
            waitMs);
    });
    runTaskIdle(room.startLiveRadio());
    return port;
}

} // namespace bench
