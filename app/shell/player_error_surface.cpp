/*
 * Shows a centred error panel in place of a screen part whose construction threw. Callers hand
 * guardedBuild() a factory; on success they get its widget back, and on an exception the message
 * is logged and a PlayerErrorSurface carrying the same text is returned. Either way the caller can
 * place the result like an ordinary widget.
 */
#include "shell/player_error_surface.h"

#include "core/own_error.h"
#include "core/stack_trace.h"
#include "shell/ui_error_log.h"
#include "ui/icons.h"
#include "ui/theme.h"

#include <QLabel>
#include <QVBoxLayout>

#include <exception>

namespace app {

PlayerErrorSurface::PlayerErrorSurface(const QString& errorText, QWidget* parent)
    : QWidget(parent), errorText_(errorText)
{
    // A plain QWidget does not paint its Window colour when it has a parent, so the palette set
    // below shows only with this flag.
    setAutoFillBackground(true);
    QPalette surface = palette();
    surface.setColor(QPalette::Window, themeColors().surface);
    setPalette(surface);

    auto* outer = new QVBoxLayout(this);
    auto* column = new QWidget(this);
    column->setMaximumWidth(620);
    auto* layout = new QVBoxLayout(column);
    layout->setSpacing(12);

    auto* icon = new QLabel(QStringLiteral("error_outline"), column);
    icon->setFont(iconFont(42));
    icon->setAlignment(Qt::AlignCenter);
    QPalette iconPalette = icon->palette();
    iconPalette.setColor(QPalette::WindowText, themeColors().error);
    icon->setPalette(iconPalette);

    auto* title = new QLabel(QStringLiteral("Diese Ansicht konnte nicht geöffnet werden."), column);
    QFont titleFont = themeFont(TextRole::TitleLarge);
    titleFont.setPixelSize(20);
    titleFont.setWeight(QFont::ExtraBold);
    title->setFont(titleFont);
    title->setAlignment(Qt::AlignCenter);
    title->setWordWrap(true);

    auto* explanation = new QLabel(
        QStringLiteral("Die restliche Musikbibliothek bleibt unverändert. Starte den Player bitte einmal neu; "
                       "die technische Ursache wurde im Fehlerprotokoll gespeichert."),
        column);
    explanation->setAlignment(Qt::AlignCenter);
    explanation->setWordWrap(true);

    auto* error = new QLabel(errorText, column);
    error->setObjectName(QStringLiteral("errorText"));
    // Without this, QLabel would guess the format and could render an error text containing tags
    // as rich text.
    error->setTextFormat(Qt::PlainText);
    QFont errorFont = themeFont(TextRole::BodySmall);
    errorFont.setPixelSize(12);
    error->setFont(errorFont);
    error->setAlignment(Qt::AlignCenter);
    error->setWordWrap(true);
    error->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);

    layout->addWidget(icon);
    layout->addWidget(title);
    layout->addWidget(explanation);
    layout->addWidget(error);
    // Equal stretches above and below keep the column vertically centred.
    outer->addStretch();
    outer->addWidget(column, 0, Qt::AlignHCenter);
    outer->addStretch();
}

QWidget* guardedBuild(const std::function<QWidget*()>& factory, QWidget* parent)
{
    QString error;
    try {
        QWidget* built = factory();
        // A factory may return null, which is passed on as it is; without a parent argument the
        // widget keeps the one the factory gave it.
        if (built && parent)
            built->setParent(parent);
        return built;
    } catch (...) {
        error = errorMessage(std::current_exception());
    }
    // Runs after the try block, so an exception thrown from here on reaches the caller.
    writeUiErrorLog(error, captureStackTrace());
    return new PlayerErrorSurface(error, parent);
}

} // namespace app

#include "moc_player_error_surface.cpp"
