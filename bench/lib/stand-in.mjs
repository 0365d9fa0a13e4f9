// A stand-in backend for the interface benchmarks on the local service's
// address: CORS, the answers every signed-in page asks for, and whatever the
// benchmark routes itself. Anything else gets an empty data object.
import { createServer } from 'node:http';
import { spawnSync } from 'node:child_process';
import { ORIGIN, SERVER_PORT, Ui } from '../../e2e/lib/harness.mjs';

export const STAND_IN_BASE = `http://127.0.0.1:${SERVER_PORT}`;

const SUMMARY =
  '{"email":"bench@example.com","id":"u1","metering":{"is_active_subscription":true},"onboarding":{"is_complete":true}}';

/**
 * Starts the stand-in. `route(path, req, res, { cors, json })` answers the
 * benchmark's own paths and returns true when it did. Resolves with the server.
 */
export function startStandIn(route) {
  const server = createServer((req, res) => {
    const cors = {
      'Access-Control-Allow-Origin': req.headers.origin ?? '*',
      'Access-Control-Allow-Headers': 'Content-Type, Authorization, Orvantide-Webapp-Version, Range',
      'Access-Control-Allow-Methods': 'GET, POST, PATCH, OPTIONS',
      'Access-Control-Expose-Headers': 'Content-Range, Accept-Ranges, Content-Length',
    };
    const json = (body) => {
      res.writeHead(200, { ...cors, 'Content-Type': 'application/json' });
      res.end(body);
    };
    const path = new URL(req.url, STAND_IN_BASE).pathname;
    if (req.method === 'OPTIONS') return (res.writeHead(204, cors), res.end());
    if (route(path, req, res, { cors, json })) return;
    if (path === '/audio/getProcessingQueue') return json('{"processingQueue":[]}');
    if (path === '/notes/') return json('{"data":{"notes":[]}}');
    if (path === '/user/summary') return json(SUMMARY);
    json('{"data":{}}');
  });
  return new Promise((resolve) => server.listen(SERVER_PORT, '127.0.0.1', () => resolve(server)));
}

/**
 * Sizes the program's window to 1280 x 800 and stores the stand-in's user,
 * so the next page the session opens is signed in.
 */
export async function signInStandInUser(session) {
  spawnSync('xdotool', ['windowsize', new Ui(session).window(), '1280', '800']);
  await session.navigate(`${ORIGIN}/login`);
  await session.exec(`localStorage.setItem('user-storage', JSON.stringify({ state: { user: {
    email: 'bench@example.com', token: 'bench-token', rssUrl: '', userId: 'u1' } }, version: 0 }))`);
}

export const quantile = (values, q) => {
  const sorted = [...values].sort((a, b) => a - b);
  if (!sorted.length) return NaN;
  const at = (sorted.length - 1) * q;
  const lo = Math.floor(at);
  return sorted[lo] + (sorted[Math.min(lo + 1, sorted.length - 1)] - sorted[lo]) * (at - lo);
};

export const median = (values) => quantile(values, 0.5);
