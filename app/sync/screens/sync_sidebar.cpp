/*
 * Provides the sync parts of the window's frame: a menu group header, a pill for the phone
 * connection and a strip for a running sync. They are built once and then brought up to date by a
 * refresh, which reads the page's state and pushes texts, colours and flags into the widgets.
 * Clicks go the other way, through the PageContext, and do not change the widgets directly.
 */
#include "sync/screens/sync_sidebar.h"

#include "context/page_context.h"
#include "sync/sync_state.h"
#include "ui/elided_label.h"
#include "ui/group_header.h"
#include "ui/icons.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>

namespace app {

namespace {
const QColor kConnected(0x4C, 0xD9, 0x7B);
const QColor kDisconnected(0xFF, 0xA7, 0x26);
} // namespace

GroupHeader* syncMenuHeader(PageContext& page, QWidget* parent)
{
    auto* header = new GroupHeader(QStringLiteral("sync"), QStringLiteral("Synchronisieren"), parent);
    // The click only flips the flag inside setState; the header follows when refreshSyncMenuHeader
    // next reads it. The page is the context object, so the connection ends with it and the
    // captured reference is not used afterwards.
    QObject::connect(header, &GroupHeader::clicked, &page,
                     [&page] { page.setState([&page] { page.syncMenuExpanded = !page.syncMenuExpanded; }); });
    refreshSyncMenuHeader(*header, page);
    return header;
}

void refreshSyncMenuHeader(GroupHeader& header, const PageContext& page)
{
    header.setExpanded(page.syncMenuExpanded);
    // Relies on pageNumber giving the sync pages one unbroken run from SyncOverview to
    // SyncActivity, both ends included; another page numbered between them would light up this
    // group too.
    header.setHighlighted(pageNumber(page.pageId) >= pageNumber(PageId::SyncOverview)
                          && pageNumber(page.pageId) <= pageNumber(PageId::SyncActivity));
}

ConnectionIndicator::ConnectionIndicator(QWidget* parent) : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(8);
    icon_ = new QLabel(this);
    icon_->setFont(iconFont(18));
    icon_->setFixedSize(18, 18);
    QFont font = themeFont(TextRole::BodyMedium);
    font.setWeight(QFont::DemiBold);
    text_ = new ElidedLabel(QString(), font, 1, kDisconnected, this);
    text_->setObjectName(QStringLiteral("connectionText"));
    text_->setMaximumWidth(kMaxTextWidth);
    text_->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    row->addWidget(icon_);
    row->addWidget(text_);
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
}

QString ConnectionIndicator::text() const { return text_->text(); }

// Repeats the cut for the label's present font and width, so the answer changes with the layout;
// value(0) gives an empty string if no line comes back.
QString ConnectionIndicator::shownText() const
{
    return elidedLines(text_->text(), text_->font(), 1, text_->width()).value(0);
}

void ConnectionIndicator::refresh(const PageContext& page)
{
    const SyncState& sync = page.sync();
    accent_ = sync.phoneConnected ? kConnected : kDisconnected;
    icon_->setText(sync.phoneConnected ? QStringLiteral("link") : QStringLiteral("link_off"));
    const QString text = sync.phoneConnected ? QStringLiteral("Verbunden mit ") + sync.phoneAppName
                                             : QStringLiteral("Kein Handy verbunden");
    text_->setText(text);
    text_->setColor(accent_);
    QPalette p = icon_->palette();
    p.setColor(QPalette::WindowText, accent_);
    icon_->setPalette(p);
    // Fill and border are painted from accent_ in paintEvent, so the pill itself needs a repaint
    // besides its labels.
    update();
}

void ConnectionIndicator::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = accent_;
    fill.setAlphaF(0.12f);
    QColor border = accent_;
    border.setAlphaF(0.38f);
    painter.setPen(QPen(border, 1));
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
}

ConnectionIndicator* connectionIndicator(QWidget* parent) { return new ConnectionIndicator(parent); }

SyncBanner::SyncBanner(PageContext& page, QWidget* parent) : QWidget(parent), page_(page)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(20, 6, 20, 6);
    auto* spinner = new QProgressBar(this);
    // An empty range puts the bar into its busy mode, moving without a percentage.
    spinner->setRange(0, 0);
    spinner->setFixedSize(60, 6);
    spinner->setTextVisible(false);
    text_ = new QLabel(this);
    text_->setTextFormat(Qt::PlainText);
    auto* details = new QPushButton(QStringLiteral("Details"), this);
    details->setFlat(true);
    connect(details, &QPushButton::clicked, &page_, [this] { page_.showPage(PageId::SyncActivity); });
    row->addWidget(spinner);
    row->addWidget(text_, 1);
    row->addWidget(details);
    refresh();
}

void SyncBanner::refresh()
{
    const SyncState& sync = page_.sync();
    QString text = QStringLiteral("Sync läuft: %1 von %2 Songs").arg(sync.processedSongs).arg(sync.syncSongTotal());
    // The detail is added after arg has filled the placeholders, so a "%1" inside it stays as
    // written.
    if (!sync.syncDetail.isEmpty())
        text += QStringLiteral(" · ") + sync.syncDetail;
    // Cut to the label's width at this moment, with 100 px as the least, so a label not yet laid
    // out still gets text. The tooltip keeps the whole line.
    text_->setText(text_->fontMetrics().elidedText(text, Qt::ElideRight, qMax(100, text_->width())));
    text_->setToolTip(text);
}

void SyncBanner::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QColor fill = themeColors().primary;
    fill.setAlphaF(0.16f);
    painter.fillRect(rect(), fill);
}

SyncBanner* syncBanner(PageContext& page, QWidget* parent) { return new SyncBanner(page, parent); }

} // namespace app

#include "moc_sync_sidebar.cpp"
