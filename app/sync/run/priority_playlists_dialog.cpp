/*
 * Builds the whole picker in its constructor: a title row, a fixed-size area holding either a hint
 * or a scrolling list of check rows, and the two closing buttons. The rows are ticked once from
 * the selection passed in; after that every toggle edits the dialog's own copy at once. The
 * buttons only close the dialog with a result and leave that copy as it is, so a caller has to
 * look at the result before using the selection.
 */
#include "sync/run/priority_playlists_dialog.h"

#include "ui/dialog_actions.h"
#include "ui/formatters.h"
#include "ui/icons.h"
#include "ui/theme.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace app {

// Keys in the selection that match no choice get no row and therefore survive every toggle: with
// the one choice "manual:1" and the selection ["manual:1", "manual:9"], unticking the row leaves
// ["manual:9"].
PriorityPlaylistsDialog::PriorityPlaylistsDialog(const QList<PriorityPlaylistChoice>& choices, QStringList selection,
                                                 QWidget* parent)
    : QDialog(parent), selection_(std::move(selection))
{
    setObjectName(u"priorityPlaylistsDialog"_s);
    const QString title = u"Priorisierte Playlists"_s;
    setWindowTitle(title);
    const ThemeColors& colors = themeColors();

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(16);
    auto* head = new QHBoxLayout();
    head->setSpacing(10);
    head->addWidget(iconLabel(u"playlist_add_check"_s, 24, colors.primary, this));
    auto* heading = new QLabel(title, this);
    heading->setTextFormat(Qt::PlainText);
    heading->setFont(themeFont(TextRole::TitleLarge));
    head->addWidget(heading, 1);
    layout->addLayout(head);

    auto* content = new QWidget(this);
    content->setObjectName(u"priorityPlaylistsContent"_s);
    // Fixed, so the dialog keeps one size whether it shows the hint or a long list; surplus rows
    // scroll inside.
    content->setFixedSize(460, 420);
    auto* contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    if (choices.isEmpty()) {
        auto* empty = new QLabel(u"Erstelle zuerst eine Playlist in deiner Mediathek."_s, content);
        empty->setObjectName(u"priorityPlaylistsEmpty"_s);
        empty->setTextFormat(Qt::PlainText);
        empty->setWordWrap(true);
        contentLayout->addWidget(empty, 0, Qt::AlignTop);
    } else {
        auto* scroll = new QScrollArea(content);
        // Lets the rows follow the width of the viewport instead of keeping their own size hint.
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        // Created without a parent because setWidget() below hands it to the scroll area, which
        // then owns it.
        auto* rows = new QWidget;
        auto* rowsLayout = new QVBoxLayout(rows);
        rowsLayout->setContentsMargins(0, 0, 0, 0);
        rowsLayout->setSpacing(6);
        for (const PriorityPlaylistChoice& choice : choices) {
            auto* row = new QWidget(rows);
            auto* rowLayout = new QHBoxLayout(row);
            rowLayout->setContentsMargins(0, 0, 0, 0);
            rowLayout->setSpacing(10);
            auto* box = new QCheckBox(row);
            box->setObjectName(choice.key);
            box->setAccessibleName(choice.name);
            // Ticked before the signal is connected. The other way round, each initial tick would
            // run the handler and rearrange the selection into row order.
            box->setChecked(selection_.contains(choice.key));
            rowLayout->addWidget(box, 0, Qt::AlignTop);
            auto* texts = new QVBoxLayout();
            texts->setSpacing(2);
            // Playlist names come from the library document.
            auto* name = new QLabel(choice.name, row);
            // Without this a name such as "<b>Mix</b>" would be taken for rich text and lose its
            // tags.
            name->setTextFormat(Qt::PlainText);
            name->setFont(themeFont(TextRole::BodyLarge));
            texts->addWidget(name);
            QString detail = QString::number(choice.trackCount) + u" Titel"_s;
            if (choice.isAuto)
                detail += u" · Auto-Playlist"_s;
            auto* count = new QLabel(detail, row);
            count->setTextFormat(Qt::PlainText);
            count->setFont(themeFont(TextRole::BodySmall));
            QPalette p = count->palette();
            p.setColor(QPalette::WindowText, colors.onSurfaceVariant);
            count->setPalette(p);
            texts->addWidget(count);
            rowLayout->addLayout(texts, 1);
            // The handler needs its own copy, since the choice belongs to the caller's list, which
            // need not outlive the constructor.
            const QString key = choice.key;
            connect(box, &QCheckBox::toggled, this, [this, key](bool on) {
                // Removing first keeps a key in the list at most once and moves a newly ticked one
                // to the end: from [a, b], unticking a gives [b] and ticking it again gives [b,
                // a].
                selection_.removeAll(key);
                if (on)
                    selection_.append(key);
            });
            boxes_.append(box);
            rowsLayout->addWidget(row);
        }
        // Takes up the spare height so that a few rows stay at the top.
        rowsLayout->addStretch(1);
        scroll->setWidget(rows);
        contentLayout->addWidget(scroll);
    }
    layout->addWidget(content);

    auto* actions = new QHBoxLayout();
    actions->addStretch(1);
    cancel_ = new QPushButton(literalButtonText(u"Abbrechen"_s), this);
    cancel_->setObjectName(u"priorityPlaylistsCancel"_s);
    cancel_->setAutoDefault(false);
    connect(cancel_, &QPushButton::clicked, this, [this] { cancelDialog(this); });
    actions->addWidget(cancel_);
    apply_ = new QPushButton(literalButtonText(u"Übernehmen"_s), this);
    apply_->setObjectName(u"priorityPlaylistsApply"_s);
    apply_->setAutoDefault(false);
    connect(apply_, &QPushButton::clicked, this, [this] { confirmDialog(this); });
    actions->addWidget(apply_);
    layout->addLayout(actions);
}

} // namespace app

#include "moc_priority_playlists_dialog.cpp"
