// A stand-in for the service page's end of the control channel.
import WebSocket from "ws";

export async function openControl(url, { origin = "http://127.0.0.1:8787", timeoutMs = 5_000 } = {}) {
  const ws = new WebSocket(url, { origin, handshakeTimeout: timeoutMs });
  const inbox = [];
  const waiters = [];
  ws.on("message", (data) => {
    const text = data.toString("utf8");
    let value;
    try { value = JSON.parse(text); } catch { value = { unparsed: text }; }
    inbox.push(value);
    for (const w of waiters.splice(0)) w();
  });
  const closed = new Promise((resolve) => ws.once("close", resolve));
  await new Promise((resolve, reject) => {
    ws.once("open", resolve);
    ws.once("error", reject);
  });

  return {
    closed,
    // Resolves with the first unread message matching pred, consuming the ones before it;
    // rejects after timeoutMs.
    async next(pred, timeoutMs = 5_000) {
      const deadline = Date.now() + timeoutMs;
      for (;;) {
        const i = inbox.findIndex(pred);
        if (i >= 0) return inbox.splice(0, i + 1).pop();
        const left = deadline - Date.now();
        if (left <= 0) throw new Error(`no matching control message within ${timeoutMs} ms; got ${JSON.stringify(inbox)}`);
        await new Promise((r) => {
          const timer = setTimeout(r, left);
          waiters.push(() => { clearTimeout(timer); r(); });
        });
      }
    },
    // Messages received and not yet consumed by next().
    unread: () => inbox.slice(),
    send(value) { ws.send(JSON.stringify(value)); },
    async close(timeoutMs = 2_000) {
      if (ws.readyState === WebSocket.CLOSED) return;
      ws.close();
      const t = setTimeout(() => ws.terminate(), timeoutMs);
      await closed;
      clearTimeout(t);
    },
  };
}
