#pragma once

#include "app_export.h"

#include <QString>

#include <optional>

namespace app {

// The FFmpeg program shipped beside the executables (resources/bpm_decoder/ffmpeg, with
// ".exe" on Windows); none when the file is missing. The PATH is never searched.
// Tests pass their own base folder; the default is the program folder.
APP_EXPORT std::optional<QString> bundledFfmpegExecutable(const std::optional<QString>& baseFolder = std::nullopt);

// Tests point the default base folder elsewhere (a missing program, a stand-in); an empty
// text removes the override.
APP_EXPORT void setFfmpegBaseFolderOverride(const QString& folder);

} // namespace app
