#pragma once

// The return addresses of the calling thread's stack. Qt-free, so the Windows lane compiles
// and tests it.
namespace app::win {

// Up to `capacity` addresses, leaving out this function and the `skip` frames above it;
// the count written.
int captureReturnAddresses(void** frames, int capacity, int skip);

} // namespace app::win
