// Loopback stand-ins for the service's web page, each on its own port, so that Chromium
// itself fills in the Origin header of every request the page makes to the agent.
import { createServer } from "node:http";

// Installs the page's end of the control channel in the calling document; runs in the
// browser, both inline in the served page and through page.evaluate in other documents.
export function installChannel() {
  if (window.channel) return;
  const channel = { ws: null, received: [], failed: false, closed: false };
  window.channel = channel;
  // Resolves with "open" or "error"; messages are kept as the raw texts the agent sent.
  channel.open = (url) => new Promise((resolve) => {
    const ws = new WebSocket(url);
    channel.ws = ws;
    ws.onmessage = (e) => { channel.received.push(e.data); };
    ws.onopen = () => resolve("open");
    ws.onerror = () => { channel.failed = true; resolve("error"); };
    ws.onclose = () => { channel.closed = true; resolve("error"); };
  });
  channel.send = (value) => channel.ws.send(JSON.stringify(value));
  channel.close = () => channel.ws?.close();
}

const servicePage = `<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Tandrel service page</title></head>
<body><p>Remote assistance</p>
<script>(${installChannel})();</script>
</body></html>`;

// Serves the page at "/" on 127.0.0.1:port (reachable as 127.0.0.1 and as localhost), and
// at "/sandboxed" under a CSP sandbox, which gives the document an opaque origin: Chromium
// then sends "Origin: null", a present header that is neither absent nor empty.
export async function startServicePage(port) {
  const server = createServer((req, res) => {
    const path = new URL(req.url, "http://x").pathname;
    if (path === "/" || path === "/sandboxed") {
      res.writeHead(200, {
        "Content-Type": "text/html; charset=utf-8",
        ...(path === "/sandboxed" ? { "Content-Security-Policy": "sandbox allow-scripts allow-forms" } : {}),
      });
      res.end(servicePage);
    } else {
      res.writeHead(404, { "Content-Length": "0" });
      res.end();
    }
  });
  const sockets = new Set();
  server.on("connection", (s) => {
    sockets.add(s);
    s.on("close", () => sockets.delete(s));
  });
  await new Promise((resolve, reject) => {
    server.once("error", (err) => reject(new Error(`cannot serve the service page on 127.0.0.1:${port}: ${err.message}`, { cause: err })));
    server.listen(port, "127.0.0.1", resolve);
  });
  return {
    port,
    async close() {
      for (const s of sockets) s.destroy();
      await new Promise((r) => server.close(r));
    },
  };
}
