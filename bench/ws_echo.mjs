// Baseline for the benchmark: the smallest WebSocket echo server that npm "ws" allows.
// Each data message goes back as it came; ws answers pings itself. Listens on 127.0.0.1
// on a free port and prints "port N" once ready; ends when its standard input closes, so
// it never outlives the benchmark that started it.
import { WebSocketServer } from "ws";

const wss = new WebSocketServer({ host: "127.0.0.1", port: 0 });
wss.on("connection", (ws) => {
  ws.on("message", (data, isBinary) => ws.send(data, { binary: isBinary }));
});
wss.on("listening", () => {
  process.stdout.write(`port ${wss.address().port}\n`);
});
process.stdin.on("end", () => process.exit(0));
process.stdin.on("error", () => process.exit(0));
process.stdin.resume();
