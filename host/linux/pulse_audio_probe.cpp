/*
 * Measures how loud the default microphone and other programs' playback are, through libpulse's
 * asynchronous calls on a threaded mainloop. Once the context is ready, server events lead to info
 * requests; the answers fill State's maps and open peak streams, whose read callbacks each feed a
 * PeakMeter. measureLevels and collectSessions lock the loop, read the meters and return without a
 * round trip to the server. The mainloop thread and the callers share State, so a caller holds the
 * loop's lock while it reads the maps and meters. A failed or ended context clears what was
 * learned, and a timer connects anew.
 */
#include "pulse_audio_probe.h"

#include <pulse/pulseaudio.h>

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <utility>

namespace host::pulse {

namespace {

// A server can announce any number of streams; beyond this many the rest go unmeasured.
constexpr std::size_t kMostSinkInputs = 256;
// In microseconds: 1000 * 1000 is one second, counted from the moment scheduleRetry runs.
constexpr pa_usec_t kRetryDelayUs = 1000 * 1000;

// The highest peak since each of the two kinds of call took the last one. A call that comes
// before the next record gets the last peak again rather than a false silence.
struct PeakMeter {
    float sinceLevels = 0;
    float sinceProcesses = 0;
    float last = 0;
    // Set by record and cleared by the matching take. False means that the maximum has been taken
    // already, so the next record replaces it instead of raising it.
    bool freshForLevels = false;
    bool freshForProcesses = false;

    // Records of 0.2, 0.7 and 0.3 make takeForLevels return 0.7; called again before the next
    // record, it returns last, 0.3. takeForProcesses still returns 0.7 after that, since its
    // maximum and flag are its own.
    void record(float peak)
    {
        last = peak;
        sinceLevels = freshForLevels ? std::max(sinceLevels, peak) : peak;
        sinceProcesses = freshForProcesses ? std::max(sinceProcesses, peak) : peak;
        freshForLevels = freshForProcesses = true;
    }
    float takeForLevels()
    {
        const float peak = freshForLevels ? sinceLevels : last;
        freshForLevels = false;
        return peak;
    }
    float takeForProcesses()
    {
        const float peak = freshForProcesses ? sinceProcesses : last;
        freshForProcesses = false;
        return peak;
    }
};

// A PEAK_DETECT record stream: the server sends one float per 40 ms, the peak of that span.
struct PeakStream {
    // An owned reference, released by close. The callbacks carry this object's address, so the
    // object must not move while the stream is open; its holders keep it in a unique_ptr.
    pa_stream* stream = nullptr;
    PeakMeter meter;
    bool ready = false;

    ~PeakStream() { close(); }

    // Takes the callbacks off first, so that disconnecting cannot call into an object that is
    // going away. A second call finds a null stream and does nothing, as when open fails and the
    // destructor runs later.
    void close()
    {
        if (!stream)
            return;
        pa_stream_set_read_callback(stream, nullptr, nullptr);
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        pa_stream_disconnect(stream);
        pa_stream_unref(stream);
        stream = nullptr;
        ready = false;
    }

    static void onRead(pa_stream* stream, size_t, void* userdata)
    {
        auto* self = static_cast<PeakStream*>(userdata);
        const void* data = nullptr;
        size_t bytes = 0;
        while (pa_stream_readable_size(stream) > 0) {
            if (pa_stream_peek(stream, &data, &bytes) < 0)
                return;
            // Zero bytes mean an empty buffer, which must not be dropped. Bytes with null data are
            // a hole in the recording: no peak is recorded for it, but it must still be dropped
            // below, or the next peek would return it again.
            if (bytes == 0)
                return;
            if (data) {
                const auto* samples = static_cast<const float*>(data);
                float peak = 0;
                for (size_t i = 0; i < bytes / sizeof(float); ++i)
                    peak = std::max(peak, std::fabs(samples[i]));
                self->meter.record(peak);
            }
            pa_stream_drop(stream);
        }
    }

    // Works in both directions: ready turns false again when the stream fails or ends, and
    // measureLevels then reports no microphone.
    static void onState(pa_stream* stream, void* userdata)
    {
        static_cast<PeakStream*>(userdata)->ready = pa_stream_get_state(stream) == PA_STREAM_READY;
    }

    // On `source` (a name or an index in decimal); for one sink input of a monitor when
    // `sinkInput` is given. False when the stream could not be made.
    bool open(pa_context* context, const std::string& source, uint32_t sinkInput)
    {
        // 25 mono samples a second make one every 1000 / 25 = 40 ms. Floats in native byte order
        // let onRead use the bytes as they are.
        static const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, 25, 1};
        stream = pa_stream_new(context, "Speaking Mode peak", &spec, nullptr);
        if (!stream)
            return false;
        // Limits the recording to this one sink input instead of the sink's whole mix. It has to
        // be set before the stream connects.
        if (sinkInput != PA_INVALID_INDEX)
            pa_stream_set_monitor_stream(stream, sinkInput);
        pa_stream_set_read_callback(stream, &PeakStream::onRead, this);
        pa_stream_set_state_callback(stream, &PeakStream::onState, this);
        pa_buffer_attr attributes{};
        // uint32_t(-1) leaves the buffer's maximum length to the server. A fragment of one float,
        // 4 bytes, asks for each peak by itself rather than in batches.
        attributes.maxlength = uint32_t(-1);
        attributes.fragsize = sizeof(float);
        // DONT_MOVE ties the stream to its source, so the server does not shift it elsewhere;
        // followPeaks and onSource open a new stream when the source has to change.
        const auto flags = pa_stream_flags_t(PA_STREAM_DONT_MOVE | PA_STREAM_PEAK_DETECT | PA_STREAM_ADJUST_LATENCY);
        if (pa_stream_connect_record(stream, source.c_str(), &attributes, flags) < 0) {
            close();
            return false;
        }
        // True means only that the request went out. The connection completes later, and onState
        // reports it.
        return true;
    }
};

// One playback stream of another program. sink is where it plays now, streamSink the sink whose
// monitor peaks was opened on; when the two differ, followPeaks tries to open a new stream.
struct SinkInput {
    std::uint64_t firstSeen = 0;
    std::uint32_t pid = 0;
    std::string executable;
    bool corked = false;
    std::uint32_t sink = PA_INVALID_INDEX;
    std::uint32_t streamSink = PA_INVALID_INDEX;
    std::unique_ptr<PeakStream> peaks;
};

// The whole text must be a number that fits 32 bits, else the result is 0: "1234" gives 1234,
// "12a" stops before the end and gives 0, and "4294967296" is out of range and gives 0.
std::uint32_t processId(const pa_proplist* properties)
{
    const char* text = pa_proplist_gets(properties, PA_PROP_APPLICATION_PROCESS_ID);
    if (!text)
        return 0;
    std::uint32_t pid = 0;
    const char* end = text + std::char_traits<char>::length(text);
    const auto [last, error] = std::from_chars(text, end, pid);
    return error == std::errc() && last == end ? pid : 0;
}

} // namespace

// The libpulse callbacks get this object's address as their user data, so it stays at one place on
// the heap, and the destructor has to silence them before it goes.
struct PulseAudioProbe::State {
    std::string server;
    std::uint32_t ownPid = 0;
    pa_threaded_mainloop* loop = nullptr;
    pa_mainloop_api* api = nullptr;
    pa_context* context = nullptr;
    pa_time_event* retry = nullptr;
    bool connected = false;

    std::map<std::uint32_t, std::uint32_t> sinkMonitors; // sink index → its monitor source
    std::map<std::uint32_t, SinkInput> inputs;
    // Not reset by forgetServer, so the numbers keep rising over reconnects.
    std::uint64_t nextSeen = 0;

    std::string defaultSource;
    std::uint32_t microphoneSource = PA_INVALID_INDEX;
    std::unique_ptr<PeakStream> microphone;

    // Everything below runs on the mainloop thread, or under its lock.

    void forgetServer()
    {
        // Clearing the inputs and the microphone closes their peak streams. Callers do this before
        // dropContext, while the streams' context is still connected.
        connected = false;
        inputs.clear();
        sinkMonitors.clear();
        microphone.reset();
        microphoneSource = PA_INVALID_INDEX;
        defaultSource.clear();
    }

    void dropContext()
    {
        if (!context)
            return;
        // Disconnecting changes the context's state. With the callback still set, onContextState
        // would run for it and schedule a retry nobody asked for.
        pa_context_set_state_callback(context, nullptr, nullptr);
        pa_context_set_subscribe_callback(context, nullptr, nullptr);
        pa_context_disconnect(context);
        pa_context_unref(context);
        context = nullptr;
    }

    void scheduleRetry()
    {
        // One timer at most: a failing connect can ask for a retry both here and through the state
        // callback.
        if (retry)
            return;
        timeval when{};
        pa_timeval_add(pa_gettimeofday(&when), kRetryDelayUs);
        retry = api->time_new(api, &when, &State::onRetry, this);
    }

    static void onRetry(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata)
    {
        auto* self = static_cast<State*>(userdata);
        self->api->time_free(self->retry);
        // Cleared before connect, because scheduleRetry does nothing while retry is set and a
        // connect that fails again would never be repeated.
        self->retry = nullptr;
        self->connect();
    }

    void connect()
    {
        forgetServer();
        dropContext();
        context = pa_context_new(api, "Zorvik's Music Player Speaking Mode");
        if (!context) {
            scheduleRetry();
            return;
        }
        pa_context_set_state_callback(context, &State::onContextState, this);
        // A null server name lets libpulse choose its default. NOAUTOSPAWN keeps it from starting
        // a daemon when none runs; the retry timer waits for one instead.
        if (pa_context_connect(context, server.empty() ? nullptr : server.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            scheduleRetry();
    }

    static void onContextState(pa_context* context, void* userdata)
    {
        auto* self = static_cast<State*>(userdata);
        switch (pa_context_get_state(context)) {
        case PA_CONTEXT_READY:
            self->connected = true;
            // The subscription is requested before the lists, so that something that changes while
            // they are being read still arrives as an event.
            pa_context_set_subscribe_callback(context, &State::onEvent, self);
            pa_operation_unref(pa_context_subscribe(
                context,
                pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SINK_INPUT
                                       | PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SERVER),
                nullptr, nullptr));
            // Sinks come before inputs, so that the monitors are normally known when followPeaks
            // needs them.
            self->unrefOperation(pa_context_get_sink_info_list(context, &State::onSink, self));
            self->unrefOperation(pa_context_get_sink_input_info_list(context, &State::onSinkInput, self));
            self->unrefOperation(pa_context_get_server_info(context, &State::onServer, self));
            break;
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED:
            // The context is let go by the retry, not inside its own callback.
            self->forgetServer();
            self->scheduleRetry();
            break;
        default:
            break;
        }
    }

    void unrefOperation(pa_operation* operation)
    {
        // Gives up only the reference; the request goes on and its callback still comes. Null
        // means that the request could not be made.
        if (operation)
            pa_operation_unref(operation);
    }

    static void onEvent(pa_context* context, pa_subscription_event_type_t type, uint32_t index, void* userdata)
    {
        auto* self = static_cast<State*>(userdata);
        const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
        const bool removed = (type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_REMOVE;
        switch (facility) {
        case PA_SUBSCRIPTION_EVENT_SINK_INPUT:
            // Erasing the entry also closes its peak stream. New and changed inputs take the same
            // path: both are asked for again in full.
            if (removed)
                self->inputs.erase(index);
            else
                self->unrefOperation(pa_context_get_sink_input_info(context, index, &State::onSinkInput, self));
            break;
        case PA_SUBSCRIPTION_EVENT_SINK:
            if (removed)
                self->sinkMonitors.erase(index);
            else
                self->unrefOperation(pa_context_get_sink_info_by_index(context, index, &State::onSink, self));
            break;
        case PA_SUBSCRIPTION_EVENT_SOURCE:
            if (removed && index == self->microphoneSource) {
                self->microphone.reset();
                self->microphoneSource = PA_INVALID_INDEX;
            }
            // A new or changed source may be the default one now, or no longer a plain one.
            self->unrefOperation(pa_context_get_server_info(context, &State::onServer, self));
            break;
        case PA_SUBSCRIPTION_EVENT_SERVER:
            self->unrefOperation(pa_context_get_server_info(context, &State::onServer, self));
            break;
        default:
            break;
        }
    }

    static void onSink(pa_context*, const pa_sink_info* info, int eol, void* userdata)
    {
        if (eol || !info)
            return;
        auto* self = static_cast<State*>(userdata);
        self->sinkMonitors[info->index] = info->monitor_source;
        // Inputs that were reported before their sink had no monitor to listen to; they get their
        // stream now.
        for (auto& [index, input] : self->inputs) {
            if (input.sink == info->index)
                self->followPeaks(index, input);
        }
    }

    static void onSinkInput(pa_context*, const pa_sink_input_info* info, int eol, void* userdata)
    {
        if (eol || !info)
            return;
        auto* self = static_cast<State*>(userdata);
        const std::uint32_t pid = processId(info->proplist);
        const char* binary = pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_PROCESS_BINARY);
        std::string executable = executableFromImagePath(std::string_view(binary ? binary : ""));
        // An input can lose its place here too, when a change event brings properties that no
        // longer qualify.
        if (!countsAsOtherProcess(pid, self->ownPid) || executable.empty()) {
            self->inputs.erase(info->index);
            return;
        }
        auto found = self->inputs.find(info->index);
        if (found == self->inputs.end()) {
            // The limit holds back new entries only; known inputs are still updated when the map
            // is full.
            if (self->inputs.size() >= kMostSinkInputs)
                return;
            found = self->inputs.emplace(info->index, SinkInput{}).first;
            found->second.firstSeen = self->nextSeen++;
        }
        SinkInput& input = found->second;
        input.pid = pid;
        input.executable = std::move(executable);
        input.corked = info->corked != 0;
        input.sink = info->sink;
        self->followPeaks(info->index, input);
    }

    // A peak stream on the monitor of the input's sink; again when the input moved.
    void followPeaks(std::uint32_t index, SinkInput& input)
    {
        // An input moved from sink 1 to sink 3 has streamSink 1 and sink 3, so it goes on to sink
        // 3's monitor. A mere change, such as corking, returns here and keeps the meter.
        if (input.peaks && input.streamSink == input.sink)
            return;
        const auto monitor = sinkMonitors.find(input.sink);
        if (monitor == sinkMonitors.end() || monitor->second == PA_INVALID_INDEX)
            return;
        auto peaks = std::make_unique<PeakStream>();
        if (!peaks->open(context, std::to_string(monitor->second), index))
            return;
        // Set only after a successful open, so that a failed one is tried again at the next event.
        // The assignment closes the stream on the former sink.
        input.peaks = std::move(peaks);
        input.streamSink = input.sink;
    }

    static void onServer(pa_context* context, const pa_server_info* info, void* userdata)
    {
        if (!info)
            return;
        auto* self = static_cast<State*>(userdata);
        self->defaultSource = info->default_source_name ? info->default_source_name : "";
        if (self->defaultSource.empty()) {
            self->microphone.reset();
            self->microphoneSource = PA_INVALID_INDEX;
            return;
        }
        self->unrefOperation(
            pa_context_get_source_info_by_name(context, self->defaultSource.c_str(), &State::onSource, self));
    }

    static void onSource(pa_context*, const pa_source_info* info, int eol, void* userdata)
    {
        auto* self = static_cast<State*>(userdata);
        if (eol < 0) {
            // The default source is gone.
            self->microphone.reset();
            self->microphoneSource = PA_INVALID_INDEX;
            return;
        }
        // The default may have changed while this request was under way; an answer about the
        // former one is ignored.
        if (eol || !info || info->name != self->defaultSource)
            return;
        // Another program's sound through a monitor is no microphone.
        if (info->monitor_of_sink != PA_INVALID_INDEX) {
            self->microphone.reset();
            self->microphoneSource = PA_INVALID_INDEX;
            return;
        }
        // Source events come for many reasons. Keeping the stream for the same source keeps its
        // meter's peaks.
        if (self->microphone && self->microphoneSource == info->index)
            return;
        self->microphone.reset();
        self->microphoneSource = PA_INVALID_INDEX;
        auto peaks = std::make_unique<PeakStream>();
        if (!peaks->open(self->context, info->name, PA_INVALID_INDEX))
            return;
        self->microphone = std::move(peaks);
        self->microphoneSource = info->index;
    }

    // `take` picks which of a meter's two maxima is read and used up. The map is ordered by server
    // index, so the entries are sorted by firstSeen first; an input without a stream counts with
    // peak 0.
    template <class Take>
    std::vector<AudioSessionInfo<char>> sessions(Take take)
    {
        std::vector<const SinkInput*> order;
        order.reserve(inputs.size());
        for (auto& [index, input] : inputs)
            order.push_back(&input);
        std::sort(order.begin(), order.end(),
                  [](const SinkInput* a, const SinkInput* b) { return a->firstSeen < b->firstSeen; });
        std::vector<AudioSessionInfo<char>> list;
        for (const SinkInput* input : order) {
            const float peak = input->peaks ? take(input->peaks->meter) : 0.0f;
            mergeSession(list, ownPid, input->pid, input->executable, peak, !input->corked);
        }
        return list;
    }
};

PulseAudioProbe::PulseAudioProbe(std::string server) : PulseAudioProbe(std::move(server), std::uint32_t(getpid())) {}

PulseAudioProbe::PulseAudioProbe(std::string server, std::uint32_t ownPid) : state_(std::make_unique<State>())
{
    state_->server = std::move(server);
    state_->ownPid = ownPid;
    state_->loop = pa_threaded_mainloop_new();
    if (!state_->loop)
        return;
    state_->api = pa_threaded_mainloop_get_api(state_->loop);
    pa_threaded_mainloop_set_name(state_->loop, "speaking-probe");
    // The loop is not running yet; the context is set up under the lock, and its callbacks begin
    // once the thread starts.
    pa_threaded_mainloop_lock(state_->loop);
    state_->connect();
    pa_threaded_mainloop_unlock(state_->loop);
    if (pa_threaded_mainloop_start(state_->loop) < 0) {
        pa_threaded_mainloop_lock(state_->loop);
        state_->forgetServer();
        state_->dropContext();
        pa_threaded_mainloop_unlock(state_->loop);
        pa_threaded_mainloop_free(state_->loop);
        // A null loop marks the probe as unusable: both measuring calls return empty results and
        // the destructor has nothing left to free.
        state_->loop = nullptr;
    }
}

PulseAudioProbe::~PulseAudioProbe()
{
    if (!state_->loop)
        return;
    pa_threaded_mainloop_lock(state_->loop);
    state_->forgetServer();
    if (state_->retry) {
        state_->api->time_free(state_->retry);
        state_->retry = nullptr;
    }
    state_->dropContext();
    // Stopping waits for the mainloop thread to end, and that thread needs the lock to finish, so
    // the lock must be released first.
    pa_threaded_mainloop_unlock(state_->loop);
    pa_threaded_mainloop_stop(state_->loop);
    pa_threaded_mainloop_free(state_->loop);
}

SpeakingLevelsSample PulseAudioProbe::measureLevels(const std::vector<std::string>& watched)
{
    SpeakingLevelsSample sample;
    if (!state_->loop)
        return sample;
    pa_threaded_mainloop_lock(state_->loop);
    if (state_->connected) {
        if (state_->microphone && state_->microphone->ready) {
            sample.microphoneAvailable = true;
            sample.microphonePeak = clampPeak(state_->microphone->meter.takeForLevels());
        }
        // Uses up the levels maxima only; collectSessions has its own, so the two can be called at
        // different rates without hiding peaks from each other.
        aggregateSessions(state_->sessions([](PeakMeter& meter) { return meter.takeForLevels(); }), watched, sample);
    }
    pa_threaded_mainloop_unlock(state_->loop);
    return sample;
}

std::vector<AudioSessionInfo<char>> PulseAudioProbe::collectSessions()
{
    if (!state_->loop)
        return {};
    pa_threaded_mainloop_lock(state_->loop);
    std::vector<AudioSessionInfo<char>> list;
    if (state_->connected)
        list = state_->sessions([](PeakMeter& meter) { return meter.takeForProcesses(); });
    pa_threaded_mainloop_unlock(state_->loop);
    return list;
}

} // namespace host::pulse
