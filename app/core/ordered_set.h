#pragma once

#include <QHash>
#include <QList>

#include <initializer_list>

namespace app {

// A set that iterates in insertion order with O(1) membership.
template<typename T>
class OrderedSet {
public:
    OrderedSet() = default;
    OrderedSet(std::initializer_list<T> items)
    {
        for (const T& item : items)
            insert(item);
    }

    // Returns false when the item was already present; the first position is kept.
    bool insert(const T& item)
    {
        if (index_.contains(item))
            return false;
        index_.insert(item, items_.size());
        items_.append(item);
        return true;
    }

    bool remove(const T& item)
    {
        const auto it = index_.constFind(item);
        if (it == index_.cend())
            return false;
        const qsizetype at = it.value();
        index_.erase(it);
        items_.removeAt(at);
        for (qsizetype i = at; i < items_.size(); ++i)
            index_[items_[i]] = i;
        return true;
    }

    void clear()
    {
        items_.clear();
        index_.clear();
    }

    bool contains(const T& item) const { return index_.contains(item); }
    qsizetype size() const { return items_.size(); }
    bool isEmpty() const { return items_.isEmpty(); }
    const QList<T>& items() const { return items_; }
    auto begin() const { return items_.cbegin(); }
    auto end() const { return items_.cend(); }

    // Sets are equal with the same items in the same order.
    bool operator==(const OrderedSet& other) const { return items_ == other.items_; }

private:
    QList<T> items_;
    QHash<T, qsizetype> index_;
};

// A map that iterates in insertion order with O(1) lookup. Assigning an existing key
// keeps its position.
template<typename K, typename V>
class OrderedMap {
public:
    struct Entry {
        K key;
        V value;
        bool operator==(const Entry&) const = default;
    };

    void insert(const K& key, const V& value)
    {
        const auto it = index_.constFind(key);
        if (it != index_.cend()) {
            entries_[it.value()].value = value;
            return;
        }
        index_.insert(key, entries_.size());
        entries_.append(Entry{key, value});
    }

    bool remove(const K& key)
    {
        const auto it = index_.constFind(key);
        if (it == index_.cend())
            return false;
        const qsizetype at = it.value();
        index_.erase(it);
        entries_.removeAt(at);
        for (qsizetype i = at; i < entries_.size(); ++i)
            index_[entries_[i].key] = i;
        return true;
    }

    void clear()
    {
        entries_.clear();
        index_.clear();
    }

    bool contains(const K& key) const { return index_.contains(key); }
    const V* find(const K& key) const
    {
        const auto it = index_.constFind(key);
        return it == index_.cend() ? nullptr : &entries_[it.value()].value;
    }
    // Position of the key in insertion order, or -1.
    qsizetype indexOf(const K& key) const { return index_.value(key, -1); }
    V value(const K& key, const V& fallback = V()) const
    {
        const V* found = find(key);
        return found ? *found : fallback;
    }
    qsizetype size() const { return entries_.size(); }
    bool isEmpty() const { return entries_.isEmpty(); }
    void reserve(qsizetype size)
    {
        entries_.reserve(size);
        index_.reserve(size);
    }
    const QList<Entry>& entries() const { return entries_; }
    auto begin() const { return entries_.cbegin(); }
    auto end() const { return entries_.cend(); }

    // JSON objects come back from Qt's reader in key order, so order does not take part.
    bool operator==(const OrderedMap& other) const
    {
        if (size() != other.size())
            return false;
        for (const Entry& entry : entries_) {
            const V* theirs = other.find(entry.key);
            if (!theirs || !(*theirs == entry.value))
                return false;
        }
        return true;
    }

private:
    QList<Entry> entries_;
    QHash<K, qsizetype> index_;
};

} // namespace app
