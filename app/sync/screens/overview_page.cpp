/*
 * Builds a summary view of the sync state once and afterwards only rewrites its texts. The
 * constructor creates the widgets, keeps pointers to those that change and ends with refresh(),
 * which reads SyncState from the page context and picks one headline case and one next-step case.
 * Each case sets a button's caption together with a target page, and the click handlers read that
 * target when the click comes. Nothing here listens for state changes, so later state shows only
 * after another call of refresh().
 */
#include "sync/screens/overview_page.h"

#include "context/page_context.h"
#include "sync/screens/sync_screen_values.h"
#include "sync/screens/sync_screen_widgets.h"
#include "sync/screens/sync_widgets.h"
#include "sync/sync_state.h"
#include "ui/card.h"
#include "ui/elided_label.h"
#include "ui/flow_box.h"
#include "ui/formatters.h"
#include "ui/icons.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace app {

namespace {

// The large head card with its colour gradient.
class HeroBox : public QFrame {
public:
    using QFrame::QFrame;

protected:
    // Paints the whole area itself without calling QFrame's own painting, so a frame style set on
    // this widget would not show. The gradient is built from the current rect() and theme colours
    // on every paint and so follows a resize without stored state.
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QLinearGradient gradient(rect().topLeft(), rect().bottomRight());
        gradient.setColorAt(0, withAlpha(themeColors().primary, 0.34));
        gradient.setColorAt(1, withAlpha(themeColors().primaryContainer, 0.22));
        // The painter's default pen would otherwise draw a thin outline around the rounded shape.
        painter.setPen(Qt::NoPen);
        painter.setBrush(gradient);
        painter.drawRoundedRect(QRectF(rect()), 22, 22);
    }
};

// The value starts empty and is filled by refresh(). The width is fixed, so a longer value can't
// push the neighbouring tiles: 360 for the device name, which is free text, and 230 for the tiles
// that hold counts.
MetricTile* overviewMetric(const QString& icon, const QString& label, bool wide, QWidget* parent)
{
    MetricTile* tile = metric(icon, label, QString(), parent);
    tile->setFixedWidth(wide ? 360 : 230);
    return tile;
}

// The caption stands for the whole button: when it is unchanged, icon and colour are left alone
// too. This works while a caption goes with one icon and one colour on a given button, so a new
// case needs a caption of its own.
void setButton(QPushButton* button, const QString& iconName, const QColor& color, const QString& text)
{
    // The comparison needs the converted text, because that is what the last call stored in the
    // button. The raw text could differ from it and force an update on every refresh.
    const QString literal = literalButtonText(text);
    if (button->text() == literal)
        return;
    button->setText(literal);
    button->setIcon(icon(iconName, 18, color));
}

} // namespace

// The base class gets a new empty widget, and everything is laid out inside content(). The widget
// pointers have no initial value in the class, so each must be set before the closing refresh()
// uses them.
OverviewPage::OverviewPage(PageContext& page, QWidget* parent) : PageFrame(new QWidget, parent), page_(page)
{
    setObjectName(QStringLiteral("overviewPage"));
    const ThemeColors& colors = themeColors();
    auto* column = new QVBoxLayout(content());
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(18);

    auto* hero = new HeroBox(content());
    hero->setObjectName(QStringLiteral("heroCard"));
    auto* heroRow = new QHBoxLayout(hero);
    heroRow->setContentsMargins(24, 22, 24, 22);
    heroRow->setSpacing(18);
    heroRow->addWidget(iconLabel(QStringLiteral("sync"), 48, colors.primary, hero), 0, Qt::AlignVCenter);
    auto* heroTexts = new QVBoxLayout;
    heroTexts->setSpacing(4);
    heroHeadline_ = new ElidedLabel(QString(), themeFont(TextRole::HeadlineLarge), 2, colors.onSurface, hero);
    heroHeadline_->setObjectName(QStringLiteral("heroHeadline"));
    heroLine_ = new ElidedLabel(QString(), themeFont(TextRole::BodyLarge), 2, colors.onSurfaceVariant, hero);
    heroLine_->setObjectName(QStringLiteral("heroLine"));
    heroTexts->addWidget(heroHeadline_);
    heroTexts->addWidget(heroLine_);
    heroRow->addLayout(heroTexts, 1);
    heroButton_ = filledButton(QStringLiteral("arrow_forward"), QString(), hero);
    heroButton_->setObjectName(QStringLiteral("heroButton"));
    // The lambda reads heroTarget_ at click time, so this one connection is enough however often
    // refresh() changes the target.
    connect(heroButton_, &QPushButton::clicked, &page_, [this] { page_.navigateTo(heroTarget_); });
    heroRow->addWidget(heroButton_, 0, Qt::AlignVCenter);
    column->addWidget(hero);

    auto* metrics = new FlowBox(content());
    device_ = overviewMetric(QStringLiteral("smartphone"), QStringLiteral("Verbundenes Gerät"), true, metrics);
    phoneSongs_ = overviewMetric(QStringLiteral("music_note"), QStringLiteral("Songs auf dem Handy"), false, metrics);
    phonePlaylists_ =
        overviewMetric(QStringLiteral("queue_music"), QStringLiteral("Playlists auf dem Handy"), false, metrics);
    selected_ = overviewMetric(QStringLiteral("library_add_check"), QStringLiteral("Ausgewählte Quellen"), false,
                               metrics);
    device_->setObjectName(QStringLiteral("metricDevice"));
    phoneSongs_->setObjectName(QStringLiteral("metricPhoneSongs"));
    phonePlaylists_->setObjectName(QStringLiteral("metricPhonePlaylists"));
    selected_->setObjectName(QStringLiteral("metricSelected"));
    for (MetricTile* tile : {device_, phoneSongs_, phonePlaylists_, selected_})
        metrics->add(tile);
    column->addWidget(metrics);

    auto* cards = new QHBoxLayout;
    cards->setSpacing(18);
    auto* nextBody = new QWidget;
    auto* nextRow = new QHBoxLayout(nextBody);
    nextRow->setContentsMargins(0, 0, 0, 0);
    nextButton_ = outlinedButton(QStringLiteral("arrow_forward"), QString(), nextBody);
    nextButton_->setObjectName(QStringLiteral("nextStepButton"));
    connect(nextButton_, &QPushButton::clicked, &page_, [this] { page_.navigateTo(nextTarget_); });
    nextRow->addWidget(nextButton_);
    // The stretch takes the spare width, so the button keeps its natural size at the left.
    nextRow->addStretch();
    nextStep_ = new Card(QStringLiteral("lightbulb"), QStringLiteral("Nächster Schritt"), QStringLiteral(" "),
                         nextBody, content());
    nextStep_->setObjectName(QStringLiteral("nextStepCard"));

    auto* summaryBody = new QWidget;
    auto* summaryRow = new QHBoxLayout(summaryBody);
    summaryRow->setContentsMargins(0, 0, 0, 0);
    summaryRow->setSpacing(8);
    needed_ = new SyncChip(QStringLiteral("fiber_new"), QString(), summaryBody);
    existing_ = new SyncChip(QStringLiteral("check"), QString(), summaryBody);
    conflicts_ = new SyncChip(QStringLiteral("warning_amber"), QString(), summaryBody);
    needed_->setObjectName(QStringLiteral("chipNeeded"));
    existing_->setObjectName(QStringLiteral("chipExisting"));
    conflicts_->setObjectName(QStringLiteral("chipConflicts"));
    summaryRow->addWidget(needed_);
    summaryRow->addWidget(existing_);
    summaryRow->addWidget(conflicts_);
    summaryRow->addStretch();
    summary_ = new Card(QStringLiteral("insights"), QStringLiteral("Letzter Abgleich"), QStringLiteral(" "),
                        summaryBody, content());
    summary_->setObjectName(QStringLiteral("summaryCard"));
    nextStep_->setMinimumWidth(0);
    summary_->setMinimumWidth(0);
    // Equal stretch gives both cards the same share of the row: of 1018 px, less the spacing of
    // 18, each gets 500, provided neither needs more.
    cards->addWidget(nextStep_, 1);
    cards->addWidget(summary_, 1);
    column->addLayout(cards);
    column->addStretch();
    refresh();
}

void OverviewPage::refresh()
{
    const SyncState& sync = page_.sync();
    const ThemeColors& colors = themeColors();
    QString headline;
    QString line;
    // A running sync is tested first, so it wins even where syncReady() would hold as well. With 3
    // of 12 songs done the line reads "3 von 12 Songs verarbeitet."
    if (sync.syncRunning) {
        headline = QStringLiteral("Synchronisierung läuft");
        line = QString::number(sync.processedSongs) + QStringLiteral(" von ") + QString::number(sync.syncSongTotal())
            + QStringLiteral(" Songs verarbeitet.");
        setButton(heroButton_, QStringLiteral("visibility"), colors.onPrimary, QStringLiteral("Fortschritt ansehen"));
        heroTarget_ = PageId::Sync;
    } else if (syncReady(sync)) {
        headline = QStringLiteral("Bereit für den nächsten Sync");
        line = QStringLiteral("Dein Handy und deine Musikquellen sind vorbereitet.");
        setButton(heroButton_, QStringLiteral("arrow_forward"), colors.onPrimary, QStringLiteral("Zum Sync"));
        heroTarget_ = PageId::Sync;
    } else {
        headline = QStringLiteral("Musik mit deinem Handy verbinden");
        line = QStringLiteral("Verbinde zuerst dein Handy und wähle danach die Musik aus.");
        setButton(heroButton_, QStringLiteral("arrow_forward"), colors.onPrimary, QStringLiteral("Handy verbinden"));
        heroTarget_ = sync.phoneConnected ? PageId::Sync : PageId::Devices;
    }
    // Writing only a changed text spares the label needless layout and repaint work.
    if (heroHeadline_->text() != headline)
        heroHeadline_->setText(headline);
    if (heroLine_->text() != line)
        heroLine_->setText(line);

    device_->setValue(sync.phoneConnected ? sync.phoneAppName : QStringLiteral("Kein Gerät verbunden"));
    phoneSongs_->setValue(QString::number(sync.phoneTrackCount));
    phonePlaylists_->setValue(QString::number(sync.phonePlaylistCount));
    selected_->setValue(QString::number(sync.syncSongs.size()) + QStringLiteral(" Songs"));

    // The tests follow the user's steps, independently of the headline case above. Without a phone
    // the selection isn't looked at, so 5 chosen songs still lead to the devices page; only a
    // connected phone with a non-empty selection reaches the last case.
    if (!sync.phoneConnected) {
        setCardTexts(*nextStep_, QStringLiteral("Nächster Schritt"),
                     QStringLiteral("Starte den PC-Sync in der Android-App und verbinde dein Handy."));
        setButton(nextButton_, QStringLiteral("arrow_forward"), colors.primary, QStringLiteral("Zu Geräten"));
        nextTarget_ = PageId::Devices;
    } else if (sync.syncSongs.isEmpty()) {
        setCardTexts(*nextStep_, QStringLiteral("Nächster Schritt"), QStringLiteral("Wähle Musik für den nächsten Sync."));
        setButton(nextButton_, QStringLiteral("arrow_forward"), colors.primary, QStringLiteral("Quellen auswählen"));
        nextTarget_ = PageId::SyncSources;
    } else {
        setCardTexts(*nextStep_, QStringLiteral("Nächster Schritt"),
                     QStringLiteral("Starte den Abgleich und übertrage nur fehlende Songs."));
        setButton(nextButton_, QStringLiteral("arrow_forward"), colors.primary, QStringLiteral("Synchronisieren"));
        nextTarget_ = PageId::Sync;
    }

    // The session id selects only the sentence. The three counts below are written in both cases
    // from whatever the state holds.
    setCardTexts(*summary_, QStringLiteral("Letzter Abgleich"),
                 sync.syncSessionId.isEmpty() ? QStringLiteral("Noch kein Abgleich vorbereitet.")
                                              : QStringLiteral("Die Auswahl wurde mit dem Handy verglichen."));
    needed_->setText(QStringLiteral("Neu: ") + QString::number(sync.neededSongCount));
    existing_->setText(QStringLiteral("Vorhanden: ") + QString::number(sync.skipCount));
    conflicts_->setText(QStringLiteral("Konflikte: ") + QString::number(sync.conflictCount));
}

} // namespace app

#include "moc_overview_page.cpp"
