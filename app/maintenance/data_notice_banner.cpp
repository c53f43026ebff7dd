/*
 * Shows the data notices of the maintenance state as a tinted strip, one notice per line. The
 * constructor builds the row and then calls refresh(), which needs the label to exist. Nothing
 * here listens for changes, so whoever changes the list has to call refresh() again.
 */
#include "maintenance/data_notice_banner.h"

#include "context/page_context.h"
#include "maintenance/maintenance_state.h"
#include "ui/icons.h"
#include "ui/settings_controls.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QLabel>

using namespace Qt::StringLiterals;

namespace app {

DataNoticeBanner::DataNoticeBanner(PageContext& page, QWidget* parent) : QFrame(parent), page_(page)
{
    setObjectName(u"dataNoticeBanner"_s);
    const ThemeColors& colors = themeColors();
    // The selector matches the object name set above, which keeps the tint off the child widgets.
    setStyleSheet(u"#dataNoticeBanner { background: %1; }"_s.arg(withAlpha(colors.error, 0.16).name(QColor::HexArgb)));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 8, 16, 8);
    row->setSpacing(10);
    row->addWidget(iconLabel(u"warning"_s, 20, colors.error, this), 0, Qt::AlignTop);
    text_ = textLabel(QString(), TextRole::BodyMedium, colors.onSurface, this);
    text_->setObjectName(u"dataNoticeText"_s);
    text_->setTextFormat(Qt::PlainText);
    text_->setWordWrap(true);
    row->addWidget(text_, 1);
    refresh();
}

void DataNoticeBanner::refresh()
{
    const QStringList& notices = page_.maintenance().dataNotices;
    setVisible(!notices.isEmpty());
    setTextIfChanged(text_, notices.join(u'\n'));
}

} // namespace app

#include "moc_data_notice_banner.cpp"
