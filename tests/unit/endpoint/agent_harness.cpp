#include "tests/unit/endpoint/agent_harness.h"

namespace tandrel::inproc {

std::string clientFrame(std::string_view payload, unsigned opcode) {
    std::string f(1, static_cast<char>(0x80 | opcode));
    const std::uint64_t n = payload.size();
    if (n < 126) {
        f += static_cast<char>(0x80 | n);
    } else if (n < 65536) {
        f += static_cast<char>(0x80 | 126);
        for (int i = 1; i >= 0; --i) f += static_cast<char>((n >> (8 * i)) & 0xFF);
    } else {
        f += static_cast<char>(0x80 | 127);
        for (int i = 7; i >= 0; --i) f += static_cast<char>((n >> (8 * i)) & 0xFF);
    }
    f.append(4, '\0');
    f.append(payload);
    return f;
}

// ---- sseClient

sseClient::sseClient(const net::any_io_executor& ex) : sock(ex) {}
sseClient::~sseClient() = default;

void sseClient::decode() {
    for (;;) {
        const std::size_t eol = raw.find("\r\n");
        if (eol == std::string::npos) break;
        std::size_t size = 0;
        try {
            size = std::stoul(raw.substr(0, eol), nullptr, 16);
        } catch (...) {
            badChunk = true;
            return;
        }
        if (raw.size() < eol + 2 + size + 2) break;
        if (raw.compare(eol + 2 + size, 2, "\r\n") != 0) badChunk = true;
        body.append(raw, eol + 2, size);
        raw.erase(0, eol + 2 + size + 2);
        if (size == 0) lastChunk = true;
    }
    for (;;) {
        const std::size_t end = body.find("\n\n", scanned);
        if (end == std::string::npos) {
            scanned = body.empty() ? 0 : body.size() - 1;
            if (scanned < eventStart) scanned = eventStart;
            return;
        }
        events.push_back(body.substr(eventStart, end + 2 - eventStart));
        eventStart = scanned = end + 2;
    }
}

std::vector<std::string> sseClient::names() const {
    std::vector<std::string> out;
    for (const std::string& e : events) {
        const bool ok = e.size() >= 8 && e.compare(0, 6, "data: ") == 0 &&
                        e.find('\n') == e.size() - 2;
        out.push_back(ok ? e.substr(6, e.size() - 8) : "?");
    }
    return out;
}

bool sseClient::has(std::string_view name) const {
    for (const std::string& e : events)
        if (e.size() == name.size() + 8 && e.compare(0, 6, "data: ") == 0 &&
            e.compare(6, name.size(), name) == 0 && e.compare(6 + name.size(), 2, "\n\n") == 0)
            return true;
    return false;
}

// ---- agentTest: running the io_context

template bool agentTest::await(net::awaitable<bool>, milliseconds);
template wsPtr agentTest::await(net::awaitable<wsPtr>, milliseconds);
template wsRead agentTest::await(net::awaitable<wsRead>, milliseconds);
template response agentTest::await(net::awaitable<response>, milliseconds);
template httpPtr agentTest::await(net::awaitable<httpPtr>, milliseconds);
template ssePtr agentTest::await(net::awaitable<ssePtr>, milliseconds);

void agentTest::SetUp() {
    a.ex = ioc.get_executor();
    sim.cursor = {960, 540};
    std::string err;
    auto listener =
        openListener(ioc.get_executor(), {net::ip::make_address_v4("127.0.0.1"), 0}, err);
    ASSERT_TRUE(listener) << err;
    port = listener->local_endpoint().port();
    ASSERT_NE(port, 47831);
    startAgent(a, std::move(*listener));
}

tcp::endpoint agentTest::at() const { return {net::ip::make_address_v4("127.0.0.1"), port}; }

void agentTest::recordStates() { subscribe(s, recorder); }

bool agentTest::runUntil(const std::function<bool()>& done, milliseconds limit) {
    const auto deadline = steady::now() + limit;
    while (!done()) {
        if (ioc.stopped() || steady::now() >= deadline) return done();
        ioc.run_one_until(deadline);
    }
    return true;
}

void agentTest::runFor(milliseconds span) {
    if (!ioc.stopped()) ioc.run_for(span);
}

namespace {
net::awaitable<bool> voidToBool(net::awaitable<void> op) {
    co_await std::move(op);
    co_return true;
}
}  // namespace

void agentTest::await(net::awaitable<void> op, milliseconds limit) {
    await(voidToBool(std::move(op)), limit);
}

// ---- the control channel

net::awaitable<wsPtr> agentTest::openControlAsync(std::string target,
                                                  std::optional<std::string> origin) {
    auto c = std::make_shared<wsClient>(ioc.get_executor());
    co_await beast::get_lowest_layer(c->ws).async_connect(at(), net::use_awaitable);
    c->ws.set_option(websocket::stream_base::decorator([origin](websocket::request_type& r) {
        if (origin) r.set(http::field::origin, *origin);
    }));
    co_await c->ws.async_handshake("127.0.0.1:" + std::to_string(port), target,
                                   net::use_awaitable);
    co_return c;
}

wsPtr agentTest::connect(std::string_view origin, std::string target) {
    wsPtr c = await(openControlAsync(std::move(target), std::string(origin)));
    const wsRead hello = next(c);
    if (hello.ec || hello.text != "{\"t\":\"hello\"}\n")
        throw std::runtime_error("no greeting: " + hello.ec.message() + " [" + hello.text + "]");
    return c;
}

wsRead agentTest::next(const wsPtr& c, milliseconds limit) { return await(readAsync(c), limit); }

net::awaitable<wsRead> agentTest::readAsync(wsPtr c) {
    wsRead r;
    auto [ec, n] = co_await c->ws.async_read(c->buf, awaitTuple);
    r.ec = ec;
    if (!ec) {
        r.text = beast::buffers_to_string(c->buf.data());
        r.binary = c->ws.got_binary();
    }
    c->buf.consume(c->buf.size());
    co_return r;
}

void agentTest::send(const wsPtr& c, std::string text, bool binary, milliseconds limit) {
    await(sendAsync(c, std::move(text), binary), limit);
}

net::awaitable<void> agentTest::sendAsync(wsPtr c, std::string text, bool binary) {
    c->ws.binary(binary);
    co_await c->ws.async_write(net::buffer(text), net::use_awaitable);
}

void agentTest::sendRaw(const wsPtr& c, std::string bytes) {
    await(sendRawAsync(c, std::move(bytes)));
}

net::awaitable<void> agentTest::sendRawAsync(wsPtr c, std::string bytes) {
    co_await net::async_write(beast::get_lowest_layer(c->ws), net::buffer(bytes),
                              net::use_awaitable);
}

void agentTest::controlOn(const wsPtr& c) {
    send(c, R"({"t":"enable"})");
    if (!runUntil([&] { return s.enabled && s.state == "control"; }))
        throw std::runtime_error("control did not come on");
}

bool agentTest::waitState(std::string_view name, milliseconds limit) {
    return runUntil([&] { return s.state == name; }, limit);
}

// ---- plain HTTP

request agentTest::pageGet(std::string target, http::verb method) {
    request req{method, target, 11};
    req.set(http::field::host, agentHost);
    return req;
}

request agentTest::upgradeRequest(std::string target, std::optional<std::string> origin,
                                  http::verb method) {
    request req{method, target, 11};
    req.set(http::field::host, agentHost);
    req.set(http::field::connection, "Upgrade");
    req.set(http::field::upgrade, "websocket");
    req.set(http::field::sec_websocket_version, "13");
    req.set(http::field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
    if (origin) req.set(http::field::origin, *origin);
    return req;
}

response agentTest::fetch(request req, milliseconds limit) {
    return await(fetchAsync(std::move(req)), limit);
}

net::awaitable<response> agentTest::fetchAsync(request req) {
    beast::tcp_stream stream(ioc.get_executor());
    co_await stream.async_connect(at(), net::use_awaitable);
    req.prepare_payload();
    co_await http::async_write(stream, req, net::use_awaitable);
    beast::flat_buffer buf;
    response res;
    co_await http::async_read(stream, buf, res, net::use_awaitable);
    co_return res;
}

httpPtr agentTest::openHttp() { return await(openHttpAsync()); }

net::awaitable<httpPtr> agentTest::openHttpAsync() {
    auto c = std::make_shared<httpConn>(ioc.get_executor());
    co_await c->stream.async_connect(at(), net::use_awaitable);
    co_return c;
}

response agentTest::roundTrip(const httpPtr& c, request req) {
    return await(roundTripAsync(c, std::move(req)));
}

net::awaitable<response> agentTest::roundTripAsync(httpPtr c, request req) {
    req.prepare_payload();
    co_await http::async_write(c->stream, req, net::use_awaitable);
    response res;
    co_await http::async_read(c->stream, c->buf, res, net::use_awaitable);
    co_return res;
}

// ---- status streams

ssePtr agentTest::openEvents(int receiveBuffer) {
    return await(openEventsAsync(pageGet("/events"), receiveBuffer));
}

net::awaitable<ssePtr> agentTest::openEventsAsync(request req, int receiveBuffer) {
    auto c = std::make_shared<sseClient>(ioc.get_executor());
    c->sock.open(tcp::v4());
    if (receiveBuffer > 0)
        c->sock.set_option(net::socket_base::receive_buffer_size(receiveBuffer));
    co_await c->sock.async_connect(at(), net::use_awaitable);
    co_await http::async_write(c->sock, req, net::use_awaitable);
    co_await http::async_read_header(c->sock, c->buf, c->header, net::use_awaitable);
    c->raw = beast::buffers_to_string(c->buf.data());
    c->buf.consume(c->buf.size());
    c->decode();
    co_return c;
}

bool agentTest::readEvents(const ssePtr& c, std::function<bool()> done, milliseconds limit) {
    return await(readEventsAsync(c, std::move(done)), limit);
}

bool agentTest::readEvents(const ssePtr& c, std::string_view name, milliseconds limit) {
    return readEvents(c, [c, n = std::string(name)] { return c->has(n); }, limit);
}

net::awaitable<bool> agentTest::readEventsAsync(ssePtr c, std::function<bool()> done) {
    std::vector<char> chunk(64 * 1024);
    while (!done()) {
        if (c->readError) co_return false;
        auto [ec, n] = co_await c->sock.async_read_some(net::buffer(chunk), awaitTuple);
        if (ec) {
            c->readError = ec;
            co_return false;
        }
        c->raw.append(chunk.data(), n);
        c->decode();
    }
    co_return true;
}

// ---- what reached the simulated desktop

std::vector<keyInput> agentTest::keysSentSince(std::size_t from) const {
    std::vector<keyInput> out;
    for (std::size_t i = from; i < sim.sent.size(); ++i)
        if (recordType(sim.sent[i]) == 1) out.push_back(keyFrom(sim.sent[i]));
    return out;
}

std::vector<mouseInput> agentTest::mouseSentSince(std::size_t from) const {
    std::vector<mouseInput> out;
    for (std::size_t i = from; i < sim.sent.size(); ++i)
        if (recordType(sim.sent[i]) == 0) out.push_back(mouseFrom(sim.sent[i]));
    return out;
}

bool agentTest::keyReleasedSince(std::size_t from, std::uint16_t vk) const {
    for (const keyInput& k : keysSentSince(from))
        if (k.vk == vk && (k.flags & keyFlag::up)) return true;
    return false;
}

bool agentTest::mouseFlagSince(std::size_t from, std::uint32_t flag) const {
    for (const mouseInput& m : mouseSentSince(from))
        if (m.flags == flag) return true;
    return false;
}

}  // namespace tandrel::inproc
