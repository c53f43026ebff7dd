/*
 * Lets the user pick which of the phone's old songs are to be deleted; nothing is deleted here.
 * The model holds the candidates and the set of chosen ids. A click on a check box reaches
 * setData, which changes the set and emits chosenChanged, and the dialog then renews the text and
 * state of its button. After the dialog was confirmed, chosenIds gives the selection, and
 * makeCleanupConfirmation builds the second question.
 */
#include "sync/run/cleanup_dialogs.h"

#include "ui/dialog_actions.h"
#include "ui/formatters.h"
#include "ui/icons.h"
#include "ui/question_dialog.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace app {

// Two lines: title "A" and artist "B" give "A", then "B · " and the formatted size.
QString cleanupRowText(const CleanupCandidate& candidate)
{
    return candidate.title + u'\n' + candidate.artist + u" · "_s + formatBytes(candidate.sizeBytes);
}

CleanupCandidateModel::CleanupCandidateModel(QList<CleanupCandidate> candidates, QObject* parent)
    : QAbstractListModel(parent), candidates_(std::move(candidates))
{
    chosen_.reserve(candidates_.size());
    // Every candidate with an id starts out chosen. The set holds distinct ids, not rows: ids "a",
    // "a" and "" leave one entry.
    for (CleanupCandidate& candidate : candidates_) {
        if (!candidate.id.isEmpty())
            chosen_.insert(candidate.id);
        // Painting asks for the text again and again.
        if (candidate.rowText.isEmpty())
            candidate.rowText = cleanupRowText(candidate);
    }
}

int CleanupCandidateModel::rowCount(const QModelIndex& parent) const
{
    // The list is flat: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : int(candidates_.size());
}

QVariant CleanupCandidateModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= candidates_.size())
        return {};
    const CleanupCandidate& candidate = candidates_[index.row()];
    if (role == Qt::DisplayRole)
        return candidate.rowText;
    // A row without an id gets Unchecked and not an empty value, so its box is still drawn; flags
    // keeps it from being toggled.
    if (role == Qt::CheckStateRole)
        return !candidate.id.isEmpty() && chosen_.contains(candidate.id) ? Qt::Checked : Qt::Unchecked;
    return {};
}

bool CleanupCandidateModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (role != Qt::CheckStateRole || !index.isValid() || index.row() >= candidates_.size())
        return false;
    const QString& id = candidates_[index.row()].id;
    // An empty id is nothing the phone could delete.
    if (id.isEmpty())
        return false;
    // Anything but Checked counts as a removal, a partial check too.
    if (value.toInt() == Qt::Checked)
        chosen_.insert(id);
    else
        chosen_.remove(id);
    // Several rows may carry one id.
    emit dataChanged(this->index(0), this->index(int(candidates_.size()) - 1), {Qt::CheckStateRole});
    // Emitted after the set has changed, because the dialog's slot reads chosenCount at once.
    emit chosenChanged();
    return true;
}

Qt::ItemFlags CleanupCandidateModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (index.row() < candidates_.size() && !candidates_[index.row()].id.isEmpty())
        flags |= Qt::ItemIsUserCheckable;
    return flags;
}

// Walks the candidates and not the set, since a QSet has no order of its own. Chosen rows "b",
// "a", "b" give "b", "a".
QStringList CleanupCandidateModel::chosenIds() const
{
    QStringList ids;
    QSet<QString> seen;
    for (const CleanupCandidate& candidate : candidates_) {
        if (chosen_.contains(candidate.id) && !seen.contains(candidate.id)) {
            seen.insert(candidate.id);
            ids.append(candidate.id);
        }
    }
    return ids;
}

CleanupSelectionDialog::CleanupSelectionDialog(QList<CleanupCandidate> candidates, qint64 freeableBytes,
                                               QWidget* parent)
    : QDialog(parent)
{
    setObjectName(u"cleanupSelectionDialog"_s);
    const ThemeColors& colors = themeColors();
    // Must be made before the candidates are moved into the model. It counts rows while the button
    // counts distinct ids: rows "x", "x" and one without an id read 3 here and 1 on the button.
    const QString heading = QString::number(candidates.size()) + u" alte PC-Sync-Songs gefunden"_s;
    setWindowTitle(heading);
    model_ = new CleanupCandidateModel(std::move(candidates), this);

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(16);
    auto* top = new QHBoxLayout();
    auto* mark = new QLabel(this);
    mark->setPixmap(icon(u"cleaning_services"_s, 24, colors.primary).pixmap(24, 24));
    top->addWidget(mark);
    title_ = new QLabel(heading, this);
    title_->setObjectName(u"cleanupTitle"_s);
    title_->setTextFormat(Qt::PlainText);
    title_->setFont(themeFont(TextRole::TitleLarge));
    top->addWidget(title_, 1);
    layout->addLayout(top);

    auto* body = new QWidget(this);
    body->setFixedSize(560, 430);
    auto* bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    bodyLayout->setSpacing(0);
    auto* text = new QLabel(u"Diese Titel gehören nicht mehr zu den aktuell gespeicherten Quellen dieses "
                            "Geräteprofils. Lokale Handy-Musik und manuell importierte Titel bleiben immer "
                            "unberührt."_s,
                            body);
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    bodyLayout->addWidget(text);
    bodyLayout->addSpacing(10);
    // The sum is the caller's and stays as it is when rows are unchecked.
    auto* bytes = new QLabel(formatBytes(freeableBytes) + u" können freigegeben werden."_s, body);
    bytes->setObjectName(u"cleanupBytes"_s);
    bytes->setTextFormat(Qt::PlainText);
    bodyLayout->addWidget(bytes);
    bodyLayout->addSpacing(8);
    list_ = new QListView(body);
    list_->setObjectName(u"cleanupList"_s);
    list_->setModel(model_);
    // The view measures one row and takes its height for the rest, which matters with thousands of
    // them. This holds as long as the row texts have equally many lines, as cleanupRowText makes
    // them.
    list_->setUniformItemSizes(true);
    list_->setTextElideMode(Qt::ElideRight);
    list_->setWordWrap(false);
    // Concerns the text editor only; a click on a check box still reaches setData through the
    // delegate.
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    bodyLayout->addWidget(list_, 1);
    layout->addWidget(body);

    auto* actions = new QHBoxLayout();
    actions->addStretch(1);
    cancel_ = new QPushButton(u"Abbrechen"_s, this);
    cancel_->setObjectName(u"cleanupCancelButton"_s);
    // Buttons in a QDialog are auto-default. Without this Enter could press "Abbrechen"; now it
    // falls to the choose button.
    cancel_->setAutoDefault(false);
    actions->addWidget(cancel_);
    choose_ = new QPushButton(this);
    choose_->setObjectName(u"cleanupChooseButton"_s);
    choose_->setIcon(icon(u"delete"_s, 18, colors.primary));
    actions->addWidget(choose_);
    layout->addLayout(actions);

    connect(cancel_, &QPushButton::clicked, this, [this] { closeDialog(this); });
    connect(choose_, &QPushButton::clicked, this, [this] {
        if (model_->chosenCount() > 0)
            confirmDialog(this);
    });
    connect(model_, &CleanupCandidateModel::chosenChanged, this, &CleanupSelectionDialog::updateChooseButton);
    // The model filled its set before the signal was connected, so the first state has to be set
    // by hand.
    updateChooseButton();
}

void CleanupSelectionDialog::updateChooseButton()
{
    choose_->setText(QString::number(model_->chosenCount()) + u" Titel prüfen"_s);
    choose_->setEnabled(model_->chosenCount() > 0);
}

// Only builds the dialog; opening it and acting on the answer are the caller's part. The number
// serves the text alone.
QuestionDialog* makeCleanupConfirmation(qsizetype chosen, QWidget* parent)
{
    auto* dialog = new QuestionDialog(
        u"Ausgewählte Songs vom Handy löschen?"_s,
        QString::number(chosen)
            + u" ausgewählte PC-Sync-Songs werden aus der App-Bibliothek und ihrem App-Speicher gelöscht. Dieser "
              "Schritt kann nicht rückgängig gemacht werden."_s,
        u"Abbrechen"_s, u"Jetzt löschen"_s, u"delete_forever"_s, parent);
    dialog->setObjectName(u"cleanupConfirmDialog"_s);
    return dialog;
}

} // namespace app

#include "moc_cleanup_dialogs.cpp"
