/*
 * Tests the guarded pointer before mounted(), so a destroyed page yields false.
 */
#include "context/page_context.h"

namespace app {

PageContext::~PageContext() = default;

bool stillShown(const QPointer<PageContext>& page) { return page && page->mounted(); }

} // namespace app
