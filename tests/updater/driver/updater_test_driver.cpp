// The updater's run on the real Linux system, with a scripted message UI: each box is
// appended to the file named by ZORVIK_UPDATER_RECORD, and the question is answered by
// ZORVIK_UPDATER_ANSWER ("yes", anything else is No). ZORVIK_UPDATER_KILL_AT names a step of
// the install at which the process is killed, as kill -9 would.
#include "updater/core/install_journal.h"
#include "updater/core/updater_options.h"
#include "updater/core/updater_run.h"
#include "updater/linux/linux_system.h"

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

// One line per box: kind, caption and text separated by tabs; line breaks, tabs and
// backslashes escaped.
std::string escaped(const std::string& text)
{
    std::string result;
    for (const char c : text) {
        if (c == '\n')
            result += "\\n";
        else if (c == '\t')
            result += "\\t";
        else if (c == '\\')
            result += "\\\\";
        else
            result += c;
    }
    return result;
}

class ScriptedSystem : public updater::platform::LinuxSystem {
public:
    void showError(const std::string& caption, const std::string& text) override { record("error", caption, text); }
    bool askYesNo(const std::string& caption, const std::string& text) override
    {
        record("question", caption, text);
        const char* answer = std::getenv("ZORVIK_UPDATER_ANSWER");
        return answer && std::string(answer) == "yes";
    }

private:
    static void record(const char* kind, const std::string& caption, const std::string& text)
    {
        const char* path = std::getenv("ZORVIK_UPDATER_RECORD");
        if (!path)
            return;
        std::ofstream out(path, std::ios::app | std::ios::binary);
        out << kind << '\t' << escaped(caption) << '\t' << escaped(text) << '\n';
    }
};

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    if (const char* step = std::getenv("ZORVIK_UPDATER_KILL_AT")) {
        updater::setInstallStepHook([at = std::string(step)](const std::string& now) {
            if (now == at)
                std::raise(SIGKILL);
        });
    }
    ScriptedSystem system;
    return updater::runUpdater(updater::readUpdaterOptions(arguments), system);
}
