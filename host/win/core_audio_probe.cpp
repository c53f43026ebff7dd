/*
 * Reads peak levels and session data from Core Audio and keeps nothing between calls. Both probe
 * methods go through collectRenderSessions, which scans the default render endpoint of three roles
 * and has collectEndpointSessions merge the usable sessions into one list. measureSpeakingLevels
 * adds the microphone peak and hands the list to aggregateSessions, while collectSessions only
 * converts it to UTF-8. Failures shrink the result instead of being reported. COM must already be
 * initialised on the calling thread, because CoCreateInstance fails otherwise.
 */
#include "core_audio_probe.h"

#include "text_conversion.h"
#include "win_compat.h"

#include <audiopolicy.h>
#include <mmdeviceapi.h>

namespace host::win {

namespace {

// Releases the interface it holds when it goes out of scope.
template <class Interface>
class ComHolder {
public:
    ComHolder() = default;
    ~ComHolder() { reset(); }
    // A copy would release the same reference twice.
    ComHolder(const ComHolder&) = delete;
    ComHolder& operator=(const ComHolder&) = delete;

    Interface* get() const { return pointer_; }
    Interface* operator->() const { return pointer_; }
    explicit operator bool() const { return pointer_ != nullptr; }
    Interface** put()
    {
        // The call that receives this address overwrites the pointer without releasing it, so an
        // old reference has to go first.
        reset();
        return &pointer_;
    }
    void** putVoid() { return reinterpret_cast<void**>(put()); }
    void reset()
    {
        if (pointer_)
            pointer_->Release();
        pointer_ = nullptr;
    }

private:
    Interface* pointer_ = nullptr;
};

bool createEnumerator(ComHolder<IMMDeviceEnumerator>& enumerator)
{
    return SUCCEEDED(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                                      __uuidof(IMMDeviceEnumerator), enumerator.putVoid()))
           && enumerator;
}

void scanRenderEndpoints(IMMDeviceEnumerator* enumerator, std::uint32_t ownPid, SessionList& list)
{
    // One device can be the default for several roles; its sessions are then scanned again for
    // each of them, and it is left to mergeSession to combine the repeats.
    for (const ERole role : {eConsole, eMultimedia, eCommunications}) {
        ComHolder<IMMDevice> endpoint;
        if (SUCCEEDED(enumerator->GetDefaultAudioEndpoint(eRender, role, endpoint.put())) && endpoint)
            collectEndpointSessions(endpoint.get(), ownPid, list);
    }
}

// The capture endpoint's peak for the role; false when any step fails.
bool microphonePeak(IMMDeviceEnumerator* enumerator, ERole role, float& peak)
{
    ComHolder<IMMDevice> endpoint;
    if (FAILED(enumerator->GetDefaultAudioEndpoint(eCapture, role, endpoint.put())) || !endpoint)
        return false;
    ComHolder<IAudioMeterInformation> meter;
    if (FAILED(endpoint->Activate(__uuidof(IAudioMeterInformation), CLSCTX_ALL, nullptr, meter.putVoid())) || !meter)
        return false;
    return SUCCEEDED(meter->GetPeakValue(&peak));
}

} // namespace

std::wstring processExecutableName(std::uint32_t pid)
{
    // The limited right is enough for the image path and is granted for more processes than full
    // query access.
    const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process)
        return {};
    wchar_t path[260];
    // On entry the capacity in characters, on success the path's length without the terminator. A
    // path that does not fit makes the call fail and the name empty.
    DWORD length = 260;
    const BOOL read = QueryFullProcessImageNameW(process, 0, path, &length);
    CloseHandle(process);
    if (!read || length == 0 || length > 260)
        return {};
    return executableFromImagePath(std::wstring_view(path, length));
}

void collectEndpointSessions(IMMDevice* endpoint, std::uint32_t ownPid, SessionList& list)
{
    ComHolder<IAudioSessionManager2> manager;
    if (FAILED(endpoint->Activate(__uuidof(IAudioSessionManager2), CLSCTX_ALL, nullptr, manager.putVoid())) || !manager)
        return;
    ComHolder<IAudioSessionEnumerator> sessions;
    if (FAILED(manager->GetSessionEnumerator(sessions.put())) || !sessions)
        return;
    int count = 0;
    if (FAILED(sessions->GetCount(&count)))
        return;
    // A session that fails at a required step is skipped and the loop goes on with the next; only
    // the calls above give up the whole endpoint.
    for (int index = 0; index < count; ++index) {
        ComHolder<IAudioSessionControl> control;
        if (FAILED(sessions->GetSession(index, control.put())) || !control)
            continue;
        ComHolder<IAudioSessionControl2> control2;
        if (FAILED(control->QueryInterface(__uuidof(IAudioSessionControl2), control2.putVoid())) || !control2)
            continue;
        DWORD pid = 0;
        // AUDCLNT_S_NO_SINGLE_PROCESS is a success code: its id is used as it is.
        if (FAILED(control2->GetProcessId(&pid)) || !countsAsOtherProcess(pid, ownPid))
            continue;
        std::wstring executable = processExecutableName(pid);
        if (executable.empty())
            continue;
        ComHolder<IAudioMeterInformation> meter;
        if (FAILED(control->QueryInterface(__uuidof(IAudioMeterInformation), meter.putVoid())) || !meter)
            continue;
        float peak = 0;
        if (FAILED(meter->GetPeakValue(&peak)))
            continue;
        // If GetState fails, the session is still merged, as inactive, with the peak just read.
        AudioSessionState state = AudioSessionStateInactive;
        const bool active = SUCCEEDED(control->GetState(&state)) && state == AudioSessionStateActive;
        mergeSession(list, ownPid, pid, std::move(executable), peak, active);
    }
}

SessionList collectRenderSessions(std::uint32_t ownPid)
{
    SessionList list;
    ComHolder<IMMDeviceEnumerator> enumerator;
    if (createEnumerator(enumerator))
        scanRenderEndpoints(enumerator.get(), ownPid, list);
    return list;
}

SpeakingLevelsSample measureSpeakingLevels(std::uint32_t ownPid, const std::vector<std::wstring>& watched)
{
    SpeakingLevelsSample sample;
    {
        // The inner scope releases this enumerator before collectRenderSessions creates its own.
        ComHolder<IMMDeviceEnumerator> enumerator;
        if (createEnumerator(enumerator)) {
            float peak = 0;
            // The console role is tried only if a step fails for communications; a silent
            // microphone with peak 0 is a success and ends the search.
            if (microphonePeak(enumerator.get(), eCommunications, peak)
                || microphonePeak(enumerator.get(), eConsole, peak)) {
                sample.microphoneAvailable = true;
                sample.microphonePeak = clampPeak(peak);
            }
        }
    }
    aggregateSessions(collectRenderSessions(ownPid), watched, sample);
    return sample;
}

SpeakingLevelsSample CoreAudioProbe::measureLevels(const std::vector<std::string>& watched)
{
    std::vector<std::wstring> names;
    for (const std::string& name : watched) {
        std::wstring wide = utf8ToUtf16(name);
        // Names that convert to nothing are dropped, so {"a.exe", ""} is passed on as one entry.
        if (!wide.empty())
            names.push_back(std::move(wide));
    }
    return measureSpeakingLevels(GetCurrentProcessId(), names);
}

std::vector<AudioSessionInfo<char>> CoreAudioProbe::collectSessions()
{
    std::vector<AudioSessionInfo<char>> list;
    // The returned vector lives until the loop ends, so the references into it stay valid.
    for (AudioSessionInfo<wchar_t>& session : collectRenderSessions(GetCurrentProcessId())) {
        list.push_back({session.pid, utf16ToUtf8(session.executable), session.peak, session.active,
                        session.communication});
    }
    return list;
}

} // namespace host::win
