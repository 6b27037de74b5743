#include "desktop/wayland/cursor_stream.h"

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <unistd.h>

#include <boost/asio/post.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace tandrel::wayland {

namespace asio = boost::asio;

struct cursorStream {
    cursorEvents ev;
    pw_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    pw_stream* stream = nullptr;
    spa_hook coreHook{};
    spa_hook streamHook{};
    std::unique_ptr<asio::posix::stream_descriptor> sock;
    bool closed = false;
    bool wasStreaming = false;
    std::optional<point> last;
    bool lastKnown = false;

    ~cursorStream();
};

namespace {

// The widest cursor bitmap offered: mutter leaves the cursor out of the metadata altogether
// when the largest size offered is smaller than its cursor (256x256 was seen to fail).
constexpr std::uint32_t maxBitmap = 1024;

constexpr std::size_t cursorMetaSize(std::uint32_t w, std::uint32_t h) {
    return sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap) + std::size_t{w} * h * 4;
}

void ensurePipewire() {
    static std::once_flag once;
    std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

// Tells of the end once, after the current PipeWire callback has returned (the stream is
// then torn down outside of PipeWire's own call stack).
void fail(cursorStream& s, const std::string& why) {
    if (s.closed) return;
    s.closed = true;
    auto gone = std::move(s.ev.gone);
    s.ev = {};
    if (gone && s.sock) asio::post(s.sock->get_executor(), [gone, why] { gone(why); });
}

void onCoreError(void* data, std::uint32_t id, int, int res, const char* message) {
    auto& s = *static_cast<cursorStream*>(data);
    if (id == PW_ID_CORE)
        fail(s, std::string("PipeWire went away (") + (message ? message : std::strerror(-res)) + ")");
}

const pw_core_events coreEvents = [] {
    pw_core_events e{};
    e.version = PW_VERSION_CORE_EVENTS;
    e.error = onCoreError;
    return e;
}();

void onState(void* data, pw_stream_state, pw_stream_state state, const char* error) {
    auto& s = *static_cast<cursorStream*>(data);
    if (state == PW_STREAM_STATE_STREAMING || state == PW_STREAM_STATE_PAUSED) s.wasStreaming = true;
    if (state == PW_STREAM_STATE_ERROR)
        fail(s, std::string("the screen-cast stream failed (") + (error ? error : "") + ")");
    else if (state == PW_STREAM_STATE_UNCONNECTED && s.wasStreaming)
        fail(s, "the screen-cast stream ended");
}

void onParamChanged(void* data, std::uint32_t id, const spa_pod* param) {
    auto& s = *static_cast<cursorStream*>(data);
    if (id != SPA_PARAM_Format || !param) return;
    spa_video_info_raw info{};
    if (spa_format_video_raw_parse(param, &info) < 0) return;
    if (s.ev.sized)
        s.ev.sized(static_cast<std::int32_t>(info.size.width), static_cast<std::int32_t>(info.size.height));

    std::uint8_t buf[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buf, sizeof buf);
    const spa_pod* params[3];
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers,
        SPA_PARAM_BUFFERS_buffers, SPA_POD_CHOICE_RANGE_Int(4, 2, 16),
        SPA_PARAM_BUFFERS_dataType,
        SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))));
    params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
        SPA_POD_Id(SPA_META_Header), SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header))));
    params[2] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
        SPA_POD_Id(SPA_META_Cursor), SPA_PARAM_META_size,
        SPA_POD_CHOICE_RANGE_Int(static_cast<int>(cursorMetaSize(64, 64)),
                                 static_cast<int>(cursorMetaSize(1, 1)),
                                 static_cast<int>(cursorMetaSize(maxBitmap, maxBitmap)))));
    pw_stream_update_params(s.stream, params, 3);
}

void onProcess(void* data) {
    auto& s = *static_cast<cursorStream*>(data);
    // Only the newest buffer matters; the rest go straight back.
    pw_buffer* newest = nullptr;
    while (pw_buffer* b = pw_stream_dequeue_buffer(s.stream)) {
        if (newest) pw_stream_queue_buffer(s.stream, newest);
        newest = b;
    }
    if (!newest) return;
    std::optional<point> at;
    bool told = false;
    if (auto* c = static_cast<spa_meta_cursor*>(spa_buffer_find_meta_data(
            newest->buffer, SPA_META_Cursor, sizeof(spa_meta_cursor)))) {
        told = true;
        // Id 0: the pointer is not on this monitor.
        if (spa_meta_cursor_is_valid(c)) at = point{c->position.x, c->position.y};
    }
    pw_stream_queue_buffer(s.stream, newest);
    if (!told || s.closed) return;
    const bool same = s.lastKnown && s.last.has_value() == at.has_value() &&
                      (!at || (s.last->x == at->x && s.last->y == at->y));
    if (same) return;
    s.last = at;
    s.lastKnown = true;
    if (s.ev.moved) s.ev.moved(at);
}

const pw_stream_events streamEvents = [] {
    pw_stream_events e{};
    e.version = PW_VERSION_STREAM_EVENTS;
    e.state_changed = onState;
    e.param_changed = onParamChanged;
    e.process = onProcess;
    return e;
}();

void watch(const std::shared_ptr<cursorStream>& s) {
    if (s->closed || !s->sock) return;
    std::weak_ptr<cursorStream> weak = s;
    s->sock->async_wait(asio::posix::stream_descriptor::wait_read,
                        [weak](const boost::system::error_code& ec) {
                            const auto s = weak.lock();
                            if (ec || !s || !s->loop) return;
                            // Everything that is ready, without waiting.
                            const int r = pw_loop_iterate(s->loop, 0);
                            if (r < 0 && r != -EINTR) fail(*s, "the PipeWire loop failed");
                            watch(s);
                        });
}

}  // namespace

cursorStream::~cursorStream() {
    closed = true;
    if (sock) {
        boost::system::error_code ignored;
        sock->close(ignored);
    }
    if (stream) {
        spa_hook_remove(&streamHook);
        pw_stream_destroy(stream);
    }
    if (core) {
        spa_hook_remove(&coreHook);
        pw_core_disconnect(core);
    }
    if (context) pw_context_destroy(context);
    if (loop) {
        pw_loop_leave(loop);
        pw_loop_destroy(loop);
    }
}

void closeCursorStream(cursorStream& s) {
    s.closed = true;
    s.ev = {};
    if (s.stream) pw_stream_disconnect(s.stream);
}

std::shared_ptr<cursorStream> openCursorStream(const asio::any_io_executor& ex, std::uint32_t node,
                                               int fd, cursorEvents events, std::string& why) {
    ensurePipewire();
    auto s = std::make_shared<cursorStream>();
    s->ev = std::move(events);
    s->loop = pw_loop_new(nullptr);
    if (!s->loop) {
        if (fd >= 0) ::close(fd);
        why = "no PipeWire loop";
        return nullptr;
    }
    // This thread runs the loop, one iteration at a time, from the io_context.
    pw_loop_enter(s->loop);
    s->context = pw_context_new(s->loop, nullptr, 0);
    if (!s->context) {
        if (fd >= 0) ::close(fd);
        why = "no PipeWire context";
        return nullptr;
    }
    s->core = fd >= 0 ? pw_context_connect_fd(s->context, fd, nullptr, 0)
                      : pw_context_connect(s->context, nullptr, 0);
    if (!s->core) {
        why = std::string("PipeWire cannot be reached (") + std::strerror(errno) + ")";
        return nullptr;
    }
    pw_core_add_listener(s->core, &s->coreHook, &coreEvents, s.get());
    s->stream = pw_stream_new(s->core, "tandrel-cursor",
                              pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY,
                                                "Capture", PW_KEY_MEDIA_ROLE, "Screen", nullptr));
    if (!s->stream) {
        why = "no PipeWire stream";
        return nullptr;
    }
    pw_stream_add_listener(s->stream, &s->streamHook, &streamEvents, s.get());

    std::uint8_t buf[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buf, sizeof buf);
    const spa_rectangle defSize{320, 240}, minSize{1, 1}, maxSize{16384, 16384};
    const spa_fraction defRate{30, 1}, minRate{0, 1}, maxRate{240, 1};
    const spa_pod* format = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat,
        SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
        SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
        SPA_FORMAT_VIDEO_format,
        SPA_POD_CHOICE_ENUM_Id(7, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_RGBx,
                               SPA_VIDEO_FORMAT_BGRA, SPA_VIDEO_FORMAT_RGBA, SPA_VIDEO_FORMAT_xRGB,
                               SPA_VIDEO_FORMAT_ARGB),
        SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&defSize, &minSize, &maxSize),
        SPA_FORMAT_VIDEO_framerate, SPA_POD_CHOICE_RANGE_Fraction(&defRate, &minRate, &maxRate)));
    // By the node's id: PW_KEY_TARGET_OBJECT wants a serial or a name, which the compositor
    // does not give.
    const int r = pw_stream_connect(
        s->stream, PW_DIRECTION_INPUT, node,
        static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_DONT_RECONNECT),
        &format, 1);
    if (r < 0) {
        why = std::string("the screen-cast stream cannot be connected (") + std::strerror(-r) + ")";
        return nullptr;
    }
    const int loopFd = ::dup(pw_loop_get_fd(s->loop));
    if (loopFd < 0) {
        why = "the PipeWire loop cannot be watched";
        return nullptr;
    }
    s->sock = std::make_unique<asio::posix::stream_descriptor>(ex, loopFd);
    watch(s);
    // What the connection queued already.
    std::weak_ptr<cursorStream> weak = s;
    asio::post(ex, [weak] {
        if (auto s = weak.lock(); s && s->loop && !s->closed) pw_loop_iterate(s->loop, 0);
    });
    return s;
}

}  // namespace tandrel::wayland
