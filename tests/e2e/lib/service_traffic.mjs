// What one page's requests carried and what the server answered, as Chromium's network
// layer saw them. Taken from the DevTools protocol rather than page.on("response") because
// Chromium reports the raw answer there even when CORS keeps it from the page's script.
//
// Entries: { url, method, sent, status, headers, failed, wsError } with header names in
// lower case; `sent` is what went on the wire (Origin and Host included).

const lower = (h) => Object.fromEntries(Object.entries(h ?? {}).map(([k, v]) => [k.toLowerCase(), v]));

export async function watchTraffic(context, page) {
  const cdp = await context.newCDPSession(page);
  await cdp.send("Network.enable");
  const entries = [];
  const byId = new Map();
  const waiters = new Set();
  const entry = (id) => {
    let e = byId.get(id);
    if (!e) {
      e = { id };
      byId.set(id, e);
      entries.push(e);
    }
    return e;
  };
  const on = (name, fn) => cdp.on(`Network.${name}`, (ev) => {
    fn(entry(ev.requestId), ev);
    for (const w of waiters) w();
  });

  on("requestWillBeSent", (e, ev) => { e.url = ev.request.url; e.method = ev.request.method; });
  on("requestWillBeSentExtraInfo", (e, ev) => { e.sent = lower(ev.headers); });
  on("responseReceivedExtraInfo", (e, ev) => { e.status = ev.statusCode; e.headers = lower(ev.headers); });
  on("responseReceived", (e, ev) => {
    e.status ??= ev.response.status;
    e.headers ??= lower(ev.response.headers);
  });
  on("loadingFailed", (e, ev) => { e.failed = ev.errorText; });
  on("webSocketCreated", (e, ev) => { e.url = ev.url; e.method = "GET"; });
  on("webSocketWillSendHandshakeRequest", (e, ev) => { e.sent ??= lower(ev.request.headers); });
  on("webSocketHandshakeResponseReceived", (e, ev) => {
    e.status = ev.response.status;
    e.headers = lower(ev.response.headers);
  });
  // Chromium reports a refused handshake only as an error text naming the status.
  on("webSocketFrameError", (e, ev) => { e.wsError ??= ev.errorMessage; });

  return {
    entries,
    // Index to pass as `after`, so that only later requests are looked at.
    mark: () => entries.length,
    // Resolves with the first entry after `after` for url once its sent headers and the
    // answer (or a refused handshake) are known; rejects after timeoutMs with what was seen.
    // A failure alone does not settle it: Chromium may report the raw answer of a request
    // that CORS failed after the failure itself.
    settled(url, { after = 0, method, timeoutMs = 5_000 } = {}) {
      const find = () => entries.slice(after).find((e) =>
        e.url === url && (!method || e.method === method) && e.sent &&
        (e.status !== undefined || e.wsError));
      return new Promise((resolve, reject) => {
        const check = () => {
          const e = find();
          if (!e) return;
          waiters.delete(check);
          clearTimeout(timer);
          resolve(e);
        };
        const timer = setTimeout(() => {
          waiters.delete(check);
          const seen = entries.slice(after).map(({ url, method, status, failed, wsError }) => ({ url, method, status, failed, wsError }));
          reject(new Error(`no settled ${method ?? ""} request for ${url} within ${timeoutMs} ms; saw ${JSON.stringify(seen)}`));
        }, timeoutMs);
        waiters.add(check);
        check();
      });
    },
    detach: () => cdp.detach().catch(() => {}),
  };
}
