#pragma once

#include "app_export.h"

#include <QByteArray>
#include <QFile>
#include <QIODevice>
#include <QString>

#include <functional>

namespace app {

// A request body of a prefix and the first `length` bytes of a file, read as it is sent.
// Random access, so the HTTP stack neither copies it into memory nor loses it on a resend.
// It yields exactly size() bytes: a longer file is cut, a file that ends early fails the
// read (and calls the failure hook, so the request can be aborted).
class APP_EXPORT FileSectionDevice : public QIODevice {
public:
    FileSectionDevice(QByteArray prefix, const QString& filePath, qint64 length);
    ~FileSectionDevice() override;

    static QString shortFileMessage();

    bool open(OpenMode mode) override;
    void close() override;
    bool isSequential() const override { return false; }
    qint64 size() const override { return prefix_.size() + length_; }
    bool seek(qint64 pos) override;
    bool reset() override { return seek(0); }

    bool failed() const { return !failure_.isEmpty(); }
    const QString& failure() const { return failure_; }
    // Called once, when a read fails.
    void setFailureHook(std::function<void()> hook) { failureHook_ = std::move(hook); }

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 maxSize) override;

private:
    qint64 fail(const QString& text);

    QByteArray prefix_;
    QFile file_;
    qint64 length_;
    QString failure_;
    std::function<void()> failureHook_;
};

} // namespace app
