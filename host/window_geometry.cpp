#include "window_geometry.h"

namespace host {

WindowGeometry initialWindowGeometry(unsigned dpi)
{
    const double scale = dpi / 96.0;
    const auto scaled = [scale](int value) { return static_cast<int>(value * scale); };
    return {scaled(10), scaled(10), scaled(1280), scaled(720)};
}

} // namespace host
