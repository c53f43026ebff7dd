/*
 * Builds the display widgets the sync pages share and keeps them in step with the sync state. The
 * boxes create their labels once; a refresh then reads SyncState afresh and writes into those
 * labels, so a box shows only starting values before its first refresh. Their backgrounds come
 * from one painter, paintTinted, which a paintEvent calls with the highlight it wants. The log
 * works differently: SyncLogModel listens to the page's signal and filters lines as they arrive,
 * and syncLogCard switches between its list and a placeholder.
 */
#include "sync/screens/sync_screen_widgets.h"

#include "context/page_context.h"
#include "sync/screens/sync_screen_values.h"
#include "sync/sync_state.h"
#include "ui/card.h"
#include "ui/elided_label.h"
#include "ui/icons.h"
#include "ui/page_frame.h"
#include "ui/theme.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace app {

namespace {

void setLabelColor(QLabel* label, const QColor& color)
{
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, color);
    label->setPalette(p);
}

// Draws the rounded panel behind a box: primary colour with 14 % fill and 45 % border when
// highlighted, otherwise faint white. It opens a QPainter on the widget, so it must be called from
// that widget's paintEvent.
void paintTinted(QWidget& widget, bool highlighted)
{
    QPainter painter(&widget);
    painter.setRenderHint(QPainter::Antialiasing);
    const ThemeColors& colors = themeColors();
    painter.setPen(highlighted ? QPen(withAlpha(colors.primary, 0.45), 1) : QPen(QColor(255, 255, 255, 20), 1));
    painter.setBrush(highlighted ? withAlpha(colors.primary, 0.14) : QColor(255, 255, 255, 10));
    // A 1 px line is centred on its path, so the rectangle is drawn in by half a pixel to keep the
    // border whole. A 200 × 50 widget gets a path from 0.5 to 199.5 across and 0.5 to 49.5 down.
    painter.drawRoundedRect(QRectF(widget.rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
}

// The status icon in front of a box's text.
QLabel* statusIcon(QWidget* parent)
{
    auto* icon = new QLabel(parent);
    // Icons are text here: a label in the icon font whose text is the icon's name. The boxes set
    // that text later, in refresh.
    icon->setFont(iconFont(20));
    icon->setFixedSize(22, 22);
    setLabelColor(icon, themeColors().primary);
    return icon;
}

} // namespace

// Finds the labels by object name below the card. A name that is not found is skipped without an
// error, so renaming the card's labels would silently stop the updates.
void setCardTexts(Card& card, const QString& title, const QString& subtitle)
{
    if (auto* label = card.findChild<QLabel*>(QStringLiteral("cardTitle")); label && label->text() != title)
        label->setText(title);
    if (auto* label = card.findChild<QLabel*>(QStringLiteral("cardSubtitle")); label && label->text() != subtitle)
        label->setText(subtitle);
}

// Step bar

SyncStepBar::SyncStepBar(QWidget* parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("stepBar"));
    // Step i has the same index in names, circles_, labels_ and the done array of refresh, so a
    // reordering has to touch them together.
    static const char* const names[4] = {"Handy bereit", "Quellen gewählt", "Abgleich", "Übertragen"};
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 12, 16, 12);
    row->setSpacing(8);
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            // The lines take the bar's spare room; the labels keep their whole text.
            auto* line = new QFrame(this);
            line->setFixedHeight(2);
            line->setMinimumWidth(28);
            line->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
            line->setStyleSheet(QStringLiteral("background: rgba(255,255,255,40);"));
            row->addWidget(line, 1, Qt::AlignVCenter);
        }
        circles_[i] = new QLabel(this);
        circles_[i]->setFixedSize(24, 24);
        circles_[i]->setAlignment(Qt::AlignCenter);
        circles_[i]->setObjectName(QStringLiteral("stepCircle%1").arg(i + 1));
        // Whole while the bar has room for it, cut with "…" only below that.
        labels_[i] = new ElidedLabel(QString::fromUtf8(names[i]), themeFont(TextRole::BodyMedium), 1,
                                     themeColors().onSurface, this);
        labels_[i]->setObjectName(QStringLiteral("stepLabel%1").arg(i + 1));
        labels_[i]->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        row->addWidget(circles_[i]);
        row->addWidget(labels_[i], 0, Qt::AlignVCenter);
    }
    // Gives the look of an open step, matching done_, which starts all false. refresh skips steps
    // whose flag has not changed, so a different look here would stay on screen until the step's
    // first change.
    for (int i = 0; i < 4; ++i) {
        circles_[i]->setText(QString::number(i + 1));
        circles_[i]->setFont(themeFont(TextRole::BodySmall));
        circles_[i]->setStyleSheet(QStringLiteral("border-radius: 12px; background: rgba(255,255,255,30);"));
    }
}

// Works out the four flags, then restyles only the steps whose flag differs from done_. Both
// branches set font, text and style sheet, so a step can also go back from check mark to number.
void SyncStepBar::refresh(const PageContext& page)
{
    const SyncState& sync = page.sync();
    const bool session = !sync.syncSessionId.isEmpty();
    // The last step counts while a sync runs, or afterwards if at least one song was processed and
    // the session still stands. Idle with a session, processedSongs 0 leaves it open and 1 marks
    // it done.
    const bool done[4] = {sync.phoneConnected, !sync.syncSongs.isEmpty(), session,
                          sync.syncRunning || (sync.processedSongs >= 1 && session)};
    const ThemeColors& colors = themeColors();
    for (int i = 0; i < 4; ++i) {
        if (done_[i] == done[i])
            continue;
        done_[i] = done[i];
        if (done[i]) {
            // The check mark is the icon name "check" and needs the icon font; in the body font
            // the circle would show the word.
            circles_[i]->setFont(iconFont(16));
            circles_[i]->setText(QStringLiteral("check"));
            circles_[i]->setStyleSheet(QStringLiteral("border-radius: 12px; background: %1; color: %2;")
                                           .arg(colors.primary.name(), colors.onPrimary.name()));
        } else {
            circles_[i]->setFont(themeFont(TextRole::BodySmall));
            circles_[i]->setText(QString::number(i + 1));
            circles_[i]->setStyleSheet(QStringLiteral("border-radius: 12px; background: rgba(255,255,255,30);"));
        }
        QFont font = themeFont(TextRole::BodyMedium);
        if (done[i])
            font.setWeight(QFont::Bold);
        labels_[i]->setFont(font);
    }
}

void SyncStepBar::paintEvent(QPaintEvent*) { paintTinted(*this, false); }

// Progress box

SyncProgressBox::SyncProgressBox(QWidget* parent) : QFrame(parent)
{
    const ThemeColors& colors = themeColors();
    setObjectName(QStringLiteral("syncProgressBox"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 12, 14, 12);
    column->setSpacing(6);
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    icon_ = statusIcon(this);
    icon_->setObjectName(QStringLiteral("progressIcon"));
    QFont bold = themeFont(TextRole::TitleSmall);
    status_ = new ElidedLabel(QString(), bold, 1, colors.onSurface, this);
    status_->setObjectName(QStringLiteral("progressStatus"));
    percent_ = new QLabel(this);
    percent_->setObjectName(QStringLiteral("progressPercent"));
    percent_->setTextFormat(Qt::PlainText);
    percent_->setFont(bold);
    row->addWidget(icon_);
    row->addWidget(status_, 1);
    row->addWidget(percent_);
    column->addLayout(row);
    detail_ = new ElidedLabel(QString(), themeFont(TextRole::BodyMedium), 1, colors.onSurface, this);
    detail_->setObjectName(QStringLiteral("progressDetail"));
    column->addWidget(detail_);
    line_ = new ElidedLabel(QString(), themeFont(TextRole::BodySmall), 1, colors.onSurfaceVariant, this);
    line_->setObjectName(QStringLiteral("progressLine"));
    column->addWidget(line_);
}

void SyncProgressBox::refresh(const PageContext& page)
{
    const SyncState& sync = page.sync();
    const QString icon = sync.syncRunning ? QStringLiteral("upload") : QStringLiteral("done");
    if (icon_->text() != icon)
        icon_->setText(icon);
    if (status_->text() != sync.syncStatus)
        status_->setText(sync.syncStatus);
    const QString percent = QString::number(syncPercent(sync)) + QStringLiteral(" %");
    if (percent_->text() != percent)
        percent_->setText(percent);
    const QString detail = QStringLiteral("Aktuell: ")
        + (sync.syncDetail.isEmpty() ? QStringLiteral("Bereite den nächsten Schritt vor …") : sync.syncDetail);
    if (detail_->text() != detail)
        detail_->setText(detail);
    const SyncProgressPair pair = syncProgressPair(sync);
    // With 3 processed of 10 this reads "3 von 10 verarbeitet · " followed by the estimate. The
    // counter chips take their pair from syncProgressPair too, so both agree for the same state.
    const QString line = QString::number(pair.processed) + QStringLiteral(" von ") + QString::number(pair.total)
        + QStringLiteral(" verarbeitet · ") + sync.syncTimeEstimate();
    if (line_->text() != line)
        line_->setText(line);
}

void SyncProgressBox::paintEvent(QPaintEvent*) { paintTinted(*this, true); }

// Message box

SyncMessageBox::SyncMessageBox(QWidget* parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("syncMessageBox"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 12, 14, 12);
    row->setSpacing(10);
    icon_ = statusIcon(this);
    text_ = new ElidedLabel(QString(), themeFont(TextRole::BodyMedium), 3, themeColors().onSurface, this);
    text_->setObjectName(QStringLiteral("messageText"));
    row->addWidget(icon_, 0, Qt::AlignTop);
    row->addWidget(text_, 1);
}

void SyncMessageBox::refresh(const PageContext& page)
{
    const SyncState& sync = page.sync();
    const QString icon = syncMessageIcon(sync);
    if (icon != iconName_) {
        iconName_ = icon;
        icon_->setText(icon);
    }
    const QString text = sync.syncMessage.isEmpty()
        ? QStringLiteral("Bereit. Wähle „Abgleich und Sync starten“, sobald Handy und Quellen vorbereitet sind.")
        : sync.syncMessage;
    if (text_->text() != text)
        text_->setText(text);
    // A message highlights the box, the ready hint leaves it plain. The background is painted from
    // highlighted_ and not held by a label, so a change has to ask for a repaint.
    if (highlighted_ != !sync.syncMessage.isEmpty()) {
        highlighted_ = !sync.syncMessage.isEmpty();
        update();
    }
}

void SyncMessageBox::paintEvent(QPaintEvent*) { paintTinted(*this, highlighted_); }

// Run end box

SyncRunEndBox::SyncRunEndBox(QWidget* parent) : QFrame(parent)
{
    const ThemeColors& colors = themeColors();
    setObjectName(QStringLiteral("syncRunEndBox"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 12, 14, 12);
    row->setSpacing(10);
    icon_ = statusIcon(this);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    status_ = new ElidedLabel(QString(), themeFont(TextRole::TitleSmall), 1, colors.onSurface, this);
    status_->setObjectName(QStringLiteral("runEndStatus"));
    message_ = new ElidedLabel(QString(), themeFont(TextRole::BodyMedium), 4, colors.onSurface, this);
    message_->setObjectName(QStringLiteral("runEndMessage"));
    texts->addWidget(status_);
    texts->addWidget(message_);
    row->addWidget(icon_, 0, Qt::AlignTop);
    row->addLayout(texts, 1);
    // Stays out of sight until refresh finds something to tell; an explicit hide also keeps it
    // from appearing along with its parent.
    hide();
}

void SyncRunEndBox::refresh(const PageContext& page)
{
    const SyncState& sync = page.sync();
    // A run that lost its phone may still be closing; it tells its state as it goes.
    std::optional<SyncState::RunEnd> shown = sync.lastRunEnd;
    if (sync.syncRunning)
        shown = SyncState::RunEnd{sync.syncStatus, sync.syncMessage};
    // A connected phone hides the box even if a run end is stored. Without a phone, a running sync
    // or a stored end shows it, and with neither it stays hidden.
    setVisible(!sync.phoneConnected && shown.has_value());
    if (!shown)
        return;
    const QString icon = syncMessageIcon(sync.syncRunning, shown->status);
    if (icon != iconName_) {
        iconName_ = icon;
        icon_->setText(icon);
    }
    status_->setText(shown->status);
    message_->setText(shown->message);
    // A hidden label takes no room in the layout, so a status without a message leaves no gap
    // below it.
    message_->setVisible(!shown->message.isEmpty());
}

QString SyncRunEndBox::status() const { return status_->text(); }

QString SyncRunEndBox::message() const { return message_->text(); }

void SyncRunEndBox::paintEvent(QPaintEvent*) { paintTinted(*this, true); }

// Counter chips

SyncCounterChips::SyncCounterChips(bool estimateSecond, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("counterChips"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    sent_ = new SyncChip(QStringLiteral("upload"), QString(), this);
    processed_ = new SyncChip(QStringLiteral("done_all"), QString(), this);
    estimate_ = new SyncChip(QStringLiteral("schedule"), QString(), this);
    errors_ = new SyncChip(QStringLiteral("error_outline"), QString(), this);
    sent_->setObjectName(QStringLiteral("chipSent"));
    processed_->setObjectName(QStringLiteral("chipProcessed"));
    estimate_->setObjectName(QStringLiteral("chipEstimate"));
    errors_->setObjectName(QStringLiteral("chipErrors"));
    row->addWidget(sent_);
    row->addWidget(processed_);
    if (estimateSecond) {
        row->addWidget(estimate_);
        row->addWidget(errors_);
    } else {
        row->addWidget(errors_);
        row->addWidget(estimate_);
    }
    row->addStretch();
}

void SyncCounterChips::refresh(const PageContext& page)
{
    const SyncState& sync = page.sync();
    const SyncProgressPair pair = syncProgressPair(sync);
    sent_->setText(QStringLiteral("Gesendet: ") + QString::number(sync.sentSongs));
    processed_->setText(QStringLiteral("Verarbeitet: ") + QString::number(pair.processed) + QStringLiteral(" / ")
                        + QString::number(pair.total));
    estimate_->setText(sync.syncTimeEstimate());
    errors_->setText(QStringLiteral("Fehler: ") + QString::number(sync.syncErrorCount));
}

// The order is fixed: sent, processed, estimate, errors, whichever order the constructor laid out
// on screen.
QStringList SyncCounterChips::texts() const
{
    return {sent_->text(), processed_->text(), estimate_->text(), errors_->text()};
}

// Sync log

SyncLogModel::SyncLogModel(PageContext& page, QObject* parent) : QAbstractListModel(parent)
{
    // Takes over the lines the page already holds, before the connection below delivers new ones.
    // No row signals are needed, as no view is attached during construction.
    for (const QString& line : page.logLines()) {
        const bool listed = syncLogLineMatches(line);
        listed_.append(listed);
        if (listed)
            lines_.append(line);
    }
    connect(&page, &PageContext::logLineAppended, this, &SyncLogModel::append);
}

int SyncLogModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(lines_.size()); }

// Only the text is answered. For other roles the empty QVariant lets the view keep its own font
// and colours.
QVariant SyncLogModel::data(const QModelIndex& index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= lines_.size())
        return {};
    return lines_[index.row()];
}

// Mirrors one append to the page's log: first the dropped oldest line, then the new one. listed_
// has one entry per held log line, lines_ only the matching ones. With listed_ = [true, false,
// true] and lines_ = [A, C], a drop takes the first true and removes A; the next drop takes false
// and leaves lines_ as it is. Leaving out either half would let the two lists drift apart.
void SyncLogModel::append(const QString& line, bool droppedOldest)
{
    if (droppedOldest && !listed_.isEmpty()) {
        const bool wasListed = listed_.takeFirst();
        if (wasListed && !lines_.isEmpty()) {
            // Both lists run oldest first, so the dropped line is row 0. The begin call has to
            // come before the change and the end call after it, or the view loses track of its
            // rows.
            beginRemoveRows({}, 0, 0);
            lines_.removeFirst();
            endRemoveRows();
        }
    }
    const bool listed = syncLogLineMatches(line);
    // Recorded even for a line that is not shown, because a later drop needs to know that no row
    // goes with it.
    listed_.append(listed);
    if (!listed)
        return;
    const int row = int(lines_.size());
    beginInsertRows({}, row, row);
    lines_.append(line);
    endInsertRows();
}

QWidget* syncLogCard(PageContext& page, QWidget* parent)
{
    auto* box = new QWidget;
    box->setFixedHeight(260);
    auto* stack = new QStackedLayout(box);
    auto* empty = new QLabel(QStringLiteral("Noch keine Sync-Meldungen."), box);
    empty->setObjectName(QStringLiteral("syncLogEmpty"));
    empty->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    auto* list = new QListView(box);
    list->setObjectName(QStringLiteral("syncLogList"));
    // The list owns the model, so the model and its connection to the page end with the view.
    auto* model = new SyncLogModel(page, list);
    list->setModel(model);
    // Lets the view measure one row and use that size for the others, which keeps long logs quick;
    // it relies on rows of equal height.
    list->setUniformItemSizes(true);
    list->setSelectionMode(QAbstractItemView::NoSelection);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setFrameShape(QFrame::NoFrame);
    list->setTextElideMode(Qt::ElideRight);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(12);
    list->setFont(mono);
    stack->addWidget(empty);
    stack->addWidget(list);
    // Shows the list as soon as the model has a row, else the placeholder. The placeholder is
    // fetched as stack->widget(0), a QWidget*, because QLabel* and QListView* have no common type
    // for the conditional; it must therefore stay the first widget added.
    const auto choose = [stack, list, model] { stack->setCurrentWidget(model->rowCount() ? list : stack->widget(0)); };
    // The model filled itself in its constructor, before the connections below exist, so the first
    // choice is made by hand.
    choose();
    QObject::connect(model, &QAbstractItemModel::rowsInserted, list, choose);
    QObject::connect(model, &QAbstractItemModel::rowsRemoved, list, choose);
    auto* card = new Card(QStringLiteral("receipt_long"), QStringLiteral("Sync-Protokoll"),
                          QStringLiteral("Nur Meldungen zur Verbindung und Übertragung."), box, parent);
    card->setObjectName(QStringLiteral("syncLogCard"));
    return card;
}

} // namespace app

#include "moc_sync_screen_widgets.cpp"
