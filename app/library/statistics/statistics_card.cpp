/*
 * Builds the card with the listening statistics: a period control, a row of chips and four ranked
 * lists in two pairs. A chosen segment only writes the period into the library state.
 * StatisticsView::refresh() then reads the period and the current statistics back from that state
 * and fills the chips and lists. The view keeps the statistics it last showed, so a repeated
 * refresh with the same object stops early. statisticsCard() wires the view up by appending its
 * refresh to the caller's refreshers.
 */
#include "library/statistics/statistics_card.h"

#include "context/page_context.h"
#include "library/library_state.h"
#include "library/statistics/listening_statistics.h"
#include "library/statistics/ranked_list_view.h"
#include "ui/card.h"
#include "ui/flow_layout.h"
#include "ui/page_frame.h"
#include "ui/segmented_control.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <memory>

namespace app {

namespace {

constexpr int kColumnGap = 28;

// One ranked list: its name, and its rows or the text of an empty list.
struct RankedColumn {
    QWidget* widget = nullptr;
    QLabel* empty = nullptr;
    RankedListView* view = nullptr;

    // One isEmpty() test drives both visibilities, so the placeholder text and the list are never
    // shown together.
    void show(const QList<RankedEntry>& entries) const
    {
        view->setEntries(entries);
        empty->setVisible(entries.isEmpty());
        view->setVisible(!entries.isEmpty());
    }
};

RankedColumn rankedColumn(const QString& objectName, const QString& title)
{
    RankedColumn column;
    QVBoxLayout* layout = nullptr;
    // Fills in layout, which is null until then. The app:: is needed because the local variable
    // column hides the function of that name.
    column.widget = app::column(layout, 6);
    column.widget->setObjectName(objectName);
    // Both columns of a row share its width equally, whatever their content asks for.
    column.widget->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    layout->addWidget(textLabel(title, TextRole::TitleSmall, themeColors().onSurface, column.widget, false));
    column.empty = textLabel(QStringLiteral("Noch keine Wiedergaben."), TextRole::BodyMedium,
                             themeColors().onSurfaceVariant, column.widget);
    layout->addWidget(column.empty);
    column.view = new RankedListView(column.widget);
    layout->addWidget(column.view);
    // Keeps the title and rows at the top when the neighbouring column is taller.
    layout->addStretch();
    return column;
}

// The row is returned without a parent; the caller must add it to a layout, which then owns it.
QHBoxLayout* pairRow(const RankedColumn& left, const RankedColumn& right)
{
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(kColumnGap);
    row->addWidget(left.widget, 1);
    row->addWidget(right.widget, 1);
    return row;
}

// The card's body; it keeps what it shows, so an unchanged result costs nothing.
class StatisticsView : public QWidget {
public:
    // The page is held by reference and has to outlive the view.
    explicit StatisticsView(PageContext& page) : page_(page)
    {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(14);

        // The segments in the order of StatisticsPeriod.
        period_ = new SegmentedControl(
            {QStringLiteral("7 Tage"), QStringLiteral("30 Tage"), QStringLiteral("1 Jahr"), QStringLiteral("Alles")},
            this);
        period_->setObjectName(QStringLiteral("statisticsPeriod"));
        // The index is cast straight to the enum, so a reordered segment list would store the
        // wrong period. The lists themselves change with the next refresh().
        connect(period_, &SegmentedControl::segmentChosen, this, [this](int index) {
            const auto period = StatisticsPeriod(index);
            page_.setState([this, period] { page_.library().statisticsPeriod = period; });
        });
        layout->addWidget(period_);

        chips_ = new QWidget(this);
        chips_->setObjectName(QStringLiteral("statisticsChips"));
        chipLayout_ = new FlowLayout(chips_, 8, 8);
        layout->addWidget(chips_);

        artists_ = rankedColumn(QStringLiteral("statisticsTopArtists"), QStringLiteral("Top-Interpreten"));
        genres_ = rankedColumn(QStringLiteral("statisticsTopGenres"), QStringLiteral("Top-Genres"));
        albums_ = rankedColumn(QStringLiteral("statisticsTopAlbums"), QStringLiteral("Top-Alben"));
        titles_ = rankedColumn(QStringLiteral("statisticsTopTitles"), QStringLiteral("Meistgehörte Titel"));
        layout->addLayout(pairRow(artists_, genres_));
        layout->addLayout(pairRow(albums_, titles_));
    }

    void refresh()
    {
        const LibraryState& library = page_.library();
        // Set before the early return below, so the control follows the state even when the
        // statistics object is the same.
        period_->setSelectedIndex(int(library.statisticsPeriod));
        const std::shared_ptr<const ListeningStatistics> statistics = library.currentListeningStatistics();
        // Compares the pointers, not the contents. As shown_ shares ownership of the old object, a
        // new result cannot turn up at the same address and be taken for it.
        if (statistics == shown_)
            return;
        // Must run while shown_ still holds the previous result. Chips are recreated, so equal
        // ones are left in place.
        if (!shown_ || shown_->chips != statistics->chips)
            showChips(statistics->chips);
        artists_.show(statistics->topArtists);
        genres_.show(statistics->topGenres);
        albums_.show(statistics->topAlbums);
        titles_.show(statistics->mostPlayedTitles);
        shown_ = statistics;
    }

private:
    void showChips(const QList<StatisticsChip>& chips)
    {
        // Deleting a layout item does not delete its widget, so both are deleted. takeAt(0)
        // returns null once the layout is empty, which ends the loop.
        while (QLayoutItem* item = chipLayout_->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        for (const StatisticsChip& chip : chips)
            chipLayout_->addWidget(new Chip(chip.icon, chip.text, chips_));
    }

    PageContext& page_;
    SegmentedControl* period_ = nullptr;
    QWidget* chips_ = nullptr;
    FlowLayout* chipLayout_ = nullptr;
    RankedColumn artists_;
    RankedColumn genres_;
    RankedColumn albums_;
    RankedColumn titles_;
    std::shared_ptr<const ListeningStatistics> shown_;
};

} // namespace

QWidget* statisticsCard(PageContext& page, SettingsRefreshers& refreshers)
{
    auto* view = new StatisticsView(page);
    // The card is built without figures; they arrive when the refreshers run. The lambda holds a
    // bare pointer, so it must not run after the view is gone.
    refreshers.append([view] { view->refresh(); });
    return new Card(QStringLiteral("insights"), QStringLiteral("Dein Hörprofil"),
                    QStringLiteral("Zeitbasierte Auswertung deiner echten Hörereignisse und deiner Mediathek."), view);
}

} // namespace app
