// The reference for the scan benchmark: TagLib reads the tags and the audio properties
// (duration, bitrate) of every file named in a list, one path a line, in one process or
// split over several. Built only where TagLib is found; run by hand beside the scan:
//   bin/taglib_read LIST              (one process)
//   bin/taglib_read LIST 6            (six processes, each a sixth of the list)
#include <taglib/fileref.h>
#include <taglib/tag.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Reads every `step`-th file from `first` on; the sum keeps the reads from being dropped.
void readFiles(const std::vector<std::string>& paths, std::size_t first, std::size_t step)
{
    long files = 0;
    long withLength = 0;
    long long sum = 0;
    for (std::size_t i = first; i < paths.size(); i += step) {
        const TagLib::FileRef ref(paths[i].c_str(), true, TagLib::AudioProperties::Average);
        ++files;
        if (!ref.isNull() && ref.tag())
            sum += ref.tag()->title().size() + ref.tag()->artist().size() + ref.tag()->album().size();
        if (!ref.isNull() && ref.audioProperties()) {
            ++withLength;
            sum += ref.audioProperties()->lengthInMilliseconds() + ref.audioProperties()->bitrate();
        }
    }
    std::printf("%ld files, %ld with a length (%lld)\n", files, withLength, sum);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: taglib_read LIST [PROCESSES]\n");
        return 2;
    }
    std::vector<std::string> paths;
    {
        std::ifstream list(argv[1]);
        for (std::string path; std::getline(list, path);) {
            if (!path.empty())
                paths.push_back(path);
        }
    }
    const long processes = argc > 2 ? std::max(1L, std::strtol(argv[2], nullptr, 10)) : 1;
    if (processes == 1) {
        readFiles(paths, 0, 1);
        return 0;
    }
    std::fflush(stdout);
    for (long p = 0; p < processes; ++p) {
        const pid_t child = fork();
        if (child < 0)
            return 1;
        if (child == 0) {
            readFiles(paths, std::size_t(p), std::size_t(processes));
            std::fflush(stdout);
            _exit(0);
        }
    }
    int status = 0;
    while (wait(&status) > 0) {
    }
    return 0;
}
