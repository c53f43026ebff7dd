#pragma once

#include "app_export.h"

#include "ui/page_id.h"

#include "document/auto_playlist.h"
#include "document/desktop_library_track.h"
#include "document/music_playlist.h"
#include "document/radio_browser_station.h"
#include "library/mixes/generated_mix.h"
#include "ui/elided_label.h"
#include "ui/page_frame.h"

#include <QFrame>
#include <QList>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <optional>

class QBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace app {

class FlowLayout;
class RadioCard;
class SyncPageState;

// A rounded card that reports clicks. With double clicks enabled a single click waits for
// the platform's double-click interval, so a double click never also runs the single one.
class APP_EXPORT HomeClickCard : public QFrame {
    Q_OBJECT
public:
    explicit HomeClickCard(bool doubleClicks, QWidget* parent = nullptr);
    // What the deferred single click runs when its timer fires.
    void fireSingleClick();
    const QTimer& singleClickTimer() const { return singleClickTimer_; }

signals:
    void clicked();
    void doubleClicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    bool doubleClicks_;
    bool swallowRelease_ = false;
    QTimer singleClickTimer_;
};

// A card with a tinted icon tile, a title and a subtitle: the shortcuts and playlist cards.
class APP_EXPORT HomeTileCard : public HomeClickCard {
    Q_OBJECT
public:
    HomeTileCard(int width, const QString& title, const QString& subtitle, const QString& icon, const QColor& color,
                 QWidget* parent = nullptr);
    QString title() const;
    QString subtitle() const;
    void setSubtitle(const QString& subtitle);

private:
    ElidedLabel* title_;
    ElidedLabel* subtitle_;
};

class APP_EXPORT HomeTrackCard : public HomeClickCard {
    Q_OBJECT
public:
    static constexpr int kCoverSize = 128;
    static constexpr int kPadding = 10;
    static constexpr int kSpacing = 6;

    HomeTrackCard(SyncPageState& page, const DesktopLibraryTrack& track, QWidget* parent = nullptr);
    // The same for every card: the cover and a line each for title and artist.
    static int fixedHeight();
    const DesktopLibraryTrack& track() const { return track_; }
    QString titleText() const;
    QString artistText() const;

private:
    DesktopLibraryTrack track_;
    ElidedLabel* title_;
    ElidedLabel* artist_;
};

class APP_EXPORT HomeMixCard : public HomeClickCard {
    Q_OBJECT
public:
    HomeMixCard(const GeneratedMix& mix, QWidget* parent = nullptr);
    const GeneratedMix& mix() const { return mix_; }
    QString lineText() const;

private:
    GeneratedMix mix_;
    ElidedLabel* line_;
};

// A section title with, at the right, a text button when both label and action are given.
class APP_EXPORT HomeSectionHeader : public QWidget {
    Q_OBJECT
public:
    HomeSectionHeader(const QString& title, const QString& actionLabel = {}, std::function<void()> onAction = {},
                      QWidget* parent = nullptr);
    QString title() const;
    QPushButton* action() const { return action_; }

private:
    QLabel* title_;
    QPushButton* action_ = nullptr;
};

class APP_EXPORT HomeEmptyState : public QFrame {
    Q_OBJECT
public:
    HomeEmptyState(const QString& buttonLabel, std::function<void()> action, QWidget* parent = nullptr);
    QPushButton* button() const { return button_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPushButton* button_;
};

// The greeting card about the selected track.
class APP_EXPORT HomeHero : public QFrame {
    Q_OBJECT
public:
    static constexpr int kMargin = 28;
    static constexpr int kCompactBelow = 680;

    explicit HomeHero(SyncPageState& page, QWidget* parent = nullptr);
    void refresh();
    bool compact() const { return compact_; }
    QString overline() const;
    QString headline() const;
    QString subline() const;
    QPushButton* primaryButton() const { return primary_; }
    QPushButton* radioButton() const { return radio_; }
    QWidget* cover() const { return cover_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void arrange(bool compact);
    void rebuildCover();

    SyncPageState& page_;
    bool compact_ = false;
    bool arranged_ = false;
    std::optional<DesktopLibraryTrack> shownTrack_;
    bool coverBuilt_ = false;
    QBoxLayout* body_;
    QVBoxLayout* coverSlot_;
    QPointer<QWidget> cover_;
    QLabel* overline_;
    ElidedLabel* headline_;
    ElidedLabel* subline_;
    QPushButton* primary_;
    QPushButton* radio_;
};

// Page 16: a read-only dashboard refreshed in place from the page state.
class APP_EXPORT HomePage : public PageFrame {
    Q_OBJECT
public:
    explicit HomePage(SyncPageState& page, QWidget* parent = nullptr);
    void refresh() override;

    HomeHero* hero() const { return hero_; }
    const QList<HomeTileCard*>& shortcuts() const { return shortcuts_; }
    HomeSectionHeader* recentHeader() const { return recentHeader_; }
    QList<HomeTrackCard*> recentCards() const;
    HomeEmptyState* emptyState() const;
    QList<HomeMixCard*> mixCards() const;
    QList<HomeTileCard*> playlistCards() const;
    QList<RadioCard*> radioCards() const;
    // Titles of the section headers shown, top to bottom.
    QStringList sectionTitles() const;

private:
    void refreshRecent();
    void refreshMixes();
    void refreshPlaylists();
    void refreshFavorites();
    void navigate(PageId pageId);
    QWidget* section(QVBoxLayout* column);

    SyncPageState& page_;
    HomeHero* hero_;
    QList<HomeTileCard*> shortcuts_;
    HomeSectionHeader* recentHeader_;
    QWidget* recentBody_;
    QWidget* mixSection_;
    QWidget* mixBody_;
    QWidget* playlistSection_;
    QWidget* playlistBody_;
    QWidget* favoriteSection_;
    QWidget* favoriteBody_;

    // What the rebuilt rows were built from; a refresh rebuilds a row only when it changed.
    std::optional<quint64> recentRevision_;
    QStringList recentPaths_;
    QList<GeneratedMix> shownMixes_;
    bool mixesBuilt_ = false;
    std::optional<quint64> playlistRevision_;
    QList<MusicPlaylist> shownPlaylists_;
    QList<AutoPlaylist> shownAutoPlaylists_;
    std::optional<QList<RadioBrowserStation>> shownFavorites_;
};

} // namespace app
