/*
 * Keeps the technical log as a list model and builds the card that shows it. The model copies the
 * page state's lines once at construction, then follows each append signal with matching remove
 * and insert notifications, so the view changes row by row and never resets. The card stacks a
 * placeholder under the list and swaps to the list when the first row arrives.
 */
#include "shell/log_card.h"

#include "shell/sync_page_state.h"
#include "ui/card.h"
#include "ui/theme.h"

#include <QFontDatabase>
#include <QLabel>
#include <QListView>
#include <QStackedLayout>

namespace app {

LogLinesModel::LogLinesModel(SyncPageState& page, QObject* parent)
    : QAbstractListModel(parent), lines_(page.logLines())
{
    connect(&page, &SyncPageState::logLineAppended, this, &LogLinesModel::append);
}

// Zero under a valid parent, as Qt expects of a flat list; otherwise each row would claim
// children.
int LogLinesModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(lines_.size()); }

QVariant LogLinesModel::data(const QModelIndex& index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= lines_.size())
        return {};
    return lines_[index.row()];
}

void LogLinesModel::append(const QString& line, bool droppedOldest)
{
    // The removal comes first, so the new row's number is taken from the shortened list: with 500
    // lines held, row 0 goes and the new line becomes row 499.
    if (droppedOldest && !lines_.isEmpty()) {
        beginRemoveRows({}, 0, 0);
        lines_.removeFirst();
        endRemoveRows();
    }
    const int row = int(lines_.size());
    beginInsertRows({}, row, row);
    lines_.append(line);
    endInsertRows();
}

QWidget* SyncPageState::logCard(QWidget* parent)
{
    auto* box = new QWidget;
    box->setFixedHeight(170);
    auto* stack = new QStackedLayout(box);

    auto* empty = new QLabel(QStringLiteral("Noch keine Meldungen."), box);
    empty->setObjectName(QStringLiteral("logEmpty"));
    empty->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    auto* list = new QListView(box);
    list->setObjectName(QStringLiteral("logList"));
    auto* model = new LogLinesModel(*this, list);
    list->setModel(model);
    // Lets the view measure one row and reuse that height for the rest.
    list->setUniformItemSizes(true);
    list->setSelectionMode(QAbstractItemView::NoSelection);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setFrameShape(QFrame::NoFrame);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(12);
    list->setFont(mono);

    stack->addWidget(empty);
    stack->addWidget(list);
    // Watching insertions is enough: append() follows each removal with an insertion, so a filled
    // list never ends up empty.
    const auto choose = [stack, list, model] { stack->setCurrentWidget(model->rowCount() ? list : stack->widget(0)); };
    choose();
    connect(model, &QAbstractItemModel::rowsInserted, list, choose);
    list->scrollToTop();

    return new Card(QStringLiteral("terminal"), QStringLiteral("Protokoll"),
                    QStringLiteral("Nur technische Details, falls etwas nicht klappt."), box, parent);
}

} // namespace app

#include "moc_log_card.cpp"
