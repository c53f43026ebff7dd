#pragma once

#include "app_export.h"

#include <QFrame>

class QLabel;
class QVBoxLayout;

namespace app {

// The titled card every page is built of: header with a round icon avatar, title and
// subtitle, then the body.
class APP_EXPORT Card : public QFrame {
    Q_OBJECT
public:
    // `icon` names an icon of the icon font.
    Card(const QString& icon, const QString& title, const QString& subtitle, QWidget* body, QWidget* parent = nullptr);

    QWidget* body() const { return body_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* body_;
};

// The round avatar of a card header (radius 18) with its glyph at size 20.
class APP_EXPORT IconAvatar : public QWidget {
    Q_OBJECT
public:
    explicit IconAvatar(const QString& glyph, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {36, 36}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString glyph_;
};

} // namespace app
