/*
 * Offers six menu entries that carry their star count as text, waits for the choice and passes it
 * to the library state as a number.
 */
#include "library/actions/track_rating.h"

#include "context/page_context.h"
#include "library/library_state.h"
#include "ui/dialog_actions.h"

#include <QMenu>
#include <QPointer>

#include <memory>

namespace app {

namespace {

QString starsCaption(int stars)
{
    return QString::number(stars) + (stars == 1 ? QStringLiteral(" Stern") : QStringLiteral(" Sterne"));
}

} // namespace

QCoro::Task<> showRatingMenu(PageContext& state, DesktopLibraryTrack track, QPoint globalPosition)
{
    const QPointer<PageContext> page(&state);
    // Owned here, so nothing else can delete it while it is awaited.
    const std::unique_ptr<QMenu> menu = std::make_unique<QMenu>();
    menu->addAction(QStringLiteral("Bewertung löschen"))->setData(QStringLiteral("0"));
    for (int stars = 1; stars <= 5; ++stars)
        menu->addAction(starsCaption(stars))->setData(QString::number(stars));
    auto choosing = popupMenuChoice(menu.get(), globalPosition);
    const QString choice = co_await choosing;
    // An empty choice sets nothing, whereas clearing the rating carries "0" and goes on. The page
    // is checked first because `state` is a plain reference that may no longer be valid after the
    // wait.
    if (choice.isEmpty() || !stillShown(page))
        co_return;
    auto setting = state.library().setTrackRating(std::move(track), choice.toInt());
    co_await setting;
}

} // namespace app
