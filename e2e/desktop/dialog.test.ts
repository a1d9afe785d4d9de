// The export's native half as the page drives it: the save dialog (answered by the test
// build's fixed path, since WebDriver cannot drive a GTK dialog), then write_export to the
// path it gave.
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { afterAll, expect, it } from "vitest";
import { useApp } from "./harness.ts";

const folder = mkdtempSync(path.join(tmpdir(), "ardel-save-"));
const chosen = path.join(folder, "Les Années — brouillon.docx");
afterAll(() => rmSync(folder, { recursive: true, force: true }));

const desk = useApp({ env: { ARDEL_TEST_SAVE_PATH: chosen } });

it("saves where the dialog answered", async () => {
  const { app } = desk;
  const answer = await app.invoke("plugin:dialog|save", {
    defaultPath: "les-annees.docx",
    filters: [{ name: "Manuscrit Word", extensions: ["docx"] }],
  });
  expect(answer).toEqual({ ok: true, value: chosen });
  const bytes = [0x50, 0x4b, 0x03, 0x04, 0, 255];
  expect(await app.invoke("write_export", { path: chosen, data: bytes })).toEqual({ ok: true, value: null });
  expect([...readFileSync(chosen)]).toEqual(bytes);
});
