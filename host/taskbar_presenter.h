#pragma once

// What the taskbar channel asks of the platform: controls beside the taskbar button (Windows)
// or in the desktop's media controls (MPRIS on Linux). Plain C++, texts UTF-8.
#include <functional>
#include <optional>
#include <string>

namespace host {

// The fields of one "update" that came with a usable value; the others stay as they were.
struct TaskbarUpdate {
    std::optional<std::string> coverPath;
    std::optional<bool> isPlaying;
    std::optional<std::string> title;
    std::optional<std::string> artist;
    std::optional<double> volume;
};

class TaskbarPresenter {
public:
    // A button press: "previous", "playPause", "next", "volumeDown" or "volumeUp".
    using ActionSink = std::function<void(const std::string& action)>;

    virtual ~TaskbarPresenter() = default;
    virtual void setActionSink(ActionSink sink) = 0;
    // Sets the controls up if they are not yet; a failure is tried again at the next call.
    virtual void ensure() = 0;
    // Takes the fields given, ensures the controls and shows the state.
    virtual void apply(const TaskbarUpdate& update) = 0;
};

} // namespace host
