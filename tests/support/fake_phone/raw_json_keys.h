// The member order of JSON objects as written in the raw text (Qt's reader sorts keys).
// Only for text that Qt's reader already accepted.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

namespace fakephone {

class RawJsonKeys {
public:
    static RawJsonKeys parse(const QByteArray& text);

    // The keys of this object, in text order (empty for other values).
    const QStringList& keys() const { return m_keys; }
    // The member of an object, or an empty node.
    const RawJsonKeys& member(const QString& key) const;
    // The elements of an array.
    const QList<RawJsonKeys>& items() const { return m_items; }

private:
    static RawJsonKeys value(const QByteArray& text, int& pos);

    QStringList m_keys;
    QList<RawJsonKeys> m_members;
    QList<RawJsonKeys> m_items;
};

} // namespace fakephone
