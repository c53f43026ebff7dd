#pragma once

#include "app_export.h"

#include "playback/speaking/speaking_mode_native.h"

#include <QDialog>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>

class QCheckBox;
class QLabel;
class QPushButton;

namespace app {

class PageContext;

// "Programme gezielt überwachen": which programs count as other sound. It works on its own
// choice, which starts as the stored names and is stored only by "Auswahl speichern"; stored
// names of programs that are not running have no row and stay chosen.
class APP_EXPORT SpeakingProcessDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int kWidth = 560;
    static constexpr int kListHeight = 310;

    // The programs as the host listed them, read once.
    SpeakingProcessDialog(PageContext& page, QList<SpeakingModeProcess> processes, QWidget* parent = nullptr);

    // "PID 123  ·  Kommunikations-App  ·  Audio-Session aktiv  ·  42 % Pegel".
    static QString subtitle(const SpeakingModeProcess& process);

    void refresh();

    const QSet<QString>& choice() const { return choice_; }
    // One box per listed program, in the list's order; none when the host listed none.
    const QList<QCheckBox*>& rowBoxes() const { return boxes_; }
    QLabel* emptyLabel() const { return empty_; }
    QPushButton* clearButton() const { return clearButton_; }
    QPushButton* cancelButton() const { return cancelButton_; }
    QPushButton* saveButton() const { return saveButton_; }

private:
    void toggle(const QString& executable, bool chosen);
    void save();

    QPointer<PageContext> page_;
    QList<SpeakingModeProcess> processes_;
    QSet<QString> choice_;
    QList<QCheckBox*> boxes_;
    QLabel* empty_ = nullptr;
    QPushButton* clearButton_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
    QPushButton* saveButton_ = nullptr;
};

} // namespace app
