// A small W3C WebDriver client: the commands the desktop tests use, over one keep-alive HTTP
// agent shared by every session of the run (a fresh connection per command makes
// WebKitWebDriver slow and leaves sockets behind).
import http from "node:http";

const agent = new http.Agent({ keepAlive: true, maxSockets: 4 });

/** An error answered by the driver: its W3C error code and message. */
export class WebDriverError extends Error {
  constructor(
    readonly code: string,
    message: string,
    readonly command: string,
  ) {
    super(`${command}: ${code}: ${message}`);
    this.name = "WebDriverError";
  }
}

interface Answer {
  status: number;
  body: { value?: unknown };
}

function request(base: string, method: string, route: string, body?: unknown, timeoutMs = 120_000): Promise<Answer> {
  const payload = body === undefined ? undefined : Buffer.from(JSON.stringify(body), "utf8");
  const url = new URL(route, base);
  return new Promise((resolve, reject) => {
    const req = http.request(
      url,
      {
        method,
        agent,
        headers: {
          "Content-Type": "application/json; charset=utf-8",
          Accept: "application/json",
          ...(payload ? { "Content-Length": payload.length } : {}),
        },
      },
      (res) => {
        const chunks: Buffer[] = [];
        res.on("data", (c: Buffer) => chunks.push(c));
        res.on("error", reject);
        res.on("end", () => {
          const text = Buffer.concat(chunks).toString("utf8");
          try {
            resolve({ status: res.statusCode ?? 0, body: text ? (JSON.parse(text) as Answer["body"]) : {} });
          } catch {
            reject(new Error(`${method} ${route}: the driver answered something other than JSON: ${text.slice(0, 200)}`));
          }
        });
      },
    );
    req.setTimeout(timeoutMs, () => req.destroy(new Error(`${method} ${route}: no answer within ${timeoutMs} ms`)));
    req.on("error", reject);
    req.end(payload);
  });
}

async function call<T>(base: string, method: string, route: string, body?: unknown): Promise<T> {
  const { status, body: answer } = await request(base, method, route, body);
  // Errors come with a 4xx/5xx status; a script's own answer may well hold an "error" key.
  const value = answer.value as { error?: string; message?: string } | undefined;
  if (status >= 400) {
    throw new WebDriverError(value?.error ?? `HTTP ${status}`, value?.message ?? "", `${method} ${route}`);
  }
  return answer.value as T;
}

export interface WindowRect {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** One session on one driver. */
export class Session {
  constructor(
    readonly base: string,
    readonly id: string,
    readonly capabilities: Record<string, unknown>,
  ) {}

  #path(route: string): string {
    return `/session/${this.id}${route}`;
  }

  send<T = unknown>(method: "GET" | "POST" | "DELETE", route: string, body?: unknown): Promise<T> {
    return call<T>(this.base, method, this.#path(route), method === "POST" ? (body ?? {}) : undefined);
  }

  setTimeouts(t: { script?: number; pageLoad?: number; implicit?: number }): Promise<void> {
    return this.send("POST", "/timeouts", t);
  }
  /** Runs a function body in the page; `arguments` are the given values. */
  execute<T = unknown>(script: string, ...args: unknown[]): Promise<T> {
    return this.send<T>("POST", "/execute/sync", { script, args });
  }
  /** Runs a function body whose last argument is the callback that answers. */
  executeAsync<T = unknown>(script: string, ...args: unknown[]): Promise<T> {
    return this.send<T>("POST", "/execute/async", { script, args });
  }
  url(): Promise<string> {
    return this.send<string>("GET", "/url");
  }
  title(): Promise<string> {
    return this.send<string>("GET", "/title");
  }
  windowRect(): Promise<WindowRect> {
    return this.send<WindowRect>("GET", "/window/rect");
  }
  setWindowRect(rect: Partial<WindowRect>): Promise<WindowRect> {
    return this.send<WindowRect>("POST", "/window/rect", rect);
  }
  /** The page as a PNG. */
  async screenshot(): Promise<Buffer> {
    return Buffer.from(await this.send<string>("GET", "/screenshot"), "base64");
  }
  /** Closes the current window; answers the handles of the windows left. */
  closeWindow(): Promise<string[]> {
    return this.send<string[]>("DELETE", "/window");
  }
  delete(): Promise<void> {
    return call<void>(this.base, "DELETE", this.#path(""));
  }
}

/** Whether the driver at `base` answers and accepts a new session. */
export async function driverReady(base: string): Promise<boolean> {
  try {
    const { body } = await request(base, "GET", "/status", undefined, 2_000);
    const value = body.value as { ready?: boolean } | undefined;
    return value?.ready === true;
  } catch {
    return false; // not listening yet
  }
}

export async function newSession(base: string, alwaysMatch: Record<string, unknown>): Promise<Session> {
  const value = await call<{ sessionId: string; capabilities: Record<string, unknown> }>(base, "POST", "/session", {
    capabilities: { alwaysMatch },
  });
  return new Session(base, value.sessionId, value.capabilities);
}

/** Drops the idle connections of the shared agent (end of the run). */
export function closeConnections(): void {
  agent.destroy();
}
