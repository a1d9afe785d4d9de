// The thin wrappers over the shell's facilities: each sends one call with the operation's
// name and argument keys as the native side reads them, and shapes the answer.
import { describe, expect, it } from "vitest";
import { save } from "./dialog";
import { once, ENGINE_STATUS } from "./events";
import { useFakeShell } from "./testing/fakeShell";
import { openUrl, revealItemInDir } from "./opener";
import { restart } from "./process";
import { BAD_CHECK_ANSWER, check } from "./updater";

const shell = useFakeShell();

describe("facility calls", () => {
  const cases: Array<{
    name: string;
    run: () => Promise<unknown>;
    cmd: string;
    args: Record<string, unknown>;
    answer: unknown;
    result: unknown;
  }> = [
    {
      name: "save with a file name and one filter",
      run: () => save({ defaultPath: "mon-roman.docx", filters: [{ name: "Word", extensions: ["docx"] }] }),
      cmd: "plugin:dialog|save",
      args: { defaultPath: "mon-roman.docx", filters: [{ name: "Word", extensions: ["docx"] }] },
      answer: "/home/a/mon-roman.docx",
      result: "/home/a/mon-roman.docx",
    },
    {
      name: "save cancelled",
      run: () => save(),
      cmd: "plugin:dialog|save",
      args: {},
      answer: null,
      result: null,
    },
    {
      name: "open_url",
      run: () => openUrl("mailto:auteur@example.org"),
      cmd: "plugin:opener|open_url",
      args: { url: "mailto:auteur@example.org" },
      answer: null,
      result: undefined,
    },
    {
      name: "reveal_item_in_dir",
      run: () => revealItemInDir("/tmp/Le Château.epub"),
      cmd: "plugin:opener|reveal_item_in_dir",
      args: { path: "/tmp/Le Château.epub" },
      answer: null,
      result: undefined,
    },
    {
      name: "restart",
      run: () => restart(),
      cmd: "plugin:process|restart",
      args: {},
      answer: null,
      result: undefined,
    },
    {
      name: "check without an update",
      run: () => check(),
      cmd: "plugin:updater|check",
      args: {},
      answer: null,
      result: null,
    },
  ];

  it.each(cases)("$name", async ({ run, cmd, args, answer, result }) => {
    const fake = shell().on(cmd, () => answer);
    await expect(run()).resolves.toEqual(result);
    expect(fake.calls).toEqual([{ cmd, args }]);
  });

  it("passes the shell's refusal on as the same text", async () => {
    shell().on("plugin:opener|open_url", () => {
      throw "adresse refusée : file:///etc/passwd";
    });
    await expect(openUrl("file:///etc/passwd")).rejects.toBe("adresse refusée : file:///etc/passwd");
  });
});

describe("updater", () => {
  it("gives a handle whose operations name the update by its resource id", async () => {
    const fake = shell()
      .on("plugin:updater|check", () => ({ rid: 7, version: "0.2.0", currentVersion: "0.1.7", date: null, body: "notes" }))
      .on("plugin:updater|download", () => null)
      .on("plugin:updater|install", () => null)
      .on("plugin:updater|download_and_install", () => null)
      .on("plugin:resources|close", () => null);
    const update = await check();
    expect(update).not.toBeNull();
    expect(update!.version).toBe("0.2.0");
    expect(update!.currentVersion).toBe("0.1.7");
    expect(update!.body).toBe("notes");
    await update!.download();
    await update!.install();
    await update!.downloadAndInstall();
    await update!.close();
    expect(fake.calls.slice(1)).toEqual([
      { cmd: "plugin:updater|download", args: { rid: 7 } },
      { cmd: "plugin:updater|install", args: { rid: 7 } },
      { cmd: "plugin:updater|download_and_install", args: { rid: 7 } },
      { cmd: "plugin:resources|close", args: { rid: 7 } },
    ]);
  });

  it.each([["a text"], [{ version: "0.2.0" }], [{ rid: "7", version: "0.2.0" }], [{ rid: 7 }]])(
    "refuses an answer that is not an update: %j",
    async (answer) => {
      shell().on("plugin:updater|check", () => answer);
      await expect(check()).rejects.toBe(BAD_CHECK_ANSWER);
    },
  );
});

describe("once", () => {
  it("delivers the first event only and removes its listener", async () => {
    const fake = shell();
    const seen: unknown[] = [];
    await once(ENGINE_STATUS, (p) => seen.push(p));
    fake.emit(ENGINE_STATUS, 1);
    fake.emit(ENGINE_STATUS, 2);
    await Promise.resolve();
    expect(seen).toEqual([1]);
    expect(fake.listenerCount(ENGINE_STATUS)).toBe(0);
  });
});
