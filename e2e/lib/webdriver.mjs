// Minimal W3C WebDriver client for WebKitWebDriver: just the commands the
// end-to-end tests use.
export class WebDriverError extends Error {
  constructor(method, path, status, body) {
    super(`${method} ${path} -> ${status}: ${JSON.stringify(body?.value ?? body)}`);
    this.status = status;
    this.body = body;
  }
}

export class Session {
  constructor(base, id) {
    this.base = base;
    this.id = id;
    // Set by the launcher: what the page and the program show when a wait runs out.
    this.diagnose = null;
  }

  async cmd(method, path, body) {
    const url = `${this.base}/session/${this.id}${path}`;
    const res = await fetch(url, {
      method,
      headers: body ? { 'Content-Type': 'application/json' } : undefined,
      body: body ? JSON.stringify(body) : undefined,
    });
    const json = await res.json().catch(() => ({}));
    if (!res.ok) throw new WebDriverError(method, path, res.status, json);
    return json.value;
  }

  navigate(url) {
    return this.cmd('POST', '/url', { url });
  }
  url() {
    return this.cmd('GET', '/url');
  }
  title() {
    return this.cmd('GET', '/title');
  }
  windowRect() {
    return this.cmd('GET', '/window/rect');
  }
  exec(script, args = []) {
    return this.cmd('POST', '/execute/sync', { script, args });
  }
  // `script` receives its arguments and a final `done` callback.
  execAsync(script, args = []) {
    return this.cmd('POST', '/execute/async', { script, args });
  }
  async screenshot() {
    return Buffer.from(await this.cmd('GET', '/screenshot'), 'base64');
  }
  find(css) {
    return this.cmd('POST', '/element', { using: 'css selector', value: css });
  }
  // With `async`, the predicate reports through its final `done` callback.
  async waitFor(predicateScript, { timeout = 10000, interval = 100, args = [], async = false } = {}) {
    const end = Date.now() + timeout;
    let last;
    while (Date.now() < end) {
      try {
        last = await (async ? this.execAsync(predicateScript, args) : this.exec(predicateScript, args));
        if (last) return last;
      } catch (e) {
        last = e;
      }
      await new Promise((r) => setTimeout(r, interval));
    }
    let state;
    try {
      state = (await this.diagnose?.()) ?? '';
    } catch (e) {
      state = `\n(page state unavailable: ${e.message})`;
    }
    throw new Error(`timed out waiting for: ${predicateScript} (last: ${last})${state}`);
  }
  async close() {
    await fetch(`${this.base}/session/${this.id}`, { method: 'DELETE' }).catch(() => {});
  }
}

export async function newSession(base, capabilities) {
  const res = await fetch(`${base}/session`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ capabilities }),
  });
  const json = await res.json();
  if (!res.ok) throw new WebDriverError('POST', '/session', res.status, json);
  return new Session(base, json.value.sessionId);
}
