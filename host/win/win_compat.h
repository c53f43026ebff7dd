#pragma once

// Declarations Debian's mingw-w64 10 headers lack. Each is guarded so that a full Windows
// SDK's own definition wins.
#include <windows.h>

#include <dwmapi.h>

#if defined(__MINGW32__) && !defined(DWMWA_USE_IMMERSIVE_DARK_MODE)
// An enumerator of DWMWINDOWATTRIBUTE since Windows 10 20H1.
#define DWMWA_USE_IMMERSIVE_DARK_MODE 20
#endif

#include <endpointvolume.h>

#ifndef AUDCLNT_S_NO_SINGLE_PROCESS
// IAudioSessionControl2::GetProcessId: the session spans several processes; the id is valid.
#define AUDCLNT_S_NO_SINGLE_PROCESS ((HRESULT)0x0889000DL)
#endif

#ifndef __IAudioMeterInformation_INTERFACE_DEFINED__
#define __IAudioMeterInformation_INTERFACE_DEFINED__
// The peak meter of an endpoint or a session; the headers above only forward-declare it.
MIDL_INTERFACE("C02216F6-8C67-4B5B-9D00-D008E73E0064")
IAudioMeterInformation : public IUnknown {
public:
    virtual HRESULT STDMETHODCALLTYPE GetPeakValue(float* peak) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMeteringChannelCount(UINT* channelCount) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetChannelsPeakValues(UINT32 channelCount, float* peakValues) = 0;
    virtual HRESULT STDMETHODCALLTYPE QueryHardwareSupport(DWORD* hardwareSupportMask) = 0;
};
#ifdef __CRT_UUID_DECL
__CRT_UUID_DECL(IAudioMeterInformation, 0xc02216f6, 0x8c67, 0x4b5b, 0x9d, 0x00, 0xd0, 0x08, 0xe7, 0x3e, 0x00, 0x64)
#endif
#endif
