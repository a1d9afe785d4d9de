// The assistant's start in the real window: with the inference-server stand-in beside the
// executable and a chat model file in place before the page loads, the page starts that model
// once by itself; with no model file it starts nothing; without the stand-in it offers no
// discussion.
import { renameSync } from "node:fs";
import path from "node:path";
import { describe, expect, it } from "vitest";
import { waitFor, type App } from "./harness.ts";
import { CHAT_FILE, EMBEDDER_FILE, modelsDir, placeModel, standinPids, useLaunches, waitForFirstScreen } from "./standins.ts";

const { start, standInBuild } = useLaunches();

async function engineStatus(app: App): Promise<unknown> {
  const out = await app.invoke("engine_status");
  if (!out.ok) throw new Error(`engine_status: ${out.error}`);
  return out.value;
}

const hasButton = (app: App, label: string) =>
  app.execute<boolean>(`return [...document.querySelectorAll("footer button")].some((b) => b.textContent.trim() === arguments[0]);`, label);

/** Starts a first manuscript from the first screen and waits for the workspace's status bar. */
async function openWorkspace(app: App): Promise<void> {
  await waitForFirstScreen(app);
  const field = await app.session.send<Record<string, string>>("POST", "/element", {
    using: "css selector",
    value: 'input[placeholder="Titre de votre roman"]',
  });
  const id = Object.values(field)[0]!;
  await app.session.send("POST", `/element/${id}/value`, { text: "La Lagune\uE007" });
  await waitFor("the status bar", 20_000, () => hasButton(app, "versions"));
}

describe("the assistant at launch", () => {
  it("starts the installed chat model once, by itself", async () => {
    let log = "";
    const app = await start({
      binary: standInBuild(),
      prepare: (dirs) => {
        log = placeModel(dirs, CHAT_FILE, {});
      },
    });
    await waitFor("the chat model to run", 60_000, async () => {
      const status = (await engineStatus(app)) as { status: string };
      return status.status === "running";
    });
    expect(await engineStatus(app)).toEqual({ status: "running", modelId: "ministral-3b" });
    expect(standinPids(log)).toHaveLength(1);
    // The page offers the discussion once it knows there is an inference server.
    await openWorkspace(app);
    await waitFor("the discussion button", 10_000, () => hasButton(app, "en parler"));
    expect(standinPids(log)).toHaveLength(1);
  });

  it("starts nothing when no chat model file is in place", async () => {
    // A chat model still downloading and the embedding model are there; neither is started.
    let log = "";
    const app = await start({
      binary: standInBuild(),
      prepare: (dirs) => {
        // Stand-in behaviours that log: a server started on either file would show.
        log = placeModel(dirs, EMBEDDER_FILE, {});
        placeModel(dirs, CHAT_FILE, {});
        const chat = path.join(modelsDir(dirs), CHAT_FILE);
        renameSync(chat, `${chat}.partial`);
      },
    });
    await openWorkspace(app);
    // Shown in the same change as the store's first reading: the page has read the models.
    await waitFor("the discussion button", 10_000, () => hasButton(app, "en parler"));
    expect(await engineStatus(app)).toEqual({ status: "off" });
    expect(standinPids(log)).toEqual([]);
  });

  it("offers no discussion without the inference server", async () => {
    const app = await start({});
    await openWorkspace(app);
    expect(await hasButton(app, "versions")).toBe(true);
    expect(await hasButton(app, "en parler")).toBe(false);
    await app.screenshot("assistant-no-runtime");
  });
});
