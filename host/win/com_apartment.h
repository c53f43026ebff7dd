#pragma once

#include <objbase.h>

namespace host::win {

// COM for the UI thread, single-threaded apartment, for the program's whole run.
class ComApartment {
public:
    ComApartment() { CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
    ~ComApartment() { CoUninitialize(); }
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;
};

} // namespace host::win
