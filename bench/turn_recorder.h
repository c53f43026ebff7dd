#pragma once

// An application that names what a long turn of the UI thread's event loop did, for benches
// that look for the UI thread's blocks.
#include "bench_support.h"

#include <QApplication>
#include <QStringList>

#include <algorithm>
#include <map>
#include <string_view>
#include <vector>

namespace bench {

// Names what a long turn did: the UI thread's CPU time in each event the loop delivered in it
// and in the widgets' paints within them, by class.
class TurnRecorder : public QApplication {
public:
    using QApplication::QApplication;

    void clear()
    {
        events_.clear();
        paints_.clear();
    }

    // "Class event-type ms" for each delivered event above half a millisecond, then the
    // costliest widget paints summed by class.
    QString describe() const
    {
        QStringList parts;
        for (const Spent& spent : events_)
            parts << QStringLiteral("%1 %2 %3 ms").arg(QString::fromLatin1(spent.className)).arg(spent.type).arg(spent.cpuMs, 0, 'f', 1);
        std::map<std::string_view, double> byClass;
        for (const Spent& spent : paints_)
            byClass[spent.className] += spent.cpuMs;
        std::vector<std::pair<double, std::string_view>> paints;
        for (const auto& [className, ms] : byClass)
            paints.emplace_back(ms, className);
        std::sort(paints.begin(), paints.end(), std::greater<>());
        QStringList painted;
        for (std::size_t i = 0; i < std::min<std::size_t>(6, paints.size()); ++i)
            painted << QStringLiteral("%1 %2 ms").arg(QString::fromLatin1(paints[i].second)).arg(paints[i].first, 0, 'f', 1);
        return parts.join(QStringLiteral(", ")) + QStringLiteral("; paints: ") + painted.join(QStringLiteral(", "));
    }

    bool notify(QObject* receiver, QEvent* event) override
    {
        const bool outer = depth_++ == 0;
        const bool paint = !outer && event->type() == QEvent::Paint;
        const char* className = receiver->metaObject()->className();
        const int type = event->type();
        const double start = outer || paint ? threadCpuMs() : 0;
        const bool handled = QApplication::notify(receiver, event);
        --depth_;
        if (outer || paint) {
            const double spent = threadCpuMs() - start;
            if (paint)
                paints_.push_back({className, type, spent});
            else if (spent > 0.5)
                events_.push_back({className, type, spent});
        }
        return handled;
    }

private:
    struct Spent {
        const char* className;
        int type;
        double cpuMs;
    };
    std::vector<Spent> events_;
    std::vector<Spent> paints_;
    int depth_ = 0;
};

} // namespace bench
