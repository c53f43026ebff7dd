#pragma once

// The converter room of tools: the target formats and FFmpeg command lines, the conversion
// run, the converter page, its screen and its track picker.

#include "app_export.h"

#include "tools/tool_option_field.h"
#include "ui/page_frame.h"

#include <QAbstractListModel>
#include <QListView>
#include <QStringList>
#include <QStyledItemDelegate>

#include <functional>

class QComboBox;
class QFrame;
class QLabel;
class QProgressBar;
class QPushButton;

namespace app {

class ElidedLabel;
class PageContext;

// The converter's queued files.
class APP_EXPORT ConverterFileModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;
    // Resets only for another list; the state's own list compares at once.
    void setFiles(const QStringList& files);
    const QStringList& files() const { return files_; }
    void setLocked(bool locked);
    bool locked() const { return locked_; }
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    QStringList files_;
    bool locked_ = false;
};

struct APP_EXPORT ConverterFileRow {
    static constexpr int kHeight = 40;
    static QRect removeRect(const QRect& row);
};

// Paints a row: audio icon, file name, the folder cut in its middle, the remove button.
class APP_EXPORT ConverterFileDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit ConverterFileDelegate(const ConverterFileModel& model, QObject* parent = nullptr);
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    const ConverterFileModel& model_;
};

// The list; a click on a row's remove button hands its row over.
class APP_EXPORT ConverterFileView : public QListView {
    Q_OBJECT
public:
    ConverterFileView(ConverterFileModel& model, std::function<void(int row)> remove, QWidget* parent = nullptr);
    // The remove button of the row, in viewport coordinates.
    QRect removeRectOf(int row) const;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    ConverterFileModel& model_;
    std::function<void(int)> remove_;
    int pressedRow_ = -1;
};

// The four drop-downs: side by side at fixed widths (wrapping) when more than 700 px are
// available, else one below the other at full width.
class APP_EXPORT ConverterOptionsBox : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWideAbove = 700;
    explicit ConverterOptionsBox(QWidget* parent = nullptr);
    // A labelled field of the given width when side by side.
    void addField(QWidget* field, int wideWidth);
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return place(width, false); }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {0, heightForWidth(width() > 0 ? width() : 400)}; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    int place(int width, bool apply) const;
    QList<QPair<QWidget*, int>> fields_;
};

// Page 23 "Audio-Konverter".
class APP_EXPORT AudioConverterPage : public PageFrame {
    Q_OBJECT
public:
    explicit AudioConverterPage(PageContext& page, QWidget* parent = nullptr);
    void refresh() override;

    QPushButton* browseButton() const { return browse_; }
    QPushButton* pickButton() const { return pick_; }
    QPushButton* clearButton() const { return clear_; }
    QLabel* emptyLabel() const { return empty_; }
    ConverterFileView* fileList() const { return view_; }
    QFrame* fileBox() const { return fileBox_; }
    QPushButton* folderButton() const { return folder_; }
    QPushButton* besideOriginalButton() const { return beside_; }
    ElidedLabel* targetLabel() const { return target_; }
    ConverterOptionsBox* optionsBox() const { return options_; }
    QComboBox* formatBox() const { return format_->box(); }
    QComboBox* qualityBox() const { return quality_->box(); }
    QLabel* qualityLabel() const { return quality_->label(); }
    QComboBox* sampleRateBox() const { return sampleRate_->box(); }
    QComboBox* channelsBox() const { return channels_->box(); }
    QLabel* descriptionLabel() const { return description_; }
    QWidget* progressBlock() const { return progressBlock_; }
    QProgressBar* progress() const { return bar_; }
    QLabel* countsLabel() const { return counts_; }
    ElidedLabel* currentLabel() const { return current_; }
    QPushButton* stopButton() const { return stop_; }
    QPushButton* problemsButton() const { return problems_; }
    QLabel* summaryLabel() const { return summary_; }
    QPushButton* startButton() const { return start_; }

private:
    PageContext& page_;
    QPushButton* browse_;
    QPushButton* pick_;
    QPushButton* clear_;
    QFrame* fileBox_;
    QLabel* empty_;
    ConverterFileModel* model_;
    ConverterFileView* view_;
    QPushButton* folder_;
    QPushButton* beside_;
    ElidedLabel* target_;
    ConverterOptionsBox* options_;
    ToolOptionField* format_;
    ToolOptionField* quality_;
    ToolOptionField* sampleRate_;
    ToolOptionField* channels_;
    QLabel* description_;
    QWidget* progressBlock_;
    QProgressBar* bar_;
    QLabel* counts_;
    ElidedLabel* current_;
    QPushButton* stop_;
    QLabel* summary_;
    QPushButton* problems_;
    QPushButton* start_;
};

// The sample-rate and channel choices: label and value.
struct ConverterChoice {
    QString label;
    QString value;
};
APP_EXPORT const QList<ConverterChoice>& converterSampleRateChoices();
APP_EXPORT const QList<ConverterChoice>& converterChannelChoices();

} // namespace app
