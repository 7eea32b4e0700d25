// A stand-in for the Morvantile service that answers what each test scripts and records
// every request it receives (method, url, headers, body).
import http from 'node:http';

export class ScriptedUpstream {
  constructor() {
    this.requests = [];
    // (request) => { status, body, headers, delayMs, stallAfter }; a plain 200 with {}
    // by default. `stallAfter`: send the head and that much of the body, then nothing more.
    this.answer = () => ({ status: 200, body: '{}' });
    this.server = http.createServer((req, res) => {
      let body = '';
      req.setEncoding('latin1');
      req.on('data', (d) => (body += d));
      req.on('end', () => {
        // `closed` resolves with the time the exchange ended: answered, or cut by brenvik.
        const closed = new Promise((resolve) => res.on('close', () => resolve(Date.now())));
        const seen = { method: req.method, url: req.url, headers: req.headers, body, closed };
        this.requests.push(seen);
        const a = this.answer(seen);
        const send = () => {
          res.writeHead(a.status ?? 200, { 'content-type': 'application/json', ...(a.headers ?? {}) });
          if (a.stallAfter !== undefined) res.write((a.body ?? '').slice(0, a.stallAfter));
          else res.end(a.body ?? '');
        };
        if (a.delayMs) setTimeout(send, a.delayMs);
        else send();
      });
    });
  }

  async start() {
    await new Promise((resolve) => this.server.listen(0, '127.0.0.1', resolve));
    this.port = this.server.address().port;
    this.base = `http://127.0.0.1:${this.port}/api/v1`;
    return this;
  }

  last() {
    return this.requests[this.requests.length - 1];
  }

  async stop() {
    this.server.closeAllConnections();
    await new Promise((resolve) => this.server.close(resolve));
  }
}

export async function startUpstream() {
  return new ScriptedUpstream().start();
}

// A client record as the service writes it, with every member; `over` replaces members.
export function clientRecord(sequence, over = {}) {
  return {
    timestamp: `2026-01-01T00:00:${String(sequence % 60).padStart(2, '0')}Z`,
    event: 'stats',
    tag: 'lab_a',
    sequence,
    uptime_ms: 1000 * sequence,
    sent: 10 * sequence,
    received: 10 * sequence,
    rtt_avg_ns: 500000,
    rtt_min_ns: 400000,
    rtt_max_ns: 900000,
    rtt_p50_ns: 480000,
    rtt_p90_ns: 700000,
    rtt_p95_ns: 800000,
    rtt_p99_ns: 880000,
    lost: 1,
    reordered: 2,
    duplicated: 3,
    too_low: 0,
    too_high: 0,
    send_error: 4,
    recv_error: 5,
    icmp_port_unreachable: 6,
    icmp_host_unreachable: 7,
    icmp_network_unreachable: 8,
    ...over,
  };
}

export function serverRecord(sequence, over = {}) {
  return {
    timestamp: '2026-01-01T00:00:00Z',
    event: 'stats',
    tag: 'edge-1',
    sequence,
    uptime_ms: 5,
    packets_received: 100,
    packets_sent: 90,
    invalid_key: 1,
    decode_error: 2,
    recv_error: 3,
    send_error: 4,
    ...over,
  };
}
